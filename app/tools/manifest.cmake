# The manifest code generator, a host tool run while the application is built.
add_executable(tessarine_gen_manifest
  ${CMAKE_CURRENT_LIST_DIR}/gen_manifest.cpp
  ${PROJECT_SOURCE_DIR}/app/src/manifest/semver.cpp
  ${PROJECT_SOURCE_DIR}/app/src/manifest/glob.cpp)
target_include_directories(tessarine_gen_manifest PRIVATE ${PROJECT_SOURCE_DIR}/app/src)
target_link_libraries(tessarine_gen_manifest PRIVATE tessarine_common nlohmann_json::nlohmann_json)
