# Cross build for 32-bit Windows (MinGW-w64 for i686).
#
# Floating point in SSE2 registers, not on the x87 stack: every processor
# that runs a supported Windows has SSE2, and the scan conversion and the
# procedures' arithmetic take half the time. Callers built by other
# compilers may keep the stack only 4-byte aligned, so every function that
# needs more realigns it on entry.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TERVOLA_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
