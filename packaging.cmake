# Installation and the Debian package: the stripped programs, their manual pages and
# the package's README and changelog as Debian installs them, the copyright file, and
# `cpack -G DEB` in the build tree (`cmake --workflow --preset package` makes it alone).

# A file compressed without a time stamp into the build tree at gz, and installed from
# there into destination. Building the program builds it too, so that an install after
# `--target pictyr` finds it.
function(pictyr_install_gz source gz destination)
  get_filename_component(dir ${gz} DIRECTORY)
  get_filename_component(name ${gz} NAME)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND gzip -9 -n -c ${source} > ${gz}
    DEPENDS ${source} VERBATIM)
  add_custom_target(gz_${name} DEPENDS ${gz})
  add_dependencies(pictyr gz_${name})
  install(FILES ${gz} DESTINATION ${destination})
endfunction()

# A manual page, compressed and installed in section 1.
function(pictyr_man_page page)
  get_filename_component(name ${page} NAME)
  pictyr_install_gz(${page} ${PROJECT_BINARY_DIR}/man/${name}.gz ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

install(TARGETS pictyr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
pictyr_man_page(${PROJECT_SOURCE_DIR}/pictyr.1)
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES packaging/lintian-overrides RENAME pictyr
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides)

# A document of the package, installed in its doc folder under the given name, compressed
# from 4 kB on as Debian compresses its docs (a smaller one stays plain; ALWAYS
# compresses it whatever its size, as a changelog must be). The size is taken at
# configure time, and a change of the file configures again.
function(pictyr_doc source name)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(SIZE ${source} size)
  if(size LESS 4096 AND NOT ARGV2 STREQUAL "ALWAYS")
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME ${name})
  else()
    pictyr_install_gz(${source} ${PROJECT_BINARY_DIR}/doc/${name}.gz ${CMAKE_INSTALL_DOCDIR})
  endif()
endfunction()
# The package user's README (the tree's README.md is the developers'), and the changelog.
pictyr_doc(${PROJECT_SOURCE_DIR}/packaging/README README)
pictyr_doc(${PROJECT_SOURCE_DIR}/packaging/changelog changelog ALWAYS)

# Every program installed (and pictyr-fit's module) is stripped on every install, not only with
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
      if(NOT program MATCHES \"/${CMAKE_INSTALL_BINDIR}/[^/]+\$|/pictyr/modules/[^/]+[.]so\$\")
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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal image viewer: pictures as ASCII art")
# The long description, wrapped as a Debian control file wants it, in the words people
# search for; how pictyr-fit reads a picture is its manual page's SECURITY section.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "An ASCII art picture viewer for the text terminal: every character stands"
  "for a cell of pixels and is one of sixteen, from . for dark to W for bright."
  "."
  "pictyr-fit shows a JPEG, PNG, GIF, WebP, TIFF, HEIF (HEIC), AVIF or JPEG XL"
  "picture whole, fitted to the terminal, and refits it when the terminal's"
  "size changes. Keys: z and Z zoom, the arrow keys pan, f focuses"
  "(auto-level), i inverts, 1-4 choose the colour mix, c appends the screen"
  "to a text file, q quits. With -p it prints the fitted picture as plain"
  "text, to a file or a pipe."
  "."
  "pictyr, which draws every frame, reads one GIF87a picture: an interactive"
  "viewer, and a max mode that prints the whole image, one character a pixel."
  "Two example pictures come with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Depends is computed from the programs by dpkg-shlibdeps, which cpack requires.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-checks.cmake)
include(CPack)
