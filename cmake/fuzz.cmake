# libFuzzer harnesses over the backend: one executable per tests/fuzz/fuzz_*.cpp, each with its
# seed corpus in tests/fuzz/corpus/<name>/. The test support (temporary stores, the remote
# double) is compiled here without GoogleTest.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(vantorell_fuzz_support STATIC tests/support/test_app.cpp tests/support/remote_double.cpp)
target_include_directories(vantorell_fuzz_support PUBLIC tests)
target_link_libraries(vantorell_fuzz_support PUBLIC vantorell_core PkgConfig::HTTPLIB)
# The page's SQL access needs nothing of the window layer, so its harness builds it alone.
add_library(vantorell_fuzz_page_sql STATIC src/platform/plugins/sql_connections.cpp
  src/platform/plugins/sql_page_rules.cpp)
target_link_libraries(vantorell_fuzz_page_sql PUBLIC vantorell_core)
target_link_libraries(vantorell_fuzz_support PUBLIC vantorell_fuzz_page_sql)

file(GLOB VANTORELL_FUZZERS CONFIGURE_DEPENDS tests/fuzz/fuzz_*.cpp)
foreach(fuzzer_source ${VANTORELL_FUZZERS})
  get_filename_component(fuzzer_name ${fuzzer_source} NAME_WE)
  add_executable(${fuzzer_name} ${fuzzer_source})
  target_link_libraries(${fuzzer_name} PRIVATE vantorell_fuzz_support)
  target_link_options(${fuzzer_name} PRIVATE -fsanitize=fuzzer)
endforeach()
