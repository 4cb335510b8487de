# get_asset("/index.html") and build_app_manifest: a build target only, never a test.
add_executable(asset_bench ${CMAKE_CURRENT_SOURCE_DIR}/asset_bench.cpp)
target_link_libraries(asset_bench PRIVATE tessarine_manifest benchmark::benchmark)
