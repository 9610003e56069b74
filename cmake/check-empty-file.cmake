# Fails unless FILE exists and is empty, showing what it holds.
#   cmake -DFILE=<path> -P check-empty-file.cmake
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "${FILE} is missing")
endif()
file(READ "${FILE}" content)
if(NOT content STREQUAL "")
  message(FATAL_ERROR "${FILE}:\n${content}")
endif()
