# The asset embedder: front-end folder -> Brotli-compressed perfect-hash table (C++ source).
# tessarine_embed holds the placement and hashing so the tests can call them directly; the
# lookup's hash (phf.cpp) is compiled in so placement and lookup cannot disagree.
add_library(tessarine_embed STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/embed_phf.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/embed_policy_hash.cpp
  ${PROJECT_SOURCE_DIR}/app/src/manifest/phf.cpp)
target_include_directories(tessarine_embed PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/app/src)
target_link_libraries(tessarine_embed PUBLIC PkgConfig::SODIUM)

add_executable(tessarine_embed_assets ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.cpp)
target_link_libraries(tessarine_embed_assets PRIVATE tessarine_embed PkgConfig::BROTLI)
