# The Debian package (cpack -G DEB in the build folder): the library, its
# header, the tool with its manual page and completion, the filter
# catalogue and the CMake and pkg-config package files, under /usr.
set(CPACK_PACKAGE_NAME tervola)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "interface library and tool of the tervola 16-channel USB biosignal amplifier")
set(CPACK_PACKAGE_CONTACT "tervola developers <tervola@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The run-time dependencies of the library and the tool, as dpkg-shlibdeps
# finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# liblsl comes from its own release packages or conda, not from Debian:
# the scan finds it where the build did, and the package names no
# dependency on it (docs/lsl.md).
if(TERVOLA_LSL)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TERVOLA_LSL_RUNTIME_DIR})
endif()
# ldconfig after install and removal, for the library under /usr/lib/<multiarch>.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Without the debugging information of a RelWithDebInfo build.
set(CPACK_STRIP_FILES ON)
# The licence: the Debian package's copyright file, in the form of
# Debian's machine-readable copyright format.
set(TERVOLA_DEB_COPYRIGHT ${PROJECT_BINARY_DIR}/debian-copyright)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tervola_license)
string(REGEX REPLACE "\n\n" "\n.\n" tervola_license_text "${tervola_license}")
string(REGEX REPLACE "\n" "\n " tervola_license_text "${tervola_license_text}")
file(WRITE ${TERVOLA_DEB_COPYRIGHT}
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: tervola\n\n"
  "Files: *\nCopyright: the tervola developers\nLicense: MIT\n ${tervola_license_text}\n")
install(FILES ${TERVOLA_DEB_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME copyright COMPONENT Unspecified)
set(CPACK_GENERATOR DEB)
include(CPack)
