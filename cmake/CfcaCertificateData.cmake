# Build step: the CFCA certificates the program carries, from the table
# resources/cfca/certificates.txt and the DER files beside it, as a C++
# source; and the build check of each file against the table (SHA-1
# thumbprint and size), which says which files are CFCA's own and which are
# stand-ins.
#   cmake -DTABLE=<certificates.txt> -DOUTPUT=<file.cpp> -P CfcaCertificateData.cmake
get_filename_component(folder "${TABLE}" DIRECTORY)
file(STRINGS "${TABLE}" lines REGEX "^[^#]")
set(arrays "")
set(rows "")
set(index 0)
set(stand_ins 0)
foreach(line IN LISTS lines)
  string(REPLACE "|" ";" fields "${line}")
  list(LENGTH fields count)
  if(NOT count EQUAL 6)
    message(FATAL_ERROR "${TABLE}: not six fields: ${line}")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 store)
  list(GET fields 2 serial)
  list(GET fields 3 size)
  list(GET fields 4 thumbprint)
  list(GET fields 5 file_name)
  set(path "${folder}/${file_name}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "CFCA certificate \"${name}\": ${path} is missing")
  endif()
  file(SIZE "${path}" carried_size)
  file(SHA1 "${path}" carried_thumbprint)
  string(TOUPPER "${carried_thumbprint}" carried_thumbprint)
  string(TOUPPER "${thumbprint}" thumbprint)
  if(carried_thumbprint STREQUAL thumbprint AND carried_size EQUAL size)
    message(STATUS "CFCA certificate \"${name}\" (${file_name}): CFCA's own, SHA-1 ${thumbprint}, ${size} bytes")
  else()
    math(EXPR stand_ins "${stand_ins} + 1")
    message(STATUS "CFCA certificate \"${name}\" (${file_name}): STAND-IN, SHA-1 ${carried_thumbprint}, "
                   "${carried_size} bytes (CFCA's: ${thumbprint}, ${size} bytes); the product never adds it")
  endif()
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char der${index}[] = {\n    ${bytes}\n};\n")
  string(APPEND rows "    {\"${name}\", \"${store}\", \"${serial}\", \"${thumbprint}\", ${size}, "
                     "{reinterpret_cast<const char*>(der${index}), sizeof der${index}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
message(STATUS "CFCA certificates: ${index} carried, ${stand_ins} of them stand-ins")

set(content "// Made by cmake/CfcaCertificateData.cmake from resources/cfca/certificates.txt.
#include \"engine/CfcaCertificates.h\"

namespace Selvarine::Assistant {
namespace {

${arrays}
const CfcaCertificate table[] = {
${rows}};

}  // namespace

const CfcaCertificate* cfca_certificates_begin() { return table; }
const CfcaCertificate* cfca_certificates_end() { return table + sizeof table / sizeof table[0]; }

}  // namespace Selvarine::Assistant
")
# Rewritten only when it changes, so that a build with nothing new compiles nothing.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
