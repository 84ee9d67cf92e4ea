# Two builds of the tree, from copies at two paths into two other build
# folders, make the same shipped exe and debug file (about two minutes; it
# takes eight of the run's processors).
add_test(NAME packaging.reproducible COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-reproducible.sh)
set_tests_properties(packaging.reproducible PROPERTIES LABELS packaging TIMEOUT 900 PROCESSORS 8
                     ENVIRONMENT SELVARINE_JOBS=8)
