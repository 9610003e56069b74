# The installed SDK: the library with its header, a CMake package
# (find_package(tervola) with the imported target tervola::tervola, from an
# install prefix or from the build tree) and a pkg-config file. Every path
# inside them is relative to where they lie, so a prefix may be moved.
include(CMakePackageConfigHelpers)

set(TERVOLA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tervola)

# The library needs no run path of its own; the programs carry theirs.
set_target_properties(tervola PROPERTIES INSTALL_RPATH "")
install(TARGETS tervola EXPORT tervolaTargets)
install(FILES api/tervola.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The example programs as sources to start from, with a CMake project that
# builds one against the installed package.
install(FILES examples/identify.c examples/list_filters.c examples/stream.c
  examples/sdk/read_block.c examples/sdk/CMakeLists.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

install(EXPORT tervolaTargets NAMESPACE tervola::
  DESTINATION ${TERVOLA_CMAKE_PACKAGE_DIR})
export(EXPORT tervolaTargets NAMESPACE tervola::
  FILE ${PROJECT_BINARY_DIR}/tervolaTargets.cmake)

configure_file(cmake/tervolaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tervolaConfig.cmake @ONLY)
# Releases before 1.0 are compatible within their minor version only.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/tervolaConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tervolaConfig.cmake
  ${PROJECT_BINARY_DIR}/tervolaConfigVersion.cmake
  DESTINATION ${TERVOLA_CMAKE_PACKAGE_DIR})

if(NOT WIN32)
  file(RELATIVE_PATH TERVOLA_PREFIX_FROM_PKGCONFIG
    ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" TERVOLA_PREFIX_FROM_PKGCONFIG
    "${TERVOLA_PREFIX_FROM_PKGCONFIG}")
  configure_file(cmake/tervola.pc.in ${PROJECT_BINARY_DIR}/tervola.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/tervola.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
