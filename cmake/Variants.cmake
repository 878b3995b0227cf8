# One source tree, two configurations. Every library and program is built
# twice: NAME in the release configuration and NAME_d in the debug one
# (assertions, checked containers, AddressSanitizer + UBSan with
# LeakSanitizer's report at exit). Tests link the _d variants.
#
# NORVI_FUZZ (a build folder of its own, configured with clang) builds only
# the debug variants, with libFuzzer's coverage hooks in every object, and
# the fuzz entry points of fuzz/ instead of the programs, tests and
# benchmarks.

set(NORVI_WARNINGS -Wall -Wextra)
set(NORVI_RELEASE_FLAGS -O2 -DNDEBUG)
set(NORVI_DEBUG_FLAGS -O1 -g -UNDEBUG -D_GLIBCXX_ASSERTIONS -DNORVI_DEBUG=1
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
set(NORVI_DEBUG_LINK -fsanitize=address,undefined)

option(NORVI_FUZZ "Build the libFuzzer entry points instead of the programs, tests and benchmarks" OFF)
set(NORVI_VARIANTS release debug)
if(NORVI_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "NORVI_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  set(NORVI_VARIANTS debug)
  list(APPEND NORVI_DEBUG_FLAGS -fsanitize=fuzzer-no-link)
endif()

function(_norvi_variant_flags target variant)
  target_compile_options(${target} PRIVATE ${NORVI_WARNINGS})
  if(variant STREQUAL "debug")
    target_compile_options(${target} PRIVATE ${NORVI_DEBUG_FLAGS})
    target_link_options(${target} PUBLIC ${NORVI_DEBUG_LINK})
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.c)
    endif()
  else()
    target_compile_options(${target} PRIVATE ${NORVI_RELEASE_FLAGS})
  endif()
endfunction()

# norvi_library(NAME SOURCES src... [PUBLIC_INCLUDE dir...] [DEPS lib...] [SYSTEM_DEPS target...])
# DEPS are our own libraries (their _d twin is used for NAME_d);
# SYSTEM_DEPS are linked as they are into both.
function(norvi_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_INCLUDE;DEPS;SYSTEM_DEPS" ${ARGN})
  foreach(variant ${NORVI_VARIANTS})
    set(t ${name})
    set(suffix "")
    if(variant STREQUAL "debug")
      set(t ${name}_d)
      set(suffix "_d")
    endif()
    add_library(${t} STATIC ${A_SOURCES})
    target_include_directories(${t} PUBLIC ${A_PUBLIC_INCLUDE})
    foreach(dep ${A_DEPS})
      target_link_libraries(${t} PUBLIC ${dep}${suffix})
    endforeach()
    target_link_libraries(${t} PUBLIC ${A_SYSTEM_DEPS})
    _norvi_variant_flags(${t} ${variant})
  endforeach()
endfunction()

# norvi_program(RELEASE_NAME DEBUG_NAME SOURCES src... [DEPS lib...] [SYSTEM_DEPS ...])
function(norvi_program release_name debug_name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
  if(NORVI_FUZZ)
    return()
  endif()
  foreach(variant release debug)
    if(variant STREQUAL "debug")
      set(t ${debug_name})
      set(suffix "_d")
    else()
      set(t ${release_name})
      set(suffix "")
    endif()
    if(t)
      add_executable(${t} ${A_SOURCES})
      foreach(dep ${A_DEPS})
        target_link_libraries(${t} PRIVATE ${dep}${suffix})
      endforeach()
      target_link_libraries(${t} PRIVATE ${A_SYSTEM_DEPS})
      _norvi_variant_flags(${t} ${variant})
    endif()
  endforeach()
endfunction()
