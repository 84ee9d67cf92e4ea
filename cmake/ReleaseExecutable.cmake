# cmake -DEXE=<exe> -DOBJCOPY=<objcopy> -P ReleaseExecutable.cmake
# Moves the debug information of a freshly linked exe into <exe>.debug,
# strips the exe, links it to that file, and prints and writes its SHA-256.
foreach(var EXE OBJCOPY)
  if(NOT ${var})
    message(FATAL_ERROR "ReleaseExecutable.cmake: ${var} is not set")
  endif()
endforeach()

get_filename_component(name "${EXE}" NAME)
get_filename_component(dir "${EXE}" DIRECTORY)
file(SIZE "${EXE}" linked_size)

execute_process(COMMAND "${OBJCOPY}" --only-keep-debug "${name}" "${name}.debug"
                WORKING_DIRECTORY "${dir}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${OBJCOPY}" --strip-all "--add-gnu-debuglink=${name}.debug" "${name}" "${name}.stripped"
                WORKING_DIRECTORY "${dir}" COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${dir}/${name}.stripped" "${EXE}")

file(SIZE "${EXE}" shipped_size)
file(SIZE "${EXE}.debug" debug_size)
file(SHA256 "${EXE}" digest)
file(WRITE "${EXE}.sha256" "${digest}  ${name}\n")
message(NOTICE "${name}: ${linked_size} bytes as linked; shipped stripped: ${shipped_size} bytes, "
               "debug information in ${name}.debug (${debug_size} bytes)\n"
               "${name} SHA-256: ${digest}")
