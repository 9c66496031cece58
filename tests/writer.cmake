# The test GIF writer checked against both decoding paths and giflib.
if(GIF_FOUND)
  add_executable(writer_test writer_test.cpp)
  target_link_libraries(writer_test PRIVATE pictyr_testsupport GIF::GIF GTest::gtest_main)
  gtest_discover_tests(writer_test)
endif()

# The committed example pictures are exactly what make_examples draws.
add_test(NAME examples_reproducible COMMAND make_examples --check ${PROJECT_SOURCE_DIR}/examples)
