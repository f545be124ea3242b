# Cross-building for 64-bit Windows with Debian's mingw-w64 (the -posix thread model: the
# win32 one lacks std::thread). The static libraries varmo links (curl, OpenSSL, ...) come
# from the prefix scripts/build-deps prints; pass it as VARMO_DEPS_PREFIX or in the
# environment variable of the same name.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT VARMO_DEPS_PREFIX AND DEFINED ENV{VARMO_DEPS_PREFIX})
  set(VARMO_DEPS_PREFIX $ENV{VARMO_DEPS_PREFIX})
endif()
set(VARMO_DEPS_PREFIX "${VARMO_DEPS_PREFIX}" CACHE PATH "Prefix holding the cross-built libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARMO_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${VARMO_DEPS_PREFIX} /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under wine (tests, try_run).
find_program(VARMO_WINE NAMES wine wine64)
if(VARMO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARMO_WINE})
endif()
