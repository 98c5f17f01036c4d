# The Linux rule for a plug-in: one MODULE library per deliverable, named
# <deliverable>.so, exporting exactly the seventeen entry points. Everything else is
# linked in statically with hidden visibility, so each loaded plug-in keeps its own
# globals.
function(lw_add_plugin deliverable)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${deliverable} MODULE ${LW_PLUGIN_SOURCE_${deliverable}} ${ARG_SOURCES})
  target_include_directories(${deliverable} PRIVATE ${PROJECT_SOURCE_DIR})
  # The whole archive: the entry points are referenced by no one inside the library.
  target_link_libraries(${deliverable} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,lwplugin_api>"
                        ${ARG_LIBRARIES})
  target_link_options(${deliverable} PRIVATE -Wl,--version-script=${LW_EXPORTS_MAP})
  # Every symbol resolved at link time, except in sanitizer builds, where the
  # sanitizer runtime comes with the executable that loads the plug-in.
  if(NOT LW_SANITIZE)
    target_link_options(${deliverable} PRIVATE -Wl,--no-undefined -Wl,-z,defs)
  endif()
  set_target_properties(${deliverable} PROPERTIES
    PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${LW_PLUGIN_DIR}
    LINK_DEPENDS ${LW_EXPORTS_MAP})
  lw_install(${deliverable} DESTINATION ${LW_INSTALL_PLUGINDIR})
  set_property(GLOBAL APPEND PROPERTY LW_PLUGINS ${deliverable})
endfunction()
