# Test support: the binary runner and the in-process decode harness, linked by every
# test with the project's GIF writer.
add_library(pictyr_testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/support/runbinary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/decode.cpp)
target_compile_definitions(pictyr_testsupport PRIVATE
  PICTYR_BINARY="$<TARGET_FILE:pictyr>"
  PICTYR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  PICTYR_TEST_CPU_SECONDS=${PICTYR_TEST_CPU_SECONDS})
target_link_libraries(pictyr_testsupport PUBLIC pictyr_driver pictyr_gifwriter GTest::gtest)
# End-to-end tests run the binary, so building the support builds it too.
add_dependencies(pictyr_testsupport pictyr)

# The CPU-time bound of each test of a suite (support/watchdog.cpp), linked as an
# object so that nothing has to refer to it.
add_library(pictyr_watchdog OBJECT ${CMAKE_CURRENT_LIST_DIR}/support/watchdog.cpp)
target_compile_definitions(pictyr_watchdog PRIVATE PICTYR_TEST_CPU_SECONDS=${PICTYR_TEST_CPU_SECONDS})
target_link_libraries(pictyr_watchdog PRIVATE GTest::gtest)
