# A shared library beside libtervola.so from which only its C interface
# leaves: the symbols its version script names, none of the static
# libraries linked into it, so that no other library's symbols are bound to
# them.
#
#   tervola_c_interface_library(<target> <version script>)
function(tervola_c_interface_library target version_script)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION 0
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
    LINK_DEPENDS ${version_script})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${version_script}
    -Wl,--exclude-libs,ALL)
endfunction()

# What a program that links such a library gets, and where it is installed:
# the header beside tervola.h, the library in the export set (tervolaTargets
# unless EXPORT names another), and, except on Windows, a pkg-config file
# named as the library. With REQUIRES_TERVOLA its users link libtervola too
# (its header includes tervola.h); without, they get no link options of this
# build.
#
#   tervola_public_c_library(<target> HEADER <file> DESCRIPTION <text>
#                            [EXPORT <set>] [REQUIRES_TERVOLA])
function(tervola_public_c_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "REQUIRES_TERVOLA"
    "HEADER;DESCRIPTION;EXPORT" "")
  if(NOT arg_EXPORT)
    set(arg_EXPORT tervolaTargets)
  endif()
  set(companion_requires "")
  if(arg_REQUIRES_TERVOLA)
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES tervola)
    set(companion_requires "Requires: tervola = ${PROJECT_VERSION}\n")
  else()
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "")
  endif()
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "")
  install(TARGETS ${target} EXPORT ${arg_EXPORT})
  install(FILES ${arg_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  if(NOT WIN32)
    get_target_property(companion_name ${target} OUTPUT_NAME)
    if(NOT companion_name)
      set(companion_name ${target})
    endif()
    set(companion_description ${arg_DESCRIPTION})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/companion.pc.in
      ${PROJECT_BINARY_DIR}/${companion_name}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${companion_name}.pc
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
endfunction()
