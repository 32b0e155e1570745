# Compile flags of the fuzz build, set before any target so that the backend is instrumented too.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VANTORELL_FUZZ needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++-16")
endif()
set(VANTORELL_TESTS OFF CACHE BOOL "" FORCE)
set(VANTORELL_BENCH OFF CACHE BOOL "" FORCE)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
# libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in full
# (202002). Clang 16 implements what that header relies on (conditionally trivial special
# members) but still announces 201907, so the announcement is raised for this build.
add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
