# Exports of a MinGW DLL with the standard calling convention.
#
# The module definition names the exports undecorated, as Windows callers
# see them; the compiler names a __stdcall function _NAME@N, N being the
# bytes of its arguments. The linker's stdcall fixup joins the two, so the
# DLL exports exactly the undecorated names at their ordinals. The import
# library that the linker writes alongside would carry the undecorated
# symbols, which callers compiled against the header (referring to
# _NAME@N) cannot resolve; it is therefore rewritten after the link from
# the decorated names found in the objects, each importing its undecorated
# export.
function(tervola_stdcall_exports target objects_target def_file)
  find_program(TERVOLA_DLLTOOL NAMES ${TERVOLA_MINGW_TRIPLE}-dlltool dlltool
    REQUIRED)
  target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -DNM=${CMAKE_NM} -DDLLTOOL=${TERVOLA_DLLTOOL} -DDEF_FILE=${def_file}
      "-DOBJECTS=$<TARGET_OBJECTS:${objects_target}>"
      -DDECORATED_DEF=${CMAKE_CURRENT_BINARY_DIR}/${target}-decorated.def
      -DIMPORT_LIBRARY=$<TARGET_LINKER_FILE:${target}>
      -P ${PROJECT_SOURCE_DIR}/cmake/write-import-library.cmake
    VERBATIM)
endfunction()
