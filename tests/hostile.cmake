# Hostile files: a table of broken, extreme and corrupt GIF files run through the
# built binary, each with its exact output tail and exit status.
add_executable(hostile_test hostile_test.cpp)
target_link_libraries(hostile_test PRIVATE pictyr_testsupport GTest::gtest_main pictyr_watchdog)
gtest_discover_tests(hostile_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${PICTYR_TEST_TIMEOUT})
