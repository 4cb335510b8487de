# The embedded asset table, generated from the front-end folder src/ at build time.
# Pages get the build settings filled in first (@VAR@ only, so the script's own ${...} stays).
set(TESSARINE_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/src)
set(assets_configured_dir ${CMAKE_CURRENT_BINARY_DIR}/frontend-configured)
set(assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)

file(GLOB_RECURSE assets_files CONFIGURE_DEPENDS LIST_DIRECTORIES false
  ${TESSARINE_FRONTEND_DIR}/*)
set(assets_inputs ${assets_files})
foreach(f ${assets_files})
  if(f MATCHES "\\.html$")
    file(RELATIVE_PATH rel ${TESSARINE_FRONTEND_DIR} ${f})
    configure_file(${f} ${assets_configured_dir}/${rel} @ONLY)
    list(APPEND assets_inputs ${assets_configured_dir}/${rel})
  endif()
endforeach()

add_custom_command(OUTPUT ${assets_cpp}
  COMMAND tessarine_embed_assets --src ${TESSARINE_FRONTEND_DIR}
          --configured ${assets_configured_dir} --out ${assets_cpp}
  DEPENDS tessarine_embed_assets ${assets_inputs}
  COMMENT "Embedding the front-end folder"
  VERBATIM)
# Other directories (tests, benchmarks) build from the same generated file.
add_custom_target(tessarine_embedded_assets DEPENDS ${assets_cpp})
set_property(GLOBAL PROPERTY TESSARINE_EMBEDDED_ASSETS_CPP ${assets_cpp})
set_property(GLOBAL PROPERTY TESSARINE_ASSETS_CONFIGURED_DIR ${assets_configured_dir})
list(APPEND TESSARINE_MANIFEST_GENERATED ${assets_cpp})
