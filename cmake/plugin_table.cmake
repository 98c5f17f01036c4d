# Reads plugins/plugins.table, the one list of the plug-ins, for the whole build:
#   LW_PLUGIN_TABLE                 the deliverables, in the table's order
#   LW_PLUGIN_<deliverable>_<FIELD> NAME, KIND, FAMILY, PLAY, SOURCES (a list of paths
#                                   under effects/), HOOKS, LABEL, WORK_SURFACE (yes, no),
#                                   RENDERER (a GL row's settings, - for a pixel row),
#                                   TITLE, WHAT, UP, DOWN, PLAY_TEXT
#   LW_PLUGIN_SOURCE_<deliverable>  the plug-in's own source, made here (LW_DEFINE_PLUGIN
#                                   with the row's hooks and thumbnail label)
# and writes, under LW_GENERATED_INCLUDE_DIR:
#   lw/plugin/plugin_table.inc   the identity rows, which plugin_api's identity.h includes
#   lw/plugin/effect_hooks.inc   each row's hooks declared, and the row they belong to
#                                (lw/plugin/effect_hooks.h)
#   lw/gl/renderer_settings.inc  the GL rows' renderer settings (lw/gl/renderer.h)
# A row whose effect sources or hooks are missing, and an effect source or hooks that no
# row names, stop the configuration with a message naming both.
set(LW_PLUGIN_TABLE_FILE ${PROJECT_SOURCE_DIR}/plugins/plugins.table)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LW_PLUGIN_TABLE_FILE})
set(LW_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated/include)
set(LW_GENERATED_PLUGIN_DIR ${CMAKE_BINARY_DIR}/generated/plugins)

set(table "plugins/plugins.table")
set(LW_PLUGIN_TABLE)
set(fields NAME KIND FAMILY PLAY SOURCES HOOKS LABEL WORK_SURFACE RENDERER TITLE WHAT UP DOWN
           PLAY_TEXT)
list(LENGTH fields field_count)
math(EXPR field_count "${field_count} + 1")
set(identity_rows "")
set(hooks_declarations "")
set(hooks_rows "")
set(renderer_rows "")
set(all_hooks)
set(all_sources)
set(row 0)

