# Relative paths of an install, so that a prefix still works once moved:
# the programs' run path reaches the library from the programs' folder, and
# the library finds its filter catalogue from its own folder.
file(RELATIVE_PATH TERVOLA_LIBDIR_FROM_BINDIR
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH TERVOLA_FILTER_DIR_FROM_LIBDIR
  ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_DATADIR}/tervola/filters)
if(NOT WIN32 AND NOT APPLE)
  set(CMAKE_INSTALL_RPATH "\$ORIGIN/${TERVOLA_LIBDIR_FROM_BINDIR}")
endif()
