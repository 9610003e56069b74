# What the Windows builds add to their installation, and the SDK archive.
#
# Each build installs its DLL and import libraries into the folders of its
# architecture (bin/x86 and lib/x86, or bin/x64 and lib/x64), the header
# into include/, and the filter catalogue, designed by this build's own
# designer under Wine, into filters/. The 64-bit build, told where the
# 32-bit build is (TERVOLA_X86_BUILD_DIR), packs both installations
# into one ZIP archive with CPack (the catalogue that of the 64-bit build,
# installed last):
#   cpack --config <64-bit build>/CPackConfig.cmake
# which leaves sdk/tervola-<version>-windows-sdk.zip in the 64-bit build.
set(TERVOLA_X86_BUILD_DIR "" CACHE PATH
  "The 32-bit Windows build beside this 64-bit one: the SDK archive takes in its installation, the Windows tests compare with its traffic")

install(FILES README.md LICENSE DESTINATION .)
install(FILES docs/sdk-and-windows.md DESTINATION docs)

if(TERVOLA_WINE_RUN)
  set(catalogue_dir ${CMAKE_BINARY_DIR}/filters)
  set(catalogue_files DSPfilter.bin DSPfilter38k.bin DSPNotchfilter.bin
      DSPNotchfilter38k.bin)
  list(TRANSFORM catalogue_files PREPEND ${catalogue_dir}/)
  add_custom_command(OUTPUT ${catalogue_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${catalogue_dir}
    COMMAND ${TERVOLA_WINE_RUN} ${CMAKE_BINARY_DIR}/wineprefix
      $<TARGET_FILE:tervola_filter_designer> Z:${catalogue_dir}
    DEPENDS tervola_filter_designer
    COMMENT "Designing the filter catalogue under Wine")
  add_custom_target(tervola_windows_catalogue ALL DEPENDS ${catalogue_files})
  install(FILES ${catalogue_files} DESTINATION filters)
endif()

if(TERVOLA_X86_BUILD_DIR AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME tervola)
  set(CPACK_PACKAGE_FILE_NAME tervola-${PROJECT_VERSION}-windows-sdk)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/sdk)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Without the debugging information, a tenth of the size.
  set(CPACK_STRIP_FILES ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${TERVOLA_X86_BUILD_DIR};tervola;ALL;/"
    "${CMAKE_BINARY_DIR};tervola;ALL;/")
  set(TERVOLA_SDK_ARCHIVE
    ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
  include(CPack)
endif()
