# Read by cpack before it makes the package: Depends is computed from the programs, so a
# package made without dpkg-shlibdeps would lack the libraries they need.
find_program(PICTYR_SHLIBDEPS dpkg-shlibdeps)
if(NOT PICTYR_SHLIBDEPS)
  message(FATAL_ERROR "making the package needs dpkg-shlibdeps: install the Debian package dpkg-dev")
endif()
