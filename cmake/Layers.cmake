# The build's layers: selvarine_layer() makes one library of a folder and
# records it; selvarine_write_layers() writes every layer's folder, sources
# and direct links to layers.txt in the build folder, which the layering
# check reads.

# selvarine_layer(<target> PORTABLE|WINDOWS [SOURCES files...] [LINKS targets...])
function(selvarine_layer target kind)
  cmake_parse_arguments(L "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${target} STATIC ${L_SOURCES})
  target_link_libraries(${target} PUBLIC ${L_LINKS})
  if(kind STREQUAL "WINDOWS")
    target_compile_definitions(${target} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                               _WIN32_WINNT=0x0600 WINVER=0x0600)
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY SELVARINE_LAYERS ${target})
  set_property(TARGET ${target} PROPERTY SELVARINE_LAYER_FOLDER ${folder})
  set_property(TARGET ${target} PROPERTY SELVARINE_LAYER_KIND ${kind})
endfunction()

function(selvarine_write_layers)
  get_property(layers GLOBAL PROPERTY SELVARINE_LAYERS)
  set(lines "")
  foreach(target ${layers})
    get_target_property(folder ${target} SELVARINE_LAYER_FOLDER)
    get_target_property(kind ${target} SELVARINE_LAYER_KIND)
    string(APPEND lines "layer ${target} ${kind} ${folder}\n")
    string(APPEND lines "links ${target} $<JOIN:$<TARGET_PROPERTY:${target},LINK_LIBRARIES>, >\n")
    string(APPEND lines "sources ${target} $<JOIN:$<TARGET_PROPERTY:${target},SOURCES>, >\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layers.txt CONTENT "${lines}")
endfunction()
