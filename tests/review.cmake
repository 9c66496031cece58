# Regression tests for faults found by reading the core sources line by line: each
# test pins one fault that was fixed.
add_executable(review_test review_test.cpp)
target_link_libraries(review_test PRIVATE pictyr_driver pictyr_testsupport GTest::gtest_main)
gtest_discover_tests(review_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${PICTYR_TEST_TIMEOUT})