# "eye=0,0,448 fovy=30 far=1000 filter=nearest blend key small sphere" as a
# RendererSettings initialiser (gl/include/lw/gl/renderer.h); the flags absent are false.
function(lw_renderer_row deliverable text out)
  set(eye "")
  set(fovy "")
  set(far "")
  set(filter "")
  foreach(flag IN ITEMS blend key small sphere)
    set(${flag} false)
  endforeach()
  separate_arguments(tokens UNIX_COMMAND "${text}")
  foreach(token IN LISTS tokens)
    if(token MATCHES "^eye=(-?[0-9.]+),(-?[0-9.]+),(-?[0-9.]+)$")
      set(eye "{${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}}")
    elseif(token MATCHES "^(fovy|far)=([0-9.]+)$")
      set(${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    elseif(token MATCHES "^filter=(nearest|linear)$")
      string(TOUPPER "GL_${CMAKE_MATCH_1}" filter)
    elseif(token MATCHES "^(blend|key|small|sphere)$")
      set(${token} true)
    else()
      message(FATAL_ERROR "${table}: ${deliverable}: unknown renderer setting '${token}'")
    endif()
  endforeach()
  if(eye STREQUAL "" OR fovy STREQUAL "" OR far STREQUAL "" OR filter STREQUAL "")
    message(FATAL_ERROR "${table}: ${deliverable}: a GL row's renderer settings need eye=x,y,z, "
                        "fovy=, far= and filter=nearest|linear, not '${text}'")
  endif()
  set(${out} "    {\"${deliverable}\", ${eye}, ${fovy}, ${far}, ${blend}, ${key}, ${filter}, ${small}, ${sphere}},\n"
      PARENT_SCOPE)
endfunction()

# Appends a row's `value` to the list `list_var`: it must match `pattern` (`what` says
# what that is) and be no other row's.
macro(lw_take_unique list_var value pattern what)
  if(NOT "${value}" MATCHES "${pattern}")
    message(FATAL_ERROR "${table}: '${value}' is not ${what}: ${line}")
  endif()
  if("${value}" IN_LIST ${list_var})
    message(FATAL_ERROR "${table}: ${value} is in two rows")
  endif()
  list(APPEND ${list_var} "${value}")
endmacro()

file(STRINGS ${LW_PLUGIN_TABLE_FILE} lines REGEX "^[^#]")
foreach(line IN LISTS lines)
  string(REPLACE "|" ";" values "${line}")
  list(LENGTH values count)
  if(NOT count EQUAL field_count)
    message(FATAL_ERROR "${table}: a row of ${field_count} fields wanted, not ${count}: ${line}")
  endif()
  list(POP_FRONT values deliverable)
  lw_take_unique(LW_PLUGIN_TABLE "${deliverable}" "^[a-z][a-z0-9_]*$"
                 "a deliverable's name (a-z, 0-9, _)")
  foreach(field value IN ZIP_LISTS fields values)
    set(LW_PLUGIN_${deliverable}_${field} "${value}")
  endforeach()
  separate_arguments(LW_PLUGIN_${deliverable}_SOURCES UNIX_COMMAND
                     "${LW_PLUGIN_${deliverable}_SOURCES}")
  set(kind ${LW_PLUGIN_${deliverable}_KIND})
  set(family ${LW_PLUGIN_${deliverable}_FAMILY})
  set(hooks ${LW_PLUGIN_${deliverable}_HOOKS})
  set(label ${LW_PLUGIN_${deliverable}_LABEL})
  set(work ${LW_PLUGIN_${deliverable}_WORK_SURFACE})
  if(NOT kind MATCHES "^(effect|composition)$" OR NOT family MATCHES "^(gl|pixel)$")
    message(FATAL_ERROR "${table}: ${deliverable}: unknown kind or family")
  endif()
  if(NOT work MATCHES "^(yes|no)$")
    message(FATAL_ERROR "${table}: ${deliverable}: keeps a WorkSurface: yes or no, not '${work}'")
  endif()
  if(NOT label MATCHES "^[A-Z0-9 -]+$")
    message(FATAL_ERROR "${table}: ${deliverable}: a thumbnail label is capitals, digits, "
                        "spaces and -, not '${label}'")
  endif()

  # The hooks: a name in lw::effects, defined by one of the row's effect sources.
  lw_take_unique(all_hooks "${hooks}" "^k[A-Za-z0-9]+Hooks$" "a name of hooks (k<Name>Hooks)")
  set(defined FALSE)
  foreach(source IN LISTS LW_PLUGIN_${deliverable}_SOURCES)
    set(path ${PROJECT_SOURCE_DIR}/effects/${source})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${table}: ${deliverable} names the effect source effects/${source}, "
                          "which is not there")
    endif()
    list(APPEND all_sources ${source})
    file(STRINGS ${path} definition REGEX "PluginHooks ${hooks} *[={]")
    if(definition)
      set(defined TRUE)
    endif()
  endforeach()
  if(NOT defined)
    list(JOIN LW_PLUGIN_${deliverable}_SOURCES ", effects/" sources)
    message(FATAL_ERROR "${table}: ${deliverable}'s hooks ${hooks} are defined in none of its "
                        "effect sources (effects/${sources}): `const plugin::PluginHooks "
                        "${hooks} = ...` in lw::effects")
  endif()

  # The renderer's settings: every GL row has them, and keeps a WorkSurface (the frame
  # path draws into it); a pixel row has none.
  set(renderer "${LW_PLUGIN_${deliverable}_RENDERER}")
  if(family STREQUAL "gl")
    if(NOT work STREQUAL "yes")
      message(FATAL_ERROR "${table}: ${deliverable}: a GL plug-in keeps a WorkSurface (yes)")
    endif()
    lw_renderer_row(${deliverable} "${renderer}" renderer_row)
    string(APPEND renderer_rows "${renderer_row}")
  elseif(NOT renderer STREQUAL "-")
    message(FATAL_ERROR "${table}: ${deliverable}: a pixel row has no renderer settings (-)")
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
  if(work STREQUAL "yes")
    set(work true)
  else()
    set(work false)
  endif()
  # Up and down change the picture unless the row says both are not used.
  if(LW_PLUGIN_${deliverable}_UP STREQUAL "Not used." AND
     LW_PLUGIN_${deliverable}_DOWN STREQUAL "Not used.")
    set(keys false)
  else()
    set(keys true)
  endif()
  string(APPEND identity_rows
    "    {\"${deliverable}\", \"${LW_PLUGIN_${deliverable}_NAME}\", ${type}, ${family}, "
    "${LW_PLUGIN_${deliverable}_PLAY}, ${work}, ${keys}},\n")
  string(APPEND hooks_declarations
    "extern const plugin::PluginHooks ${hooks};  // ${deliverable}\n")
  string(APPEND hooks_rows "template <>\ninline constexpr int kHooksRow<effects::${hooks}> = ${row};\n")

  set(LW_PLUGIN_SOURCE_${deliverable} ${LW_GENERATED_PLUGIN_DIR}/${deliverable}.cpp)
  file(CONFIGURE OUTPUT ${LW_PLUGIN_SOURCE_${deliverable}} CONTENT
"// Made by the build from the row of ${deliverable} in plugins/plugins.table.
#include \"lw/plugin/definition.h\"

LW_DEFINE_PLUGIN(\"${deliverable}\", lw::effects::${hooks}, \"${label}\");
" @ONLY)
  math(EXPR row "${row} + 1")
endforeach()

# Every effect source is some row's, and so are the hooks each defines: a source that no
# row names would be built into nothing.
file(GLOB_RECURSE effect_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/effects
     ${PROJECT_SOURCE_DIR}/effects/*.cpp)
foreach(source IN LISTS effect_sources)
  file(STRINGS ${PROJECT_SOURCE_DIR}/effects/${source} definitions
       REGEX "PluginHooks k[A-Za-z0-9]+Hooks *[={]")
  set(defined_hooks)
  foreach(definition IN LISTS definitions)
    string(REGEX MATCH "k[A-Za-z0-9]+Hooks" hooks "${definition}")
    list(APPEND defined_hooks ${hooks})
  endforeach()
  if(NOT source IN_LIST all_sources)
    list(JOIN defined_hooks ", " defined_hooks)
    message(FATAL_ERROR "effects/${source} (hooks: ${defined_hooks}) is the effect source of "
                        "no row of ${table}: add its row")
  endif()
  foreach(hooks IN LISTS defined_hooks)
    if(NOT hooks IN_LIST all_hooks)
      message(FATAL_ERROR "effects/${source} defines ${hooks}, which no row of ${table} names: "
                          "add its row")
    endif()
  endforeach()
endforeach()

# Written only when they change, so an edit of the editors' texts rebuilds nothing.
set(made "// Made by the build from plugins/plugins.table: edit that file, not this one.\n")
file(CONFIGURE OUTPUT ${LW_GENERATED_INCLUDE_DIR}/lw/plugin/plugin_table.inc
     CONTENT "${made}${identity_rows}" @ONLY)
file(CONFIGURE OUTPUT ${LW_GENERATED_INCLUDE_DIR}/lw/plugin/effect_hooks.inc
     CONTENT "${made}namespace lw::effects {\n${hooks_declarations}}\n\nnamespace lw::plugin {\n${hooks_rows}}\n"
     @ONLY)
file(CONFIGURE OUTPUT ${LW_GENERATED_INCLUDE_DIR}/lw/gl/renderer_settings.inc
     CONTENT "${made}${renderer_rows}" @ONLY)
