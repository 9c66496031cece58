# Tests of the interactive viewer and max mode through the built binary: command
# sessions, the capture file, max mode on the corpus, and a session in a real terminal.
foreach(test viewer_test corpus_test terminal_test)
  add_executable(${test} ${test}.cpp)
  target_link_libraries(${test} PRIVATE pictyr_testsupport GTest::gtest_main pictyr_watchdog)
  gtest_discover_tests(${test} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${PICTYR_TEST_TIMEOUT})
endforeach()
