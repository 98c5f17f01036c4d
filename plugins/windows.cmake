# The Windows rule for a plug-in (mingw-w64 cross-build, see cmake/windows.cmake): one
# DLL per deliverable, <deliverable>.dll, exporting exactly the seventeen entry points
# through the .def file, with its thumbnail as RT_BITMAP "BITMAP_THUMBNAIL", language
# 1041.
set(LW_EXPORTS_DEF ${PROJECT_SOURCE_DIR}/plugin_api/exports.def)

function(lw_add_plugin deliverable)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  set(source ${LW_PLUGIN_SOURCE_${deliverable}})

  # The thumbnail's bytes, from the plug-in's own LW_DEFINE_PLUGIN row.
  add_library(${deliverable}_thumbnail OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/thumbnail_resource.cpp)
  target_include_directories(${deliverable}_thumbnail PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${deliverable}_thumbnail PRIVATE LW_PLUGIN_SOURCE="${source}")
  target_link_libraries(${deliverable}_thumbnail PRIVATE lwplugin_api ${ARG_LIBRARIES})
  set(bitmap ${CMAKE_CURRENT_BINARY_DIR}/${deliverable}_thumbnail.bin)
  add_custom_command(OUTPUT ${bitmap}
    COMMAND ${CMAKE_OBJCOPY} -O binary --only-section=.lwthumb
            $<TARGET_OBJECTS:${deliverable}_thumbnail> ${bitmap}
    DEPENDS ${deliverable}_thumbnail $<TARGET_OBJECTS:${deliverable}_thumbnail>
    COMMAND_EXPAND_LISTS VERBATIM)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${deliverable}.rc)
  file(WRITE ${rc} "LANGUAGE 0x11, 0x01\nBITMAP_THUMBNAIL 2 \"${bitmap}\"\n")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${bitmap})

  add_library(${deliverable} MODULE ${source} ${ARG_SOURCES} ${LW_EXPORTS_DEF} ${rc})
  target_include_directories(${deliverable} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${deliverable} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,lwplugin_api>"
                        ${ARG_LIBRARIES} lwplatform)
  # With __stdcall the compiled names carry @n; the .def's plain names bind to them.
  target_link_options(${deliverable} PRIVATE -Wl,--no-undefined -Wl,--enable-stdcall-fixup)
  set_target_properties(${deliverable} PROPERTIES
    PREFIX "" SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${LW_PLUGIN_DIR})
  set_property(GLOBAL APPEND PROPERTY LW_PLUGINS ${deliverable})
endfunction()
