# Benchmarks: programs that print figures (never run by ctest).
if(benchmark_FOUND AND TARGET vantorell_test_support)
  add_executable(records_bench bench/records_bench.cpp)
  target_link_libraries(records_bench PRIVATE vantorell_test_support benchmark::benchmark ${CMAKE_DL_LIBS})
endif()
