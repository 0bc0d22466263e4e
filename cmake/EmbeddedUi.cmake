# The front end: built with npm into ui/dist (when ORV_BUILD_UI is ON) and
# compressed into the shell (ORV_UI_TARGET) as a generated source by
# tools/embed_ui.cpp.
set(ORV_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(ORV_UI_DIST ${ORV_UI_DIR}/dist)
set(ORV_UI_CHANNEL ${ORV_UI_DIR}/src/lib/shell/channel.js)
set(ORV_UI_GENERATED ${CMAKE_BINARY_DIR}/generated/embedded_ui.cpp)

if(ORV_BUILD_UI)
  find_program(ORV_NPM npm REQUIRED)
  file(GLOB_RECURSE ORV_UI_SOURCES CONFIGURE_DEPENDS
    ${ORV_UI_DIR}/src/* ${ORV_UI_DIR}/public/*)
  list(FILTER ORV_UI_SOURCES EXCLUDE REGEX "\\.test\\.ts$")
  list(APPEND ORV_UI_SOURCES ${ORV_UI_DIR}/index.html ${ORV_UI_DIR}/preferences.html
    ${ORV_UI_DIR}/vite.config.ts ${ORV_UI_DIR}/svelte.config.js ${ORV_UI_DIR}/package.json
    ${ORV_UI_DIR}/tsconfig.json)
  set(ORV_UI_STAMP ${CMAKE_BINARY_DIR}/generated/ui-build.stamp)
  add_custom_command(OUTPUT ${ORV_UI_STAMP}
    COMMAND ${ORV_NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${ORV_UI_STAMP}
    WORKING_DIRECTORY ${ORV_UI_DIR}
    DEPENDS ${ORV_UI_SOURCES}
    COMMENT "Building the front end"
    VERBATIM)
  set(ORV_UI_INPUTS ${ORV_UI_STAMP})
else()
  # Embed ui/dist as it stands (or nothing when it is missing).
  file(GLOB_RECURSE ORV_UI_INPUTS CONFIGURE_DEPENDS ${ORV_UI_DIST}/*)
endif()

# The generator runs at build time only: no sanitizers, optimised.
add_executable(orv_embed_ui ${PROJECT_SOURCE_DIR}/tools/embed_ui.cpp)
target_compile_options(orv_embed_ui PRIVATE -O2 -fno-sanitize=all)
target_link_options(orv_embed_ui PRIVATE -fno-sanitize=all)
target_link_libraries(orv_embed_ui PRIVATE PkgConfig::ORV_PKG)

add_custom_command(OUTPUT ${ORV_UI_GENERATED}
  COMMAND orv_embed_ui ${ORV_UI_DIST} ${ORV_UI_CHANNEL} ${ORV_UI_GENERATED}
  DEPENDS orv_embed_ui ${ORV_UI_INPUTS} ${ORV_UI_CHANNEL}
  COMMENT "Embedding the front end"
  VERBATIM)
target_sources(${ORV_UI_TARGET} PRIVATE ${ORV_UI_GENERATED})
