# Compiler settings shared by every target of the project, and the stricter ones of the module.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(QV_BUILD_MODULE AND NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "The module boundary is 32-bit: configure with a preset (linux or windows).")
endif()

# Floating point of every target: SSE2 at double precision, IEEE operations one by one, no
# contraction into fused multiply-add, no fast-math, gradual underflow.
set(QV_FP_FLAGS -msse2 -mfpmath=sse -ffp-contract=off -fno-fast-math)

# 64-bit file offsets on the 32-bit Linux target too: audio files pass 2 GiB.
if(NOT WIN32)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()

set(QV_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wnon-virtual-dtor -Werror)

# Reproducible builds: the same source gives the same bytes wherever it is built. Paths of the
# source and build folders are mapped to fixed names in file names, macros and debug information,
# and PE images carry no link time stamp.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>")
cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${CMAKE_BINARY_DIR}" qv_build_inside_source)
if(NOT qv_build_inside_source)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
endif()
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# Release builds (scripts/release.sh) carry debug information, which they split off into
# separate files before shipping; -g changes no generated code.
option(QV_DEBUG_INFO "Compile with debug information (-g)" OFF)
if(QV_DEBUG_INFO)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-g>")
endif()

# Project code: warnings as errors, the common floating point.
function(qv_project_target target)
  target_compile_options(${target} PRIVATE ${QV_WARNING_FLAGS} ${QV_FP_FLAGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# Code that runs inside the host's process: no exceptions, no RTTI, nothing visible but the
# exports, and on Windows a stack that may arrive aligned to 4 bytes only.
function(qv_module_code target)
  qv_project_target(${target})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics
                                           -fvisibility=hidden -fvisibility-inlines-hidden)
  if(WIN32)
    target_compile_options(${target} PRIVATE -mincoming-stack-boundary=2)
  endif()
endfunction()

# Sanitizers for the Linux target, chosen by QV_SANITIZE (for example "address;undefined").
set(QV_SANITIZE "" CACHE STRING "Sanitizers for the Linux build, e.g. address;undefined")
if(QV_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "Sanitizers are for the Linux target")
  endif()
  string(REPLACE ";" "," qv_sanitize_list "${QV_SANITIZE}")
  add_compile_options(-fsanitize=${qv_sanitize_list} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${qv_sanitize_list})
endif()
