# What the README and the packaging promise: the sample session is a real run, the
# max-mode filter keeps only the picture rows, the install and the Debian package lay
# out what they should. Python 3 runs them; a missing tool skips with its reason.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_FOUND)
  message(STATUS "python3 not found: the README and packaging checks are off (Debian package python3)")
  return()
endif()
set(docs_test ${CMAKE_CURRENT_LIST_DIR}/docs_test.py)
add_test(NAME Docs.SampleSession
  COMMAND ${Python3_EXECUTABLE} ${docs_test} sample ${PROJECT_SOURCE_DIR} $<TARGET_FILE:pictyr>)
add_test(NAME Docs.MaxModeFilter
  COMMAND ${Python3_EXECUTABLE} ${docs_test} filter ${PROJECT_SOURCE_DIR} $<TARGET_FILE:pictyr>)
add_test(NAME Packaging.Install COMMAND ${Python3_EXECUTABLE} ${docs_test} install ${PROJECT_BINARY_DIR})
add_test(NAME Packaging.Deb COMMAND ${Python3_EXECUTABLE} ${docs_test} deb ${PROJECT_BINARY_DIR})
set_tests_properties(Docs.SampleSession Docs.MaxModeFilter Packaging.Install Packaging.Deb
  PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
# The package is made from the build tree's install: one at a time.
set_tests_properties(Packaging.Install Packaging.Deb PROPERTIES RESOURCE_LOCK build_tree_install)
