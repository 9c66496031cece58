# The character-cell renderer: DrawFrame on hand-built stores, and against a literal
# reference renderer.
add_executable(render_test render_test.cpp)
target_link_libraries(render_test PRIVATE pictyr_driver pictyr_testsupport GTest::gtest_main pictyr_watchdog)
gtest_discover_tests(render_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${PICTYR_TEST_TIMEOUT})
