# The page modules' tests: node's test runner over tests/page, with the DOM library and the
# open-source page files from node_modules (scripts/setup.sh installs them from the lock file).
if(VANTORELL_TESTS)
  find_program(VANTORELL_NODE NAMES node nodejs)
  file(GLOB VANTORELL_PAGE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/page/*.test.mjs)
  if(NOT VANTORELL_NODE)
    message(WARNING "node not found: the page module tests are not registered")
  elseif(VANTORELL_PAGE_TESTS)
    # Files are listed one by one: newer Node.js releases read the arguments as patterns, not folders.
    add_test(NAME page_modules
      COMMAND ${VANTORELL_NODE} --test ${VANTORELL_PAGE_TESTS}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(page_modules PROPERTIES TIMEOUT 300)
  endif()
endif()
