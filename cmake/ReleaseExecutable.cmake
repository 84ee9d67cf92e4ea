# cmake -DEXE=<exe> -DOBJCOPY=<objcopy> -P ReleaseExecutable.cmake
# Moves the debug information of a freshly linked exe into <exe>.debug,
# strips the exe, links it to that file, signs it (SIGN), and prints and
# writes its SHA-256.
# objcopy writes a PE time stamp of its own (the time of day, or
# SOURCE_DATE_EPOCH): it is given the one the link wrote, so that both files
# keep it.
foreach(var EXE OBJCOPY)
  if(NOT ${var})
    message(FATAL_ERROR "ReleaseExecutable.cmake: ${var} is not set")
  endif()
endforeach()

get_filename_component(name "${EXE}" NAME)
get_filename_component(dir "${EXE}" DIRECTORY)
file(SIZE "${EXE}" linked_size)

# A little-endian 32-bit number of the file.
function(read_u32 file offset out)
  file(READ "${file}" hex OFFSET ${offset} LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" hex "${hex}")
  math(EXPR value "0x${hex}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()
read_u32("${EXE}" 60 pe_header)        # e_lfanew
math(EXPR stamp_offset "${pe_header} + 8") # "PE\0\0", Machine, NumberOfSections, TimeDateStamp
read_u32("${EXE}" ${stamp_offset} link_stamp)
set(ENV{SOURCE_DATE_EPOCH} ${link_stamp})

execute_process(COMMAND "${OBJCOPY}" --only-keep-debug "${name}" "${name}.debug"
                WORKING_DIRECTORY "${dir}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${OBJCOPY}" --strip-all "--add-gnu-debuglink=${name}.debug" "${name}" "${name}.stripped"
                WORKING_DIRECTORY "${dir}" COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${dir}/${name}.stripped" "${EXE}")

# The unsigned form, signed when the build signs (SIGN: the command and its
# arguments, separated by "|").
if(SIGN)
  string(REPLACE "|" ";" sign "${SIGN}")
  list(POP_FRONT sign sign_command)
  execute_process(COMMAND ${sign_command} "${EXE}" ${sign} COMMAND_ERROR_IS_FATAL ANY OUTPUT_VARIABLE signed)
  message(NOTICE "${signed}")
endif()

file(SIZE "${EXE}" shipped_size)
file(SIZE "${EXE}.debug" debug_size)
file(SHA256 "${EXE}" digest)
file(WRITE "${EXE}.sha256" "${digest}  ${name}\n")
message(NOTICE "${name}: ${linked_size} bytes as linked; shipped stripped: ${shipped_size} bytes, "
               "debug information in ${name}.debug (${debug_size} bytes), PE time stamp ${link_stamp}\n"
               "${name} SHA-256: ${digest}")
