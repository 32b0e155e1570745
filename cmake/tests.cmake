# Settings of the window layer's unit tests, and the interface tests of the real program.
if(TARGET context_test)
  target_compile_definitions(context_test PRIVATE VANTORELL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VANTORELL_ASSET_LIST="${VANTORELL_ASSET_LIST}")
endif()

# Interface tests: python3 (Debian's, with python3-selenium and python3-xlib) against the real
# program. One ctest entry per file; each file starts an X server of its own (harness.py), so the
# entries run side by side. Each holds two of ctest's job slots: the program, its web and network
# processes and the driver keep about two cores busy.
find_program(VANTORELL_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(TARGET vantorell AND VANTORELL_SYSTEM_PYTHON)
  file(GLOB VANTORELL_INTERFACE_TESTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/interface/test_*.py")
  foreach(test_file ${VANTORELL_INTERFACE_TESTS})
    get_filename_component(test_name ${test_file} NAME_WE)
    add_test(NAME interface.${test_name}
      COMMAND ${VANTORELL_SYSTEM_PYTHON} -m unittest -v ${test_name}
      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/interface")
    # Side by side with everything else on a busy machine, the longest file (the whole road by
    # keyboard) has taken over five minutes: the bound is for a test that hangs, not a slow one.
    set_tests_properties(interface.${test_name} PROPERTIES
      TIMEOUT 900
      LABELS interface
      PROCESSORS 2
      ENVIRONMENT "VANTORELL_BINARY=$<TARGET_FILE:vantorell>;VANTORELL_BUILD_DIR=${CMAKE_BINARY_DIR};VANTORELL_CMAKE=${CMAKE_COMMAND};PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()

# The asset generator refuses a list that names a missing file, naming the file and the entry.
if(TARGET embed_assets)
  set(missing_list "${CMAKE_CURRENT_BINARY_DIR}/embed-test/missing-list.txt")
  file(WRITE "${missing_list}" "# a list with one good and one missing entry\n/index.html web/index.html\n/nope.js web/no-such-file.js\n")
  add_test(NAME embed_assets.missing_file_fails_the_build
    COMMAND embed_assets assets "${missing_list}" "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/embed-test/out.cpp")
  set_tests_properties(embed_assets.missing_file_fails_the_build PROPERTIES
    WILL_FAIL TRUE TIMEOUT 60)
  add_test(NAME embed_assets.missing_file_is_named
    COMMAND embed_assets assets "${missing_list}" "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/embed-test/out.cpp")
  set_tests_properties(embed_assets.missing_file_is_named PROPERTIES
    PASS_REGULAR_EXPRESSION "missing-list.txt:3: missing file .*web/no-such-file.js for /nope.js" TIMEOUT 60)
endif()

# The test support finds its helper scripts in the source tree.
if(TARGET vantorell_test_support)
  target_compile_definitions(vantorell_test_support PRIVATE
    VANTORELL_TEST_SUPPORT_DIR="${CMAKE_SOURCE_DIR}/tests/support")
endif()
