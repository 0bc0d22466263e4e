# cmake -DORV_README=README.md -DORV_SRC=src -P cmake/CheckLayers.cmake
# Fails when a folder of src includes a header of a folder above it, or when a
# file's namespace does not name its folder (orvane::<folder>).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)
if(NOT ORV_README OR NOT ORV_SRC)
  message(FATAL_ERROR "usage: cmake -DORV_README=FILE -DORV_SRC=DIR -P CheckLayers.cmake")
endif()
get_filename_component(ORV_README ${ORV_README} ABSOLUTE)
get_filename_component(ORV_SRC ${ORV_SRC} ABSOLUTE)
orv_require_layers(${ORV_README} ${ORV_SRC})
orv_check_layer_namespaces(${ORV_SRC} problems)
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "The sources break the namespace rule, a file's namespace names its folder:\n  ${text}")
endif()
list(LENGTH ORV_LAYERS count)
message(STATUS "${count} layers, every include downward, every namespace named after its folder")
