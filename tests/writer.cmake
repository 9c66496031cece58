# The test GIF writer checked against both decoding paths and giflib.
if(GIF_FOUND)
  add_executable(writer_test writer_test.cpp)
  target_link_libraries(writer_test PRIVATE pictyr_testsupport GIF::GIF GTest::gtest_main pictyr_watchdog)
  gtest_discover_tests(writer_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${PICTYR_TEST_TIMEOUT})
endif()

# The committed example pictures are exactly what make_examples draws.
add_test(NAME examples_reproducible COMMAND make_examples --check ${PROJECT_SOURCE_DIR}/examples)
set_tests_properties(examples_reproducible PROPERTIES TIMEOUT ${PICTYR_TEST_TIMEOUT})
