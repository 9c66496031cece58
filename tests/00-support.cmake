# Test support: the GIF87a writer and the binary runner, linked by every test.
add_library(pictyr_testsupport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/gifwriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/runbinary.cpp)
target_include_directories(pictyr_testsupport PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(pictyr_testsupport PRIVATE
  PICTYR_BINARY="$<TARGET_FILE:pictyr>"
  PICTYR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(pictyr_testsupport PUBLIC pictyr_driver GTest::gtest)
# End-to-end tests run the binary, so building the support builds it too.
add_dependencies(pictyr_testsupport pictyr)
