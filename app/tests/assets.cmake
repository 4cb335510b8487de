# Asset table, perfect-hash placement, serving rules and icons. Built from the asset sources
# and the generated table alone, not the whole manifest library.
get_property(assets_cpp GLOBAL PROPERTY TESSARINE_EMBEDDED_ASSETS_CPP)
get_property(assets_configured GLOBAL PROPERTY TESSARINE_ASSETS_CONFIGURED_DIR)
set(assets_runtime
  ${PROJECT_SOURCE_DIR}/app/src/manifest/asset_table.cpp
  ${PROJECT_SOURCE_DIR}/app/src/manifest/serve_asset.cpp
  ${PROJECT_SOURCE_DIR}/app/src/manifest/window_icon.cpp)

foreach(t test_asset_table test_serve_asset test_window_icon)
  add_executable(${t} ${CMAKE_CURRENT_SOURCE_DIR}/${t}.cpp ${assets_runtime} ${assets_cpp})
  add_dependencies(${t} tessarine_embedded_assets)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${t} PRIVATE tessarine_embed tessarine_common PkgConfig::BROTLI
    GTest::gtest_main)
  target_compile_definitions(${t} PRIVATE
    TESSARINE_FRONTEND_DIR="${PROJECT_SOURCE_DIR}/src"
    TESSARINE_ASSETS_CONFIGURED_DIR="${assets_configured}"
    TESSARINE_ICONS_DIR="${PROJECT_SOURCE_DIR}/app/icons")
  # The perfect-hash cases take half a minute in the unoptimised sanitizer build of test.sh.
  gtest_discover_tests(${t} PROPERTIES TIMEOUT 180)
endforeach()
