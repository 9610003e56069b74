# Cross build for Windows with Debian's MinGW-w64 toolchain; included by
# the toolchain file of each architecture after it has set
# TERVOLA_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR.
#
# The posix thread model is chosen because the library's C++ runtime needs
# std::mutex, which the win32 thread model of GCC 12 does not provide. The
# runtimes (libgcc, libstdc++, winpthread) are linked statically, so that
# TERVOLA.DLL and the test programs import only DLLs that Windows ships.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TERVOLA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TERVOLA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TERVOLA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TERVOLA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
