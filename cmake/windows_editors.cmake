# The editors' frei0r DLLs (scripts/windows.sh editors): the Linux build's layers for
# Windows, from the same sources and plug-in table rows as the Linux frei0r modules.
# The platform layer itself becomes lwplatform.dll (with its Windows backend files: WGL
# contexts on hidden windows, GDI text), the plug-ins DLLs on it, and each frei0r module
# lumaweave_<deliverable>.dll hosts its plug-in through the host core and the hosting
# layer, as on Linux. A module imports system DLLs only: it loads lwplatform.dll from
# beside the plug-ins by path before it calls it (host::LoadPlatformBeside), through a
# delay-import library, since the program that loads the module searches nothing beside
# the module for what it imports.
#
# The staged tree, build-windows/x86_64/frei0r-1/ (scripts/windows.sh copies it there),
# is what goes into the editors' lib/frei0r-1/: the frei0r DLLs at its top, the plug-ins
# and lwplatform.dll in lumaweave-fx/ (MLT loads every top-level DLL as a module and
# scans no subfolder).

# GCC does not realign the stack for 32-byte vector spills on 64-bit Windows; the
# assembler's unaligned moves keep the AVX kernels safe there.
add_compile_options(-Wa,-muse-unaligned-vector-move)
# libgcc, libstdc++ and winpthread linked in: a DLL depends on system DLLs only.
add_link_options(-static -static-libgcc -static-libstdc++)

add_subdirectory(platform)
# The hosts' delay-import library of lwplatform.dll, from the exports its link wrote.
set(LW_PLATFORM_DELAYLIB ${CMAKE_BINARY_DIR}/liblwplatform_delay.a)
add_custom_command(OUTPUT ${LW_PLATFORM_DELAYLIB}
  COMMAND ${LW_WINDOWS_ARCH}-w64-mingw32-dlltool --input-def ${LW_PLATFORM_DEF}
          --dllname lwplatform.dll --output-delaylib ${LW_PLATFORM_DELAYLIB}
  DEPENDS lwplatform VERBATIM)
add_custom_target(lwplatform_delaylib DEPENDS ${LW_PLATFORM_DELAYLIB})
add_library(lwplatform_delay STATIC IMPORTED GLOBAL)
set_target_properties(lwplatform_delay PROPERTIES IMPORTED_LOCATION ${LW_PLATFORM_DELAYLIB})
add_dependencies(lwplatform_delay lwplatform_delaylib)

add_subdirectory(plugin_api)
add_subdirectory(gl)
add_subdirectory(plugins)
add_subdirectory(host/core)
add_subdirectory(adapters/hosting)
add_subdirectory(adapters/frei0r)
# The tests' frei0r host, the same source as the Linux build's.
add_executable(frei0r_host tests/frei0r_host/frei0r_host.cpp)
target_include_directories(frei0r_host PRIVATE ${LW_FREI0R_INCLUDE_DIR})
set_target_properties(frei0r_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
