# The layers of src/: their table, read from the README's "Layers" block, and
# the check that every folder includes exactly the folders its line names:
# itself and its direct uses, each of them at least once.
# Used by src/CMakeLists.txt at configuration and by CheckLayers.cmake (the
# CTest test that repeats the check on the sources as they stand).

# Reads the block of lines "    NAME <- USED..." (lowest layer first) from the
# README. Sets ORV_LAYERS (in order), ORV_LAYER_USES_<name> (the folders named
# on its line) and ORV_LAYER_REACH_<name> (those and everything they reach).
function(orv_read_layers readme)
  file(STRINGS ${readme} lines REGEX "^    [a-z_]+ +<-")
  if(NOT lines)
    message(FATAL_ERROR "${readme} has no layer table (lines \"    NAME <- USED...\")")
  endif()
  set(layers "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^    ([a-z_]+) +<-(.*)$" _ "${line}")
    set(name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" used)
    if(used)
      string(REGEX REPLACE "[ \t]+" ";" used "${used}")
    endif()
    set(reach "")
    foreach(u IN LISTS used)
      if(NOT u IN_LIST layers)
        message(FATAL_ERROR "Layer table: ${name} uses ${u}, which is not a lower layer")
      endif()
      list(APPEND reach ${u} ${ORV_LAYER_REACH_${u}})
    endforeach()
    list(REMOVE_DUPLICATES reach)
    set(ORV_LAYER_USES_${name} "${used}")
    set(ORV_LAYER_REACH_${name} "${reach}")
    set(ORV_LAYER_USES_${name} "${used}" PARENT_SCOPE)
    set(ORV_LAYER_REACH_${name} "${reach}" PARENT_SCOPE)
    list(APPEND layers ${name})
  endforeach()
  set(ORV_LAYERS "${layers}" PARENT_SCOPE)
endfunction()

# Checks every source of src_dir/<layer>/ against the table read before: an
# include "X/..." whose X is a layer must name the layer itself or one on its
# line (a use reached only through another layer is not enough), and every
# layer on its line must be included somewhere. Every folder of src_dir must be
# in the table. Sets `out_var` to the list of violations (empty when the tree
# keeps the layers).
function(orv_check_layer_includes src_dir out_var)
  set(problems "")
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${src_dir} ${src_dir}/*)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${src_dir}/${entry} AND NOT entry IN_LIST ORV_LAYERS)
      list(APPEND problems "src/${entry} is not in the layer table")
    endif()
  endforeach()
  foreach(layer IN LISTS ORV_LAYERS)
    file(GLOB_RECURSE files RELATIVE ${src_dir}
      ${src_dir}/${layer}/*.h ${src_dir}/${layer}/*.hpp ${src_dir}/${layer}/*.cpp ${src_dir}/${layer}/*.c)
    set(allowed ${layer} ${ORV_LAYER_USES_${layer}})
    set(included "")
    foreach(file IN LISTS files)
      file(STRINGS ${src_dir}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
      foreach(inc IN LISTS includes)
        string(REGEX MATCH "\"(([a-z_]+)/[^\"]*)\"" _ "${inc}")
        set(target ${CMAKE_MATCH_2})
        list(APPEND included ${target})
        if(target IN_LIST ORV_LAYERS AND NOT target IN_LIST allowed)
          list(JOIN ORV_LAYER_USES_${layer} ", " uses)
          if(NOT uses)
            set(uses "nothing else")
          endif()
          list(APPEND problems "src/${file} includes ${CMAKE_MATCH_1}: ${layer} may use only ${uses}")
        endif()
      endforeach()
    endforeach()
    foreach(used IN LISTS ORV_LAYER_USES_${layer})
      if(NOT used IN_LIST included)
        list(APPEND problems "${layer} names ${used} in the layer table but includes nothing of it")
      endif()
    endforeach()
  endforeach()
  set(${out_var} "${problems}" PARENT_SCOPE)
endfunction()

# Checks that a file's namespace names its folder: every namespace a source of
# src_dir/<layer>/ opens is orvane::<layer> or one inside it. A block that only
# declares another layer's types ahead ("namespace orvane::search { struct
# LastSearch; }") is a use, not the file's namespace. Sets `out_var` to the list
# of violations.
function(orv_check_layer_namespaces src_dir out_var)
  set(problems "")
  foreach(layer IN LISTS ORV_LAYERS)
    file(GLOB_RECURSE files RELATIVE ${src_dir}
      ${src_dir}/${layer}/*.h ${src_dir}/${layer}/*.hpp ${src_dir}/${layer}/*.cpp ${src_dir}/${layer}/*.c)
    foreach(file IN LISTS files)
      file(READ ${src_dir}/${file} text)
      string(REGEX REPLACE
        "namespace orvane[a-z_:]* {\n((struct|class|enum class|enum) [A-Za-z_0-9]+[^;{}\n]*;\n)+}" ""
        text "${text}")
      string(REGEX MATCHALL "namespace orvane[a-z_:]* {" opened "${text}")
      foreach(open IN LISTS opened)
        string(REGEX REPLACE "^namespace (orvane[a-z_:]*) {$" "\\1" name "${open}")
        if(NOT name STREQUAL "orvane::${layer}" AND NOT name MATCHES "^orvane::${layer}::")
          list(APPEND problems "src/${file} opens namespace ${name}: the files of ${layer} belong in orvane::${layer}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES problems)
  set(${out_var} "${problems}" PARENT_SCOPE)
endfunction()

# Fails with one line per violation.
function(orv_require_layers readme src_dir)
  orv_read_layers(${readme})
  orv_check_layer_includes(${src_dir} problems)
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "The sources break the layer table of ${readme}:\n  ${text}")
  endif()
  foreach(layer IN LISTS ORV_LAYERS)
    set(ORV_LAYER_USES_${layer} "${ORV_LAYER_USES_${layer}}" PARENT_SCOPE)
    set(ORV_LAYER_REACH_${layer} "${ORV_LAYER_REACH_${layer}}" PARENT_SCOPE)
  endforeach()
  set(ORV_LAYERS "${ORV_LAYERS}" PARENT_SCOPE)
endfunction()
