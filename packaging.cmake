# Installation and the Debian package: the stripped program, its manual pages
# compressed as Debian installs them, and `cpack -G DEB` in the build tree.

# A manual page, compressed into the build tree and installed in section 1. Building
# the program builds the compressed pages too, so that an install after
# `--target pictyr` finds them.
function(pictyr_man_page page)
  get_filename_component(name ${page} NAME)
  set(gz ${PROJECT_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${page} > ${gz}
    DEPENDS ${page} VERBATIM)
  add_custom_target(man_${name} DEPENDS ${gz})
  add_dependencies(pictyr man_${name})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

install(TARGETS pictyr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped on every install, not only with `cmake --install --strip`.
if(CMAKE_STRIP)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pictyr\")")
endif()
pictyr_man_page(${PROJECT_SOURCE_DIR}/pictyr.1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pictyr)
set(CPACK_PACKAGE_VENDOR "the pictyr developers")
set(CPACK_PACKAGE_CONTACT "pictyr developers <pictyr@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show a GIF87a picture on a character terminal as text")
# The long description, wrapped as a Debian control file wants it.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "pictyr reads one GIF87a picture and shows it as text: every character is a"
  "cell of pixels, drawn with one of sixteen characters from dark to bright."
  "It is an interactive viewer (view, focus with auto-level, fast fuzzy mode,"
  "zoom, pan, invert, colour mix, a copy of the screen appended to a file), and"
  "in max mode it prints the whole image once, one character per pixel."
  "pictyr-fit shows a picture of any format and size fitted to the terminal,"
  "made into GIF87a by ImageMagick.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Depends is computed from the binary by dpkg-shlibdeps; without it, name the C library.
find_program(PICTYR_SHLIBDEPS dpkg-shlibdeps)
if(NOT PICTYR_SHLIBDEPS)
  message(STATUS "dpkg-shlibdeps not found: the package depends on libc6 unversioned (Debian package dpkg-dev)")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS imagemagick)
include(CPack)
