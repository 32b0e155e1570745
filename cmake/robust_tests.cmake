# Helper programs of the crash-safety test: the backend in a process of its own that the test
# can kill.
add_executable(record_writer tests/drivers/record_writer.cpp)
target_include_directories(record_writer PRIVATE tests)
target_link_libraries(record_writer PRIVATE vantorell_core)
if(TARGET crash_safety_test)
  add_dependencies(crash_safety_test record_writer)
  target_compile_definitions(crash_safety_test PRIVATE VANTORELL_RECORD_WRITER="$<TARGET_FILE:record_writer>")
endif()

# A thousand concurrent calls take a while on a busy machine; the figures matter, not the time.
if(TEST interface.test_load)
  set_tests_properties(interface.test_load PROPERTIES TIMEOUT 900)
endif()
