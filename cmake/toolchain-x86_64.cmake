# The x86_64 Windows DLLs (see mingw.cmake).
set(LW_WINDOWS_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
