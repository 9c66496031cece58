# Tests of the driver, the stream records and the picture store: pixel placement,
# colour maps read in-process, and the built binary run end to end (files larger than
# the byte window included).
add_executable(placement_test placement_test.cpp)
target_link_libraries(placement_test PRIVATE pictyr_driver GTest::gtest_main pictyr_watchdog)
gtest_discover_tests(placement_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${PICTYR_TEST_TIMEOUT})

add_executable(records_test records_test.cpp)
target_link_libraries(records_test PRIVATE pictyr_testsupport GTest::gtest_main pictyr_watchdog)
gtest_discover_tests(records_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${PICTYR_TEST_TIMEOUT})

add_executable(driver_test driver_test.cpp)
target_link_libraries(driver_test PRIVATE pictyr_testsupport GTest::gtest_main pictyr_watchdog)
gtest_discover_tests(driver_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${PICTYR_TEST_TIMEOUT})

add_executable(window_test window_test.cpp)
target_link_libraries(window_test PRIVATE pictyr_testsupport GTest::gtest_main pictyr_watchdog)
gtest_discover_tests(window_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${PICTYR_TEST_TIMEOUT})
