# How optimised the project is built.
#
# A build that names no build type is a Release build (-O3), not CMake's
# unoptimised default: a user who runs `cmake -S . -B build` gets the fast
# library.
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING
    "Build type: Release (the default), RelWithDebInfo, Debug, MinSizeRel" FORCE)
endif()

# tervola_hot_code(TARGETS <targets>... SOURCES <files>...)
# The code that runs for every scan (the virtual amplifier's synthesis, the
# read path, the file writer's conversion) at -O3 in every build type but
# Debug, so that a RelWithDebInfo or MinSizeRel build runs it as fast as a
# Release build; Debug stays debuggable. (The presets that users' builds
# come from, and so the Debian package, the SDK and the DLLs, are Release.)
function(tervola_hot_code)
  cmake_parse_arguments(PARSE_ARGV 0 HOT "" "" "TARGETS;SOURCES")
  set(full $<$<NOT:$<CONFIG:Debug>>:-O3>)
  foreach(target IN LISTS HOT_TARGETS)
    target_compile_options(${target} PRIVATE ${full})
  endforeach()
  if(HOT_SOURCES)
    set_property(SOURCE ${HOT_SOURCES} APPEND PROPERTY COMPILE_OPTIONS ${full})
  endif()
endfunction()
