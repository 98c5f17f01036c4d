# The Windows build (mingw-w64 cross-build, see scripts/windows.sh): the platform's
# Windows backend, the same plugin_api/, gl/ and effect sources, one DLL per deliverable
# in plugins/ (the rule: plugins/windows.cmake), and the test host lwhost.exe.
enable_language(RC)

option(LW_ENTRY_STDCALL "Export the entry points as __stdcall instead of the C default (cdecl)" OFF)

# GCC does not realign the stack for 32-byte vector spills on 64-bit Windows; the
# assembler's unaligned moves keep the AVX kernels safe there.
add_compile_options(-Wa,-muse-unaligned-vector-move)
# libgcc, libstdc++ and winpthread linked in: a DLL depends on system DLLs only.
add_link_options(-static -static-libgcc -static-libstdc++)

add_subdirectory(platform/windows)
add_subdirectory(plugin_api)
add_subdirectory(gl)
add_subdirectory(plugins)
add_subdirectory(host/windows)

# The editors' descriptions (Kdenlive, Shotcut, MLT) from the same rules as the Linux
# build's, for the zip and the installer of the frei0r DLLs (scripts/windows_editors.sh);
# made once, where the frei0r adapter's folder has not made them already.
get_property(editors_made GLOBAL PROPERTY LW_EDITORS_MADE)
if(NOT editors_made)
  add_subdirectory(adapters/frei0r/editors ${CMAKE_BINARY_DIR}/editors-rules)
endif()
