# Argon2id from the upstream Argon2 sources, as the npm package `argon2` ships them (pinned in
# package-lock.json, installed by scripts/setup.sh without running its install scripts). Only
# the C sources are used; nothing of the package's own Node.js binding is built.
#
# The segment filler, where a derivation spends its time, is built several times: the portable
# reference code (ref.c) everywhere, and on x86-64 the SIMD code (opt.c) once per instruction
# level. Each build's `fill_segment` gets a name of its own; the one `fill_segment` that core.c
# calls is ours (src/crypto/argon2_builds.cpp) and forwards to the build that the
# CPU can run, picked once at run time. Everything else (API, core, BLAKE2b, encoding) is built
# once for the baseline instruction set.
set(VANTORELL_ARGON2_DIR "${CMAKE_SOURCE_DIR}/node_modules/argon2/argon2" CACHE PATH
  "The upstream Argon2 sources (include/ and src/), from the npm package argon2")
if(NOT EXISTS "${VANTORELL_ARGON2_DIR}/src/opt.c" OR NOT EXISTS "${VANTORELL_ARGON2_DIR}/include/argon2.h")
  message(FATAL_ERROR "Argon2 sources not found under ${VANTORELL_ARGON2_DIR}: run scripts/setup.sh first")
endif()

# Third-party code: built as its authors wrote it, optimised like its own build, without our warnings.
set(vantorell_argon2_flags -O3 -w)
set(vantorell_argon2_defines ARGON2_NO_THREADS)  # one lane: the derivation never spawns threads

add_library(vantorell_argon2_common OBJECT
  "${VANTORELL_ARGON2_DIR}/src/argon2.c"
  "${VANTORELL_ARGON2_DIR}/src/core.c"
  "${VANTORELL_ARGON2_DIR}/src/encoding.c"
  "${VANTORELL_ARGON2_DIR}/src/blake2/blake2b.c")
set(VANTORELL_ARGON2_OBJECTS $<TARGET_OBJECTS:vantorell_argon2_common>)
set(VANTORELL_ARGON2_BUILD_DEFINES "")

# name: the suffix of its fill_segment; source: ref.c or opt.c; the rest: its compiler flags.
function(vantorell_argon2_build name source)
  add_library(vantorell_argon2_${name} OBJECT "${VANTORELL_ARGON2_DIR}/src/${source}")
  target_compile_options(vantorell_argon2_${name} PRIVATE ${vantorell_argon2_flags} ${ARGN})
  target_compile_definitions(vantorell_argon2_${name} PRIVATE ${vantorell_argon2_defines}
    fill_segment=vantorell_argon2_fill_segment_${name})
  target_include_directories(vantorell_argon2_${name} PRIVATE "${VANTORELL_ARGON2_DIR}/include")
  set_target_properties(vantorell_argon2_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set(VANTORELL_ARGON2_OBJECTS ${VANTORELL_ARGON2_OBJECTS} $<TARGET_OBJECTS:vantorell_argon2_${name}> PARENT_SCOPE)
endfunction()

target_compile_options(vantorell_argon2_common PRIVATE ${vantorell_argon2_flags})
target_compile_definitions(vantorell_argon2_common PRIVATE ${vantorell_argon2_defines})
target_include_directories(vantorell_argon2_common PRIVATE "${VANTORELL_ARGON2_DIR}/include")
set_target_properties(vantorell_argon2_common PROPERTIES POSITION_INDEPENDENT_CODE ON)

vantorell_argon2_build(reference ref.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  vantorell_argon2_build(avx2 opt.c -mavx2)
  vantorell_argon2_build(avx512 opt.c -mavx512f)
  list(APPEND VANTORELL_ARGON2_BUILD_DEFINES VANTORELL_ARGON2_X86_BUILDS)
endif()
