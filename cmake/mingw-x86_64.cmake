# Cross build for 64-bit Windows (MinGW-w64 for x86_64).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TERVOLA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
