# The import libraries of TERVOLA.DLL: MinGW's (.dll.a) and Microsoft's
# format (.lib, written by llvm-dlltool), beside each other in the build
# tree and installed with the module definition.
#
# The module definition names the exports undecorated, as Windows callers
# see them. On 32-bit Windows the compiler names a __stdcall function
# _NAME@N, N being the bytes of its arguments; the linker's stdcall fixup
# joins the two, so the DLL exports exactly the undecorated names at their
# ordinals. The import library that the linker writes alongside would carry
# the undecorated symbols, which callers compiled against the header
# (referring to _NAME@N) cannot resolve; both import libraries are therefore
# written after the link from the decorated names found in the objects,
# each importing its undecorated export. On 64-bit Windows there is one
# calling convention and no decoration: the names are those of the module
# definition, and the linker's import library serves as it is.
function(tervola_windows_import_libraries target objects_target def_file)
  find_program(TERVOLA_DLLTOOL NAMES ${TERVOLA_MINGW_TRIPLE}-dlltool dlltool
    REQUIRED)
  find_program(TERVOLA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
    REQUIRED)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(machine i386)
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  else()
    set(machine i386:x86-64)
  endif()
  set(msvc_library ${CMAKE_CURRENT_BINARY_DIR}/TERVOLA.lib)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -DMACHINE=${machine} -DNM=${CMAKE_NM} -DDLLTOOL=${TERVOLA_DLLTOOL}
      -DLLVM_DLLTOOL=${TERVOLA_LLVM_DLLTOOL} -DDEF_FILE=${def_file}
      "-DOBJECTS=$<TARGET_OBJECTS:${objects_target}>"
      -DDECORATED_DEF=${CMAKE_CURRENT_BINARY_DIR}/${target}-decorated.def
      -DIMPORT_LIBRARY=$<TARGET_LINKER_FILE:${target}>
      -DMSVC_IMPORT_LIBRARY=${msvc_library}
      -P ${PROJECT_SOURCE_DIR}/cmake/write-import-library.cmake
    BYPRODUCTS ${msvc_library}
    VERBATIM)
  install(FILES ${msvc_library} ${def_file}
    DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
