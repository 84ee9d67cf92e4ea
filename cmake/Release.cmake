# The product as it ships for Windows: reproducible, and stripped with its
# debug information in a file of its own.
#
# Two builds of one commit with the same dependencies (scripts/deps.lock) give
# the same bytes, whatever folders the source and the build are in:
#  - the source and build folders are recorded as /src and /build in debug
#    information and __FILE__ (in gdb: set substitute-path /src <checkout>);
#  - the PE header carries no link time (-Wl,--no-insert-timestamp);
#  - archives are deterministic (the toolchain file);
#  - no source may use __DATE__ or __TIME__ (-Werror=date-time), the page is
#    rendered the same every time and windres writes no dates.
# scripts/check-reproducible.sh builds the exe twice and compares.

set(_selvarine_release_dir "${CMAKE_CURRENT_LIST_DIR}")

if(WIN32 AND CMAKE_CROSSCOMPILING)
  # The more specific folder last: GCC takes the last mapping that matches.
  set(_maps "${CMAKE_SOURCE_DIR}=/src" "${CMAKE_BINARY_DIR}=/build")
  string(FIND "${CMAKE_SOURCE_DIR}/" "${CMAKE_BINARY_DIR}/" _source_in_build)
  if(_source_in_build EQUAL 0)
    list(REVERSE _maps)
  endif()
  foreach(map IN LISTS _maps)
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${map}>)
  endforeach()
  # __DATE__, __TIME__ and __TIMESTAMP__ are errors.
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Werror=date-time>)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# selvarine_release_executable(<target>): after each link, the exe's debug
# information goes to <exe>.debug, the exe is stripped and names that file
# (.gnu_debuglink: its name and CRC), the exe is put into its unsigned form
# and signed when the build signs (cmake/Signing.cmake), and the build prints
# the shipped exe's size and SHA-256 and writes the digest to <exe>.sha256.
function(selvarine_release_executable target)
  # A change of the step links the exe anew, so that the step runs again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_selvarine_release_dir}/ReleaseExecutable.cmake)
  string(REPLACE ";" "|" sign "${SELVARINE_SIGN_COMMAND};${SELVARINE_SIGN_ARGUMENTS}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DOBJCOPY=${CMAKE_OBJCOPY} "-DSIGN=${sign}"
            -P ${_selvarine_release_dir}/ReleaseExecutable.cmake
    VERBATIM)
endfunction()
