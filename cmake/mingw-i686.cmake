# 32-bit Windows with the posix thread model (std::mutex and std::thread need it),
# cross-built on Linux with Debian's mingw-w64 compilers, tests run under Wine.
# Orvane.dll itself is built with the win32 one (ORVANE_DLL_CXX_COMPILER: its
# runtime then brings no thread library), which a host built from the kit
# does not use.
# Builds the library, and hosts from an unpacked Windows kit, where this file
# sits in lib/cmake/Orvane/ beside the package config. On Windows itself a
# host needs no toolchain file (the kit's README.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(ORVANE_DLL_CXX_COMPILER i686-w64-mingw32-g++-win32)
# After any roots given on the command line, such as the prefix of an installed Orvane.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/OrvaneConfig.cmake")
  # In a kit: find_package(Orvane) finds the kit with no further options.
  get_filename_component(orvane_kit "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  list(APPEND CMAKE_FIND_ROOT_PATH "${orvane_kit}")
  list(APPEND CMAKE_PREFIX_PATH "${orvane_kit}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test executables run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
