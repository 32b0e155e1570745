# The libFuzzer harnesses in the test suite: built once in a directory of their own with clang
# (the fuzz build), then each run for a short fixed count of inputs from its seed corpus. A
# longer run is scripts/fuzz.sh NAME RUNS.
find_program(VANTORELL_FUZZ_CXX NAMES clang++-16)
find_program(VANTORELL_FUZZ_CC NAMES clang-16)
if(NOT VANTORELL_FUZZ_CXX OR NOT VANTORELL_FUZZ_CC)
  message(STATUS "clang-16 not found: the fuzz harnesses are not part of the tests")
  return()
endif()
set(VANTORELL_FUZZ_DIR "${CMAKE_BINARY_DIR}/fuzz")
set(VANTORELL_FUZZ_ENV "FUZZ_BUILD_DIR=${VANTORELL_FUZZ_DIR};CXX_FUZZ=${VANTORELL_FUZZ_CXX};CC_FUZZ=${VANTORELL_FUZZ_CC}")
add_test(NAME fuzz.build COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/fuzz.sh" build)
set_tests_properties(fuzz.build PROPERTIES FIXTURES_SETUP fuzz_harnesses TIMEOUT 1200 LABELS fuzz
                     ENVIRONMENT "${VANTORELL_FUZZ_ENV}")
# Inputs per harness: the remote answers go through a real HTTP exchange each, so fewer of them.
set(VANTORELL_FUZZ_RUNS hex_salt=20000 cipher=20000 dispatcher=20000 remote_answers=2000 page_sql=5000)
foreach(entry ${VANTORELL_FUZZ_RUNS})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 runs)
  add_test(NAME fuzz.${name} COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/fuzz.sh" fuzz_${name} ${runs})
  set_tests_properties(fuzz.${name} PROPERTIES FIXTURES_REQUIRED fuzz_harnesses TIMEOUT 600 LABELS fuzz
                       ENVIRONMENT "${VANTORELL_FUZZ_ENV};FUZZ_NO_BUILD=1")
endforeach()
