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
