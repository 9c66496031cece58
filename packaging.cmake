# Installation and the Debian package: the stripped programs, their manual pages and
# the package's changelog compressed as Debian installs them, the copyright file, and
# `cpack -G DEB` in the build tree (`cmake --workflow --preset package` makes it alone).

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
pictyr_man_page(${PROJECT_SOURCE_DIR}/pictyr.1)
install(FILES README.md packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The changelog, compressed without a time stamp, built with the program as the pages are.
set(changelog_gz ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(pictyr_changelog DEPENDS ${changelog_gz})
add_dependencies(pictyr pictyr_changelog)
install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Every program installed is stripped on every install, not only with
# `cmake --install --strip`, and loses the compiler's notes (.comment) as Debian's own
# packages do. Run once the whole tree's install rules are known, so that the programs
# of the subfolders are among them; only the files this install wrote are touched, and
# a script, which is not an ELF file, is left alone.
function(pictyr_strip_installed)
  if(NOT CMAKE_STRIP)
    return()
  endif()
  install(CODE "
    foreach(program IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      if(NOT program MATCHES \"/${CMAKE_INSTALL_BINDIR}/[^/]+\$\")
        continue()
      endif()
      # The manifest names the files without DESTDIR.
      set(path \"\$ENV{DESTDIR}\${program}\")
      file(READ \"\${path}\" magic LIMIT 4 HEX)
      if(magic STREQUAL \"7f454c46\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
          --remove-section=.note \"\${path}\" COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL pictyr_strip_installed)

# The package holds pictyr-fit: its preset sets PICTYR_REQUIRE_FIT, so that a machine
# without the decoder libraries stops the configure instead of making a package without
# it. Checked once the whole tree is read, when pictyr-fit is or is not a target.
option(PICTYR_REQUIRE_FIT "Stop the configure when pictyr-fit cannot be built" OFF)
function(pictyr_require_fit)
  if(NOT PICTYR_REQUIRE_FIT OR TARGET pictyr-fit)
    return()
  endif()
  # The packages fit/ found missing; all of them where it did not say.
  get_directory_property(missing DIRECTORY ${PROJECT_SOURCE_DIR}/fit DEFINITION missing)
  if(NOT missing)
    set(missing libjpeg-dev libpng-dev libgif-dev libwebp-dev libtiff-dev libexif-dev libheif-dev
      libavif-dev libjxl-dev)
  endif()
  list(JOIN missing " " names)
  message(FATAL_ERROR "the package holds pictyr-fit, which cannot be built here: install "
    "its decoder libraries (as root: apt-get install ${names}), or configure with "
    "-DPICTYR_REQUIRE_FIT=OFF for a build without it")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL pictyr_require_fit)

# Without tests and benchmarks the build is the package's: the program that draws the
# example pictures is not part of it.
if(NOT BUILD_TESTING AND NOT PICTYR_BENCH)
  set_target_properties(make_examples PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

set(PICTYR_MAINTAINER "the pictyr developers <pictyr@example.org>" CACHE STRING
  "The Maintainer of the Debian package: a name and a mail address")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pictyr)
set(CPACK_PACKAGE_VENDOR "the pictyr developers")
set(CPACK_PACKAGE_CONTACT "${PICTYR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show pictures on a character terminal as text")
# The long description, wrapped as a Debian control file wants it.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "pictyr-fit shows a JPEG, PNG, GIF, WebP, TIFF, HEIF, AVIF or JPEG XL"
  "picture, or several, whole"
  "and fitted to the terminal as text: one of sixteen characters from dark to"
  "bright for every cell of pixels. It reads the pictures itself with their"
  "own libraries and runs no other program but pictyr. Each key is a command:"
  "zoom, pan with the arrow keys, focus with auto-level, fast fuzzy mode,"
  "inverse ramp, colour mix, a copy of the screen appended to a file; a status"
  "line tells the mode, and a change of the terminal's size fits the picture"
  "anew. With -p it prints the fitted frame as plain text."
  "."
  "pictyr itself reads one GIF87a picture: an interactive viewer with the same"
  "commands, and a max mode that prints the whole image once, one character"
  "per pixel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Depends is computed from the programs by dpkg-shlibdeps, which cpack requires.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-checks.cmake)
include(CPack)
