# EDFlib, the writer and reader of EDF+ and BDF+ files (Debian libedf-dev),
# found once for the whole build: the virtual amplifier plays recordings back
# with it, the file writer writes with it, tests read their files back with
# it. Where it is found, the imported target EDFlib::EDFlib carries its
# header folder and its library; where not, those parts are left out.
find_path(EDFLIB_INCLUDE_DIR edflib.h)
find_library(EDFLIB_LIBRARY edf)
if(EDFLIB_INCLUDE_DIR AND EDFLIB_LIBRARY)
  add_library(EDFlib::EDFlib UNKNOWN IMPORTED)
  set_target_properties(EDFlib::EDFlib PROPERTIES
    IMPORTED_LOCATION ${EDFLIB_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${EDFLIB_INCLUDE_DIR})
endif()
