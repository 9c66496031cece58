# Tests of the code reader and the LZW decoder: hand-made streams through DoImage, the
# fast path against the literal algorithm, and giflib as an independent oracle.
add_executable(lzw_test lzw_test.cpp)
target_link_libraries(lzw_test PRIVATE pictyr_driver pictyr_testsupport GTest::gtest_main pictyr_watchdog)
gtest_discover_tests(lzw_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${PICTYR_TEST_TIMEOUT})

if(GIF_FOUND)
  add_executable(oracle_test oracle_test.cpp)
  target_link_libraries(oracle_test PRIVATE pictyr_driver pictyr_testsupport GIF::GIF GTest::gtest_main pictyr_watchdog)
  gtest_discover_tests(oracle_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${PICTYR_TEST_TIMEOUT})
endif()
