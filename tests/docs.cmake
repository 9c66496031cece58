# What the README and the packaging promise: its sessions and pictyr-fit's frames are real
# runs, its first command fits an 80x24 terminal, the max-mode filter keeps only the
# picture rows, its links lead somewhere, the manual pages are clean, tools/test-all tells
# a user what to install, the package preset will not leave pictyr-fit out, the install
# and the Debian package lay out what they should, and lintian finds nothing in the
# package. Python 3 runs them; a missing tool skips with its reason.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_FOUND)
  message(STATUS "python3 not found: the README and packaging checks are off (Debian package python3)")
  return()
endif()
set(docs_test ${CMAKE_CURRENT_LIST_DIR}/docs_test.py)
foreach(check IN ITEMS Sessions:sample FirstCommand:first MaxModeFilter:filter)
  string(REPLACE ":" ";" check ${check})
  list(GET check 0 name)
  list(GET check 1 what)
  add_test(NAME Docs.${name}
    COMMAND ${Python3_EXECUTABLE} ${docs_test} ${what} ${PROJECT_SOURCE_DIR} $<TARGET_FILE:pictyr>)
endforeach()
# pictyr-fit is read after the tests, and is missing where its libraries are: its path is
# empty then, and the check skips.
add_test(NAME Docs.FitSample
  COMMAND ${Python3_EXECUTABLE} ${docs_test} fit ${PROJECT_SOURCE_DIR} $<TARGET_FILE:pictyr>
    "$<$<TARGET_EXISTS:pictyr-fit>:$<TARGET_FILE:pictyr-fit>>")
add_test(NAME Docs.Links COMMAND ${Python3_EXECUTABLE} ${docs_test} links ${PROJECT_SOURCE_DIR})
add_test(NAME Docs.ManPages COMMAND ${Python3_EXECUTABLE} ${docs_test} man ${PROJECT_SOURCE_DIR})
add_test(NAME Docs.TestAllAsUser
  COMMAND ${Python3_EXECUTABLE} ${docs_test} testall ${PROJECT_SOURCE_DIR})
# Only the optimised builds are hardened; lintian's hardening tags are expected on the others.
if(PICTYR_SANITIZE OR PICTYR_FUZZ OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(hardened plain)
else()
  set(hardened hardened)
endif()
add_test(NAME Packaging.Preset COMMAND ${Python3_EXECUTABLE} ${docs_test} preset ${PROJECT_SOURCE_DIR})
add_test(NAME Packaging.Install COMMAND ${Python3_EXECUTABLE} ${docs_test} install ${PROJECT_BINARY_DIR})
add_test(NAME Packaging.Deb COMMAND ${Python3_EXECUTABLE} ${docs_test} deb ${PROJECT_BINARY_DIR})
add_test(NAME Packaging.Lintian
  COMMAND ${Python3_EXECUTABLE} ${docs_test} lintian ${PROJECT_BINARY_DIR} ${hardened})
set_tests_properties(Docs.Sessions Docs.FitSample Docs.FirstCommand Docs.MaxModeFilter
  Docs.Links Docs.ManPages Docs.TestAllAsUser Packaging.Preset Packaging.Install Packaging.Deb Packaging.Lintian
  PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
# The package is made from the build tree's install: one at a time.
set_tests_properties(Packaging.Install Packaging.Deb Packaging.Lintian
  PROPERTIES RESOURCE_LOCK build_tree_install)
