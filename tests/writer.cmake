# The test GIF writer checked against both decoding paths and giflib.
add_executable(writer_test writer_test.cpp)
target_link_libraries(writer_test PRIVATE pictyr_driver pictyr_testsupport GIF::GIF GTest::gtest_main)
gtest_discover_tests(writer_test)
