# The remote record service client trusts only root certificates built into the program:
# Debian's ca-certificates bundle is copied into a generated source when the build is configured,
# so the machine's certificate store is never read at run time.
set(VANTORELL_ROOT_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of the public root certificates built into the program")
if(NOT EXISTS "${VANTORELL_ROOT_BUNDLE}")
  message(FATAL_ERROR "Root certificate bundle ${VANTORELL_ROOT_BUNDLE} not found (install ca-certificates)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VANTORELL_ROOT_BUNDLE}")

file(READ "${VANTORELL_ROOT_BUNDLE}" VANTORELL_ROOT_PEM)
string(FIND "${VANTORELL_ROOT_PEM}" ")vantorell_roots" VANTORELL_ROOT_CLASH)
if(NOT VANTORELL_ROOT_CLASH EQUAL -1)
  message(FATAL_ERROR "Root certificate bundle holds the generated literal's delimiter")
endif()
set(VANTORELL_ROOT_SOURCE "${CMAKE_CURRENT_BINARY_DIR}/generated/root_certificates.cpp")
file(CONFIGURE OUTPUT "${VANTORELL_ROOT_SOURCE}" @ONLY CONTENT [=[
// Generated from @VANTORELL_ROOT_BUNDLE@ when the build was configured. Do not edit.
#include <cstddef>

namespace vantorell::remote {
extern const char kRootCertificates[];
extern const std::size_t kRootCertificatesSize;
const char kRootCertificates[] = R"vantorell_roots(@VANTORELL_ROOT_PEM@)vantorell_roots";
const std::size_t kRootCertificatesSize = sizeof(kRootCertificates) - 1;
}  // namespace vantorell::remote
]=])
target_sources(vantorell_core PRIVATE "${VANTORELL_ROOT_SOURCE}")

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
