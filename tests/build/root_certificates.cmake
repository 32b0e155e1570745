# The build step that makes the built-in root certificates, run on a made-up system root:
#   cmake -DSOURCE_DIR=<repository> -DWORK=<scratch folder> -DOPENSSL=<openssl> -P root_certificates.cmake
# The root holds Debian's Mozilla set (two authorities), an authority its administrator added
# under usr/local/share/ca-certificates (a company proxy's), and the machine bundle that
# update-ca-certificates makes of all three in etc/ssl/certs. Only the first two may be built in.
foreach(name SOURCE_DIR WORK OPENSSL)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "${name} is not set")
  endif()
endforeach()
set(tree "${WORK}/tree")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${tree}/usr/share/ca-certificates/mozilla" "${tree}/usr/local/share/ca-certificates"
  "${tree}/etc/ssl/certs")

function(make_authority name file)
  execute_process(
    COMMAND "${OPENSSL}" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2
            -subj "/CN=${name}" -keyout "${WORK}/${name}.key" -out "${file}"
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "openssl could not make ${name}: ${error}")
  endif()
endfunction()
make_authority("Public Root A" "${tree}/usr/share/ca-certificates/mozilla/Public_Root_A.crt")
make_authority("Public Root B" "${tree}/usr/share/ca-certificates/mozilla/Public_Root_B.crt")
make_authority("Company Proxy CA" "${tree}/usr/local/share/ca-certificates/company-proxy.crt")
set(bundle "")
foreach(file usr/share/ca-certificates/mozilla/Public_Root_A.crt usr/share/ca-certificates/mozilla/Public_Root_B.crt
             usr/local/share/ca-certificates/company-proxy.crt)
  file(READ "${tree}/${file}" text)
  string(APPEND bundle "${text}")
endforeach()
file(WRITE "${tree}/etc/ssl/certs/ca-certificates.crt" "${bundle}")

set(output "${WORK}/root_certificates.cpp")
execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DTREE=${tree}" "-DOUTPUT=${output}" -P "${SOURCE_DIR}/cmake/root_certificates.cmake"
  RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
  message(FATAL_ERROR "the build step failed: ${error}")
endif()
file(READ "${output}" generated)

# A certificate's base64 body, one line of it, stands for the certificate.
function(body_of file out)
  file(STRINGS "${file}" lines REGEX "^[A-Za-z0-9+/=]+$")
  list(GET lines 1 line)
  set(${out} "${line}" PARENT_SCOPE)
endfunction()
set(failures "")
foreach(name Public_Root_A Public_Root_B)
  body_of("${tree}/usr/share/ca-certificates/mozilla/${name}.crt" body)
  string(FIND "${generated}" "${body}" at)
  if(at EQUAL -1)
    string(APPEND failures "\n  ${name} of Debian's Mozilla set is not built in")
  endif()
endforeach()
body_of("${tree}/usr/local/share/ca-certificates/company-proxy.crt" body)
string(FIND "${generated}" "${body}" at)
if(NOT at EQUAL -1)
  string(APPEND failures "\n  the locally added Company Proxy CA is built in")
endif()
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" begins "${generated}")
list(LENGTH begins count)
if(NOT count EQUAL 2)
  string(APPEND failures "\n  ${count} certificates built in, not 2")
endif()
if(failures)
  message(FATAL_ERROR "root certificates from ${tree}:${failures}")
endif()
message(STATUS "2 of 3 authorities built in; the locally added one left out")
