# What keeps a clean build short: precompiled headers, and the tests' own code unoptimised.
#
# Precompiled headers: nlohmann/json and the standard library (and GoogleTest for the tests) are
# parsed once per target instead of once per file (about a tenth of a clean build's CPU time).
# Turn them off with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON (every file still includes what it
# uses, so the build does not depend on them). With ccache they need its sloppiness
# "pch_defines,time_macros".
#
# A target using another's header must be compiled with the same options (the compiler checks):
# varmo_pch_reuse is for the targets whose flags are those of the program's libraries.
# -Winvalid-pch names a header the compiler had to refuse, which would silently cost the time
# again.

set(VARMO_PCH_STD_HEADERS
    <algorithm> <chrono> <cstddef> <cstdint> <cstdlib> <filesystem> <fstream> <functional> <map>
    <memory> <optional> <regex> <set> <sstream> <stdexcept> <string> <string_view> <utility> <vector>)

# target gets its own precompiled header of the standard headers, nlohmann/json and extra.
function(varmo_pch target)
  target_precompile_headers(${target} PRIVATE ${VARMO_PCH_STD_HEADERS} <nlohmann/json.hpp> ${ARGN})
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  if(WIN32)
    varmo_pch_test_warnings(${target})
  endif()
endfunction()

# target uses the precompiled header of from.
function(varmo_pch_reuse target from)
  target_precompile_headers(${target} REUSE_FROM ${from})
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  if(WIN32)
    varmo_pch_test_warnings(${target})
  endif()
endfunction()

# GCC 12 loses the diagnostic state of a precompiled header's system headers, among it
# libstdc++'s own silencing of false positives in its string code (bits/char_traits.h). They
# fire in the tests, which build strings from literals and macros everywhere, and with mingw's
# GCC in the program's code too. Off there, with GCC 12 and precompiled headers only; the
# program's code built for Linux keeps them.
function(varmo_pch_test_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
     AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
                                             -Wno-restrict)
  endif()
endfunction()

# The tests' own code is compiled without optimisation whatever the build type: at -O2 it is
# half of a clean build's compile time, and its speed does not matter. The code it tests
# (varmo_core, the sandbox) keeps the build type's flags.
function(varmo_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()
