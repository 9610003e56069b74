# liblsl 1.17 through its CMake package (target LSL::lsl), where found.
#
# A copy of liblsl that went through a medium without symbolic links (an
# archive, a file system) holds each link as a short text file naming its
# target; the dynamic loader then fails on liblsl.so.2 ("file too short").
# The build tree gets links of its own in lsl/lib, which programs built
# here (and liblsl's own programs run with LD_LIBRARY_PATH) load from.
find_package(LSL 1.17 QUIET)
if(NOT LSL_FOUND)
  return()
endif()

set(TERVOLA_LSL_LIBRARY_DIR ${PROJECT_BINARY_DIR}/lsl/lib)
foreach(config IN ITEMS RELEASE RELWITHDEBINFO DEBUG NOCONFIG)
  get_target_property(location LSL::lsl IMPORTED_LOCATION_${config})
  get_target_property(soname LSL::lsl IMPORTED_SONAME_${config})
  if(NOT location OR NOT soname)
    continue()
  endif()
  get_filename_component(directory ${location} DIRECTORY)
  file(READ ${directory}/${soname} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")  # an ELF file: the links work
    continue()
  endif()
  file(MAKE_DIRECTORY ${TERVOLA_LSL_LIBRARY_DIR})
  file(CREATE_LINK ${location} ${TERVOLA_LSL_LIBRARY_DIR}/${soname} SYMBOLIC)
  set_target_properties(LSL::lsl PROPERTIES
    IMPORTED_LOCATION_${config} ${TERVOLA_LSL_LIBRARY_DIR}/${soname})
endforeach()

# Where liblsl.so.2 loads from, for the Debian package's dependency scan.
foreach(config IN ITEMS RELEASE RELWITHDEBINFO DEBUG NOCONFIG)
  get_target_property(location LSL::lsl IMPORTED_LOCATION_${config})
  if(location)
    get_filename_component(runtime_dir ${location} DIRECTORY)
    set(TERVOLA_LSL_RUNTIME_DIR ${runtime_dir} CACHE INTERNAL
      "where liblsl.so.2 loads from")
    break()
  endif()
endforeach()
