# pictyr-fit's interactive session (a library that pictyr-fit links: the terminal, the keys,
# the screen, pictyr as a child and the loop), the harness that runs it on a drawn picture,
# and its tests in real terminals (tmux and bare pseudo-terminals).
add_library(pictyr_fit_session STATIC ${CMAKE_CURRENT_LIST_DIR}/terminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keys.cpp ${CMAKE_CURRENT_LIST_DIR}/screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pictyr_child.cpp ${CMAKE_CURRENT_LIST_DIR}/session.cpp)
target_include_directories(pictyr_fit_session PRIVATE ${PICTYR_TERM_INCLUDE})
target_link_libraries(pictyr_fit_session PUBLIC pictyr_include pictyr_commands pictyr_fit
  PRIVATE ${PICTYR_TINFO_LIBRARY})
target_compile_options(pictyr_fit_session PRIVATE -Wshadow -Wconversion -Wsign-conversion -pedantic)

if(BUILD_TESTING)
  add_executable(session_harness ${CMAKE_CURRENT_LIST_DIR}/session_harness.cpp)
  target_link_libraries(session_harness PRIVATE pictyr_fit_session pictyr_gifwriter)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    set(session_run Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/test_session.py
      --harness $<TARGET_FILE:session_harness> --pictyr $<TARGET_FILE:pictyr>)
    foreach(group IN ITEMS Screen Keys Resize Terminal Manners Signals)
      add_test(NAME session_${group} COMMAND ${session_run} ${group})
      set_tests_properties(session_${group} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
    endforeach()
    # pictyr-fit itself, installed with pictyr beside it.
    foreach(group IN ITEMS Fit FitManners Animation PhotoZoom)
      add_test(NAME session_${group} COMMAND ${session_run} --build ${CMAKE_BINARY_DIR}
        --cmake ${CMAKE_COMMAND} --bindir ${CMAKE_INSTALL_BINDIR} ${group})
      # It installs the build tree, as pictyr-fit's own tests do: one at a time.
      set_tests_properties(session_${group} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77
        RESOURCE_LOCK build_tree_install)
    endforeach()
  endif()
endif()
