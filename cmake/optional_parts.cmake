# The optional parts of the build (the USB backend, the live view, the test
# suites, the benchmarks): each has an option, on by default, and is built
# where its dependencies are found. Where one is missing, the configure step
# says so in one line and the part is left out; it never fails the build.
#
#   tervola_optional_part(<option> <what> [MISSING <dependency>...])
# Leaves <option> on in the caller's scope when nothing is missing; else
# prints "<what>: off, missing ..." and turns it off there (the cache keeps
# the user's choice, so the part comes back once its dependencies are
# installed). Sets <option>_LEFT_OUT to why the part is not built, for the
# messages of a program that was built without it.
function(tervola_optional_part option what)
  cmake_parse_arguments(PARSE_ARGV 2 PART "" "" "MISSING")
  if(NOT ${option})
    set(${option}_LEFT_OUT "configured with -D${option}=OFF" PARENT_SCOPE)
    return()
  endif()
  if(PART_MISSING)
    list(JOIN PART_MISSING ", " missing)
    message(STATUS "${what}: off, missing ${missing}")
    set(${option} OFF PARENT_SCOPE)
    set(${option}_LEFT_OUT "built without ${missing}" PARENT_SCOPE)
  endif()
endfunction()

#   tervola_optional_package(<option> <what> <package> <how to get it>)
# A part whose one dependency find_package finds; its imported targets are
# there for the whole directory.
function(tervola_optional_package option what package how)
  if(NOT ${option})
    return()
  endif()
  find_package(${package} QUIET)
  set(missing)
  if(NOT ${package}_FOUND)
    set(missing "${how}")
  endif()
  tervola_optional_part(${option} "${what}" MISSING ${missing})
  set(${option} ${${option}} PARENT_SCOPE)
endfunction()
