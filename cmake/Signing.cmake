# Authenticode signatures of the shipped files (both programs and the
# installer package), made with osslsigncode after each is built.
#  - SELVARINE_SIGNING_CERT (the publisher's certificate with its authorities,
#    PEM) and SELVARINE_SIGNING_KEY (its key, PEM), build options or the
#    environment variables of the same names; never in the tree. Without them
#    the build is unsigned and says so.
#  - SELVARINE_TEST_SIGNING: sign with the test publisher the build makes once
#    and keeps in the dependency cache (tests and the demo).
#  - SELVARINE_SIGNING_TIME: the signing time written into every signature
#    (seconds since 1970), fixed so that a build signs the same bytes each time.
# Every shipped file, signed or not, is in the form a signature is added to
# and removed from (packaging/sign-file.sh), beside it as <file>.unsigned.
set(SELVARINE_SIGNING_CERT "$ENV{SELVARINE_SIGNING_CERT}" CACHE FILEPATH "Code-signing certificate (PEM, with its authorities)")
set(SELVARINE_SIGNING_KEY "$ENV{SELVARINE_SIGNING_KEY}" CACHE FILEPATH "Code-signing key (PEM)")
set(SELVARINE_SIGNING_TIME 1767225600 CACHE STRING "Signing time of every signature (seconds since 1970)")
option(SELVARINE_TEST_SIGNING "Sign with the test publisher kept in the dependency cache" OFF)

find_program(SELVARINE_OSSLSIGNCODE osslsigncode)
if(NOT SELVARINE_OSSLSIGNCODE)
  message(FATAL_ERROR "osslsigncode is missing: run scripts/bootstrap.sh")
endif()
set(SELVARINE_TEST_SIGNING_DIR "${_deps_cache}/test-signing")
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-signing-test-certificates.sh ${SELVARINE_TEST_SIGNING_DIR}
                COMMAND_ERROR_IS_FATAL ANY)
set(SELVARINE_SIGN_COMMAND ${CMAKE_SOURCE_DIR}/packaging/sign-file.sh)
set(SELVARINE_SIGN_ARGUMENTS ${SELVARINE_TEST_SIGNING_DIR}/normalize.crt ${SELVARINE_TEST_SIGNING_DIR}/normalize.key)
if(SELVARINE_TEST_SIGNING)
  list(APPEND SELVARINE_SIGN_ARGUMENTS ${SELVARINE_TEST_SIGNING_DIR}/publisher.crt
       ${SELVARINE_TEST_SIGNING_DIR}/publisher.key ${SELVARINE_SIGNING_TIME})
  set(SELVARINE_SIGNED test)
  message(STATUS "Signing: with the TEST publisher of ${SELVARINE_TEST_SIGNING_DIR} (never for a release)")
elseif(SELVARINE_SIGNING_CERT AND SELVARINE_SIGNING_KEY)
  list(APPEND SELVARINE_SIGN_ARGUMENTS ${SELVARINE_SIGNING_CERT} ${SELVARINE_SIGNING_KEY} ${SELVARINE_SIGNING_TIME})
  set(SELVARINE_SIGNED publisher)
  message(STATUS "Signing: with ${SELVARINE_SIGNING_CERT}")
else()
  set(SELVARINE_SIGNED "")
  message(WARNING "UNSIGNED BUILD: no code-signing certificate (SELVARINE_SIGNING_CERT and SELVARINE_SIGNING_KEY); "
                  "Windows will show customers \"unknown publisher\" and a signed assistant refuses its updates")
endif()
