# The remote record service client trusts only root certificates built into the program, so the
# machine's certificate store is never read at run time: the public web's roots as Debian's
# ca-certificates package ships them from Mozilla's list (cmake/root_certificates.cmake says why
# that folder alone). They are read again at each build where that package has changed them
# since, so a new build takes Debian's updates.
set(VANTORELL_CERTIFICATE_TREE "/" CACHE PATH
    "System root whose usr/share/ca-certificates/mozilla holds the root certificates to build in")
file(GLOB VANTORELL_ROOT_CERTIFICATE_FILES CONFIGURE_DEPENDS
  "${VANTORELL_CERTIFICATE_TREE}/usr/share/ca-certificates/mozilla/*.crt")
if(NOT VANTORELL_ROOT_CERTIFICATE_FILES)
  message(FATAL_ERROR "No root certificates in ${VANTORELL_CERTIFICATE_TREE}/usr/share/ca-certificates/mozilla "
    "(install ca-certificates)")
endif()
set(VANTORELL_ROOT_SOURCE "${CMAKE_CURRENT_BINARY_DIR}/generated/root_certificates.cpp")
add_custom_command(
  OUTPUT "${VANTORELL_ROOT_SOURCE}"
  COMMAND "${CMAKE_COMMAND}" "-DTREE=${VANTORELL_CERTIFICATE_TREE}" "-DOUTPUT=${VANTORELL_ROOT_SOURCE}"
          -P "${CMAKE_SOURCE_DIR}/cmake/root_certificates.cmake"
  DEPENDS "${CMAKE_SOURCE_DIR}/cmake/root_certificates.cmake" ${VANTORELL_ROOT_CERTIFICATE_FILES}
  COMMENT "Building in the root certificates of Debian's Mozilla set"
  VERBATIM)
target_sources(vantorell_core PRIVATE "${VANTORELL_ROOT_SOURCE}")
if(VANTORELL_TESTS)
  find_program(VANTORELL_OPENSSL NAMES openssl REQUIRED)
  add_test(NAME root_certificates.locally_added_authority_stays_out
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}" "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/root-certificates-test"
            "-DOPENSSL=${VANTORELL_OPENSSL}" -P "${CMAKE_SOURCE_DIR}/tests/build/root_certificates.cmake")
  set_tests_properties(root_certificates.locally_added_authority_stays_out PROPERTIES TIMEOUT 60)
endif()

# The remote service double of the tests runs on cpp-httplib (Debian builds it as a library).
if(VANTORELL_TESTS)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  # The test support library is declared after this file is read; link it once it exists.
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL
    target_link_libraries vantorell_test_support PUBLIC PkgConfig::HTTPLIB)
endif()

# The concurrency tests hold a request open on purpose; should one ever hang, stop it well before
# the general limit. Applied after the tests' own discovery files have defined them.
if(VANTORELL_TESTS)
  set(VANTORELL_REMOTE_TEST_LIMITS "${CMAKE_CURRENT_BINARY_DIR}/remote_test_limits.cmake")
  # The discovery file of a test executable lists what it defined in <target>_TESTS.
  file(WRITE "${VANTORELL_REMOTE_TEST_LIMITS}" [=[
if(remote_concurrency_test_TESTS)
  set_tests_properties(${remote_concurrency_test_TESTS} PROPERTIES TIMEOUT 60)
endif()
]=])
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL
    set_property DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES "${VANTORELL_REMOTE_TEST_LIMITS}")
endif()
