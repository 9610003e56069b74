# Fails when the file FILE contains the text ABSENT anywhere.
file(STRINGS ${FILE} found REGEX ${ABSENT} LIMIT_COUNT 1)
if(found)
  message(FATAL_ERROR "${FILE} contains \"${ABSENT}\": ${found}")
endif()
message(STATUS "1 passed, 0 failed")
