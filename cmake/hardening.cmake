# Debian 12's hardening (dpkg-buildflags with hardening=+all) for every optimised build, the
# package's included: a position-independent executable, stack protector, _FORTIFY_SOURCE,
# format-string checks, full RELRO and immediate binding. A Debug build (no optimisation, where
# _FORTIFY_SOURCE does nothing) and the fuzz build (its own sanitizers) are left as they are.
if(VANTORELL_FUZZ OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  return()
endif()
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# -Wall (CMakeLists.txt) already warns on format strings; a format that is not a literal and
# has no arguments is an error, as Debian builds it.
add_compile_options(-fstack-protector-strong -Werror=format-security)
# Undefined first: a _FORTIFY_SOURCE given by the environment's flags would clash with this one.
add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
add_link_options(-Wl,-z,relro -Wl,-z,now)
