# Writes the import libraries of a DLL whose module definition DEF_FILE
# names its exports undecorated (see windows-import-library.cmake).
# Inputs: MACHINE (i386 or i386:x86-64), NM, DLLTOOL, LLVM_DLLTOOL,
# DEF_FILE, OBJECTS (list), DECORATED_DEF, IMPORT_LIBRARY (MinGW's, written
# for i386 only), MSVC_IMPORT_LIBRARY.
if(MACHINE STREQUAL "i386")
  execute_process(COMMAND ${NM} --defined-only ${OBJECTS}
    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)

  file(STRINGS ${DEF_FILE} def_lines)
  set(decorated "")
  set(missing "")
  foreach(line IN LISTS def_lines)
    if(line MATCHES "^[ \t]*(LIBRARY[ \t].*|EXPORTS[ \t]*)$")
      string(APPEND decorated "${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)[ \t]*$")
      set(name ${CMAKE_MATCH_1})
      set(ordinal ${CMAKE_MATCH_2})
      if(symbols MATCHES " T _${name}@([0-9]+)\n")
        string(APPEND decorated "  ${name}@${CMAKE_MATCH_1} @${ordinal}\n")
      else()
        list(APPEND missing ${name})
      endif()
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "no __stdcall definition of: ${missing}")
  endif()

  file(WRITE ${DECORATED_DEF} "${decorated}")
  # --kill-at: each decorated symbol imports the export of its undecorated
  # name.
  execute_process(COMMAND ${DLLTOOL} --kill-at -d ${DECORATED_DEF}
    -l ${IMPORT_LIBRARY} COMMAND_ERROR_IS_FATAL ANY)
  set(import_def ${DECORATED_DEF})
  set(kill_at -k)
else()
  set(import_def ${DEF_FILE})
  set(kill_at "")
endif()
execute_process(COMMAND ${LLVM_DLLTOOL} -m ${MACHINE} ${kill_at}
  -d ${import_def} -l ${MSVC_IMPORT_LIBRARY} COMMAND_ERROR_IS_FATAL ANY)
