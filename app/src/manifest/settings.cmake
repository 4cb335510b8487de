# build_app_manifest is generated from the configuration: app/app.json, the capabilities and the
# shell's permission catalogue data, with the updater's build settings filled in.
set(tessarine_manifest_cpp ${CMAKE_CURRENT_BINARY_DIR}/build_app_manifest.cpp)
file(GLOB tessarine_capability_files CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/app/capabilities/*.json)
list(SORT tessarine_capability_files)
# Written only when a value changes, so that a changed setting regenerates the code.
set(tessarine_manifest_settings ${CMAKE_CURRENT_BINARY_DIR}/manifest_build_settings.txt)
file(CONFIGURE OUTPUT ${tessarine_manifest_settings}
  CONTENT "${TESSARINE_UPDATE_HOST}\n${TESSARINE_UPDATER_PUBKEY}\n${PROJECT_VERSION}\n")
add_custom_command(
  OUTPUT ${tessarine_manifest_cpp}
  COMMAND tessarine_gen_manifest
    --app ${PROJECT_SOURCE_DIR}/app/app.json
    --permissions ${PROJECT_SOURCE_DIR}/app/src/shell/permissions.json
    --update-host ${TESSARINE_UPDATE_HOST}
    --pubkey ${TESSARINE_UPDATER_PUBKEY}
    --version ${PROJECT_VERSION}
    --out ${tessarine_manifest_cpp}
    ${tessarine_capability_files}
  DEPENDS tessarine_gen_manifest
    ${PROJECT_SOURCE_DIR}/app/app.json
    ${PROJECT_SOURCE_DIR}/app/src/shell/permissions.json
    ${tessarine_capability_files}
    ${tessarine_manifest_settings}
  COMMENT "Generating the application manifest code"
  VERBATIM)
list(APPEND TESSARINE_MANIFEST_GENERATED ${tessarine_manifest_cpp})
