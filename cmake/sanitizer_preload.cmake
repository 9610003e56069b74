# In the sanitizer build, an interpreter that loads the library (Python,
# Octave) is not instrumented itself, so the address sanitizer's runtime is
# preloaded for it: it then also watches what the driver writes into the
# buffers the interpreter hands over. Sets VARIABLE to the test environment
# for that (empty outside the sanitizer build), or to NOTFOUND when the
# runtime cannot be found.
function(tervola_sanitizer_preload variable)
  if(NOT TERVOLA_SANITIZE)
    set(${variable} "" PARENT_SCOPE)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(asan_runtime libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  else()
    set(asan_runtime libasan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${asan_runtime}
    OUTPUT_VARIABLE asan_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(EXISTS "${asan_path}")
    set(${variable} "LD_PRELOAD=${asan_path}" "ASAN_OPTIONS=detect_leaks=0"
      PARENT_SCOPE)
  else()
    set(${variable} NOTFOUND PARENT_SCOPE)
  endif()
endfunction()
