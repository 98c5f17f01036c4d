# Reads plugins/plugins.table, the one list of the plug-ins, for the whole build:
#   LW_PLUGIN_TABLE                 the deliverables, in the table's order
#   LW_PLUGIN_<deliverable>_<FIELD> NAME, KIND, FAMILY, PLAY, SOURCES (a list of paths
#                                   under effects/), TITLE, WHAT, UP, DOWN, PLAY_TEXT
# and writes the plug-ins' identity rows as C++ (lw/plugin/plugin_table.inc under
# LW_GENERATED_INCLUDE_DIR), which plugin_api's identity.h includes.
set(LW_PLUGIN_TABLE_FILE ${PROJECT_SOURCE_DIR}/plugins/plugins.table)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LW_PLUGIN_TABLE_FILE})
set(LW_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated/include)

set(LW_PLUGIN_TABLE)
set(fields NAME KIND FAMILY PLAY SOURCES TITLE WHAT UP DOWN PLAY_TEXT)
set(identity_rows "")
file(STRINGS ${LW_PLUGIN_TABLE_FILE} lines REGEX "^[^#]")
foreach(line IN LISTS lines)
  string(REPLACE "|" ";" values "${line}")
  list(LENGTH values count)
  if(NOT count EQUAL 11)
    message(FATAL_ERROR "plugins/plugins.table: a row of 11 fields wanted, not ${count}: ${line}")
  endif()
  list(POP_FRONT values deliverable)
  if(deliverable IN_LIST LW_PLUGIN_TABLE)
    message(FATAL_ERROR "plugins/plugins.table: ${deliverable} has two rows")
  endif()
  list(APPEND LW_PLUGIN_TABLE ${deliverable})
  foreach(field value IN ZIP_LISTS fields values)
    set(LW_PLUGIN_${deliverable}_${field} "${value}")
  endforeach()
  separate_arguments(LW_PLUGIN_${deliverable}_SOURCES UNIX_COMMAND
                     "${LW_PLUGIN_${deliverable}_SOURCES}")
  set(kind ${LW_PLUGIN_${deliverable}_KIND})
  set(family ${LW_PLUGIN_${deliverable}_FAMILY})
  if(NOT kind MATCHES "^(effect|composition)$" OR NOT family MATCHES "^(gl|pixel)$")
    message(FATAL_ERROR "plugins/plugins.table: ${deliverable}: unknown kind or family")
  endif()
  string(SUBSTRING ${kind} 0 1 k)
  string(TOUPPER ${k} k)
  string(SUBSTRING ${kind} 1 -1 rest)
  set(type "PluginType::${k}${rest}")
  if(family STREQUAL "gl")
    set(family "Family::Gl")
  else()
    set(family "Family::Pixel")
  endif()
  string(APPEND identity_rows
    "    {\"${deliverable}\", \"${LW_PLUGIN_${deliverable}_NAME}\", ${type}, ${family}, "
    "${LW_PLUGIN_${deliverable}_PLAY}},\n")
endforeach()

# Written only when it changes, so an edit of the editors' texts rebuilds nothing.
file(CONFIGURE OUTPUT ${LW_GENERATED_INCLUDE_DIR}/lw/plugin/plugin_table.inc
     CONTENT "// Made by the build from plugins/plugins.table: edit that file, not this one.\n${identity_rows}"
     @ONLY)
