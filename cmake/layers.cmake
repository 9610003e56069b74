# One layer of the library: an object library of one folder, whose headers
# other code reaches as "folder/header.h" only when it depends on the layer.
#
# Each layer gets an include root of its own in the build tree that holds a
# single link, <root>/<folder> -> the source folder. A target sees the roots
# of its own layer and of the layers it depends on, and nothing else, so an
# include of a layer it does not depend on fails to compile.
#
#   tervola_layer(<folder> SOURCES <files or globs>... [EXCLUDE <files>...]
#                 [DEPENDS <layers>...] [LIBRARIES <libraries>...])
# EXCLUDE leaves out files of the folder that a target of their own builds.
# Gives `target` (and what links it) the include root of `folder`.
function(tervola_include_root target folder)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

function(tervola_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 LAYER "" ""
    "SOURCES;EXCLUDE;DEPENDS;LIBRARIES")
  file(GLOB sources CONFIGURE_DEPENDS ${LAYER_SOURCES})
  list(TRANSFORM LAYER_EXCLUDE PREPEND ${PROJECT_SOURCE_DIR}/)
  list(REMOVE_ITEM sources ${LAYER_EXCLUDE})
  set(target tervola_${folder})
  add_library(${target} OBJECT ${sources})
  tervola_include_root(${target} ${folder})
  list(TRANSFORM LAYER_DEPENDS PREPEND tervola_)
  target_link_libraries(${target}
    PUBLIC tervola_headers ${LAYER_DEPENDS} ${LAYER_LIBRARIES}
    PRIVATE tervola_library_objects)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
