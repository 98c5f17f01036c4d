# The i686 Windows DLLs (see mingw.cmake).
set(LW_WINDOWS_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
