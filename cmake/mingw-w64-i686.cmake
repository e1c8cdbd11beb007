# Cross-compiles the 32-bit Windows console program with Debian's mingw-w64
# i686 toolchain (package g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(RIVO_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${RIVO_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${RIVO_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${RIVO_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${RIVO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CMakeLists.txt adds what the program needs on this target: SSE2 double
# arithmetic and a static link of the compiler's runtime.
