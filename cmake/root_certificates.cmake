# Writes the source that holds the root certificates built into the program (cmake -P):
#   cmake -DTREE=<system root> -DOUTPUT=<file.cpp> -P cmake/root_certificates.cmake
# The set is the public web's: the certificates that Debian's ca-certificates package ships from
# Mozilla's list, <TREE>/usr/share/ca-certificates/mozilla/*.crt, in the order of their names. The
# machine's trust store (/etc/ssl/certs, fed by /usr/local/share/ca-certificates) is not read: it
# holds whatever authority the machine's administrator added, such as a company proxy's, which no
# user of the built program has chosen to trust.
if(NOT DEFINED TREE OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "usage: cmake -DTREE=<system root> -DOUTPUT=<file.cpp> -P root_certificates.cmake")
endif()
string(REGEX REPLACE "/+$" "" TREE "${TREE}")
set(folder "${TREE}/usr/share/ca-certificates/mozilla")
file(GLOB certificates "${folder}/*.crt")
list(SORT certificates)
if(NOT certificates)
  message(FATAL_ERROR "No root certificates in ${folder} (install ca-certificates)")
endif()

set(pem "")
foreach(certificate IN LISTS certificates)
  file(READ "${certificate}" text)
  if(NOT text MATCHES "^[ \t\r\n]*-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----[ \t\r\n]*$")
    message(FATAL_ERROR "${certificate} is not one PEM certificate")
  endif()
  string(STRIP "${text}" text)
  string(APPEND pem "${text}\n")
endforeach()
list(LENGTH certificates count)

set(source [=[
// Generated from the @count@ certificates of @folder@ when the program was built. Do not edit.
#include <cstddef>

namespace vantorell::remote {
extern const char kRootCertificates[];
extern const std::size_t kRootCertificatesSize;
const char kRootCertificates[] = R"vantorell_roots(@pem@)vantorell_roots";
const std::size_t kRootCertificatesSize = sizeof(kRootCertificates) - 1;
}  // namespace vantorell::remote
]=])
string(CONFIGURE "${source}" source @ONLY)
file(WRITE "${OUTPUT}" "${source}")
