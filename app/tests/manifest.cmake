# The compiled-in manifest: semantic versions, settings, catalogue and grants, glob matcher,
# access authority, and the generator's checks of the configuration.
add_executable(test_manifest
  ${CMAKE_CURRENT_LIST_DIR}/test_semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_app_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_permission_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_glob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_authority.cpp)
target_link_libraries(test_manifest PRIVATE tessarine_manifest GTest::gtest_main)
target_compile_definitions(test_manifest PRIVATE
  TESSARINE_GEN_MANIFEST="$<TARGET_FILE:tessarine_gen_manifest>"
  TESSARINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TEST_UPDATE_HOST="${TESSARINE_UPDATE_HOST}"
  TEST_UPDATER_PUBKEY="${TESSARINE_UPDATER_PUBKEY}")
add_dependencies(test_manifest tessarine_gen_manifest)
gtest_discover_tests(test_manifest TEST_PREFIX "manifest." PROPERTIES TIMEOUT 60)
