# Cross-build for Windows with mingw-w64 (Debian's g++-mingw-w64 packages), for the
# architecture LW_WINDOWS_ARCH (i686 or x86_64) that the toolchain file sets.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${LW_WINDOWS_ARCH})
# The editors' build (LW_WINDOWS_EDITORS) stands on the C++ threads of the platform layer
# and the hosts (std::thread, std::mutex): Debian's compilers with the POSIX thread
# model (winpthread, linked statically) have them.
if(LW_WINDOWS_EDITORS)
  set(CMAKE_C_COMPILER ${LW_WINDOWS_ARCH}-w64-mingw32-gcc-posix)
  set(CMAKE_CXX_COMPILER ${LW_WINDOWS_ARCH}-w64-mingw32-g++-posix)
else()
  set(CMAKE_C_COMPILER ${LW_WINDOWS_ARCH}-w64-mingw32-gcc)
  set(CMAKE_CXX_COMPILER ${LW_WINDOWS_ARCH}-w64-mingw32-g++)
endif()
set(CMAKE_RC_COMPILER ${LW_WINDOWS_ARCH}-w64-mingw32-windres)
set(CMAKE_OBJCOPY ${LW_WINDOWS_ARCH}-w64-mingw32-objcopy)
set(CMAKE_FIND_ROOT_PATH /usr/${LW_WINDOWS_ARCH}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
