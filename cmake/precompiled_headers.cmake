# SPDX-License-Identifier: Apache-2.0

# Precompiled headers. Most files include the same standard and third-party
# headers, and parsing them is most of what compiling a small file costs
# (GoogleTest and nlohmann-json take 1.5 to 2.5 s each). Parsed
# once per build instead, they are loaded ready-made into every file.
#
# A precompiled header serves only files compiled with the flags it was made
# with (the optimisation level and sanitizers above all), so there are two:
# one for the libraries, the program, benchmarks and fuzz targets, one for
# the tests, which compile unoptimised. Files with flags of their own opt
# out with the source property SKIP_PRECOMPILE_HEADERS.
#
# The program-only build (scripts/start) turns them off: it compiles each
# file once anyway. No build compiles every file alone with nothing forced
# in (unity builds share a file's includes with the seven beside it), so an
# #include that these headers hide shows only when a file is built by hand
# without them.
option(QARV_PRECOMPILED_HEADERS "Precompile the headers most files include" ON)

set(QARV_COMMON_HEADERS
  <algorithm> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <string_view> <thread> <utility> <vector>
  <nlohmann/json.hpp>)

if(QARV_PRECOMPILED_HEADERS)
  add_library(qarv_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled_headers.cc)
  target_precompile_headers(qarv_pch PRIVATE ${QARV_COMMON_HEADERS})
  if(QARV_BUILD_TESTS)
    add_library(qarv_pch_test OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled_headers.cc)
    target_compile_options(qarv_pch_test PRIVATE -O0)
    target_link_libraries(qarv_pch_test PRIVATE GTest::gtest)
    target_precompile_headers(qarv_pch_test PRIVATE ${QARV_COMMON_HEADERS} <gtest/gtest.h>)
  endif()
endif()

# qarv_use_precompiled_headers(<dir>): every library and program declared in
# <dir> and below takes the precompiled header that fits its flags.
function(qarv_use_precompiled_headers dir)
  if(NOT QARV_PRECOMPILED_HEADERS)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(is_test ${target} QARV_TEST)
    if(is_test)
      target_precompile_headers(${target} REUSE_FROM qarv_pch_test)
    else()
      target_precompile_headers(${target} REUSE_FROM qarv_pch)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    qarv_use_precompiled_headers(${subdir})
  endforeach()
endfunction()
