# Game folder: paths, registry (Wine prefix), process check, folder dialog and the commands.
add_executable(test_paths test_paths.cpp)
target_link_libraries(test_paths PRIVATE tessarine_platform GTest::gtest_main)
gtest_discover_tests(test_paths PROPERTIES TIMEOUT 60)

# The registry reader and the Wine path lookup alone, built in directly. The sanitizer build (TESSARINE_SANITIZE) is
# where its cases also catch reads out of bounds; malformed files are the wine_registry fuzz target's.
add_executable(test_registry test_registry.cpp
  ${PROJECT_SOURCE_DIR}/app/src/platform/posix/registry_wine.cpp
  ${PROJECT_SOURCE_DIR}/app/src/platform/posix/wine_path.cpp
  ${PROJECT_SOURCE_DIR}/app/src/platform/registry_text.cpp
  ${PROJECT_SOURCE_DIR}/app/src/platform/posix/paths.cpp
  ${PROJECT_SOURCE_DIR}/app/src/platform/posix/system_error.cpp
  ${PROJECT_SOURCE_DIR}/app/src/common/utf8.cpp)
target_include_directories(test_registry PRIVATE ${PROJECT_SOURCE_DIR}/app/src
  ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_registry PRIVATE
  TESSARINE_WINE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/wine")
target_link_libraries(test_registry PRIVATE PkgConfig::GTK3 GTest::gtest_main)
gtest_discover_tests(test_registry PROPERTIES TIMEOUT 120)

# The command bodies are built in directly, so these tests need only the platform layer.
add_executable(test_detect_wow test_detect_wow.cpp
  ${PROJECT_SOURCE_DIR}/app/src/lib/detect_wow.cpp
  ${PROJECT_SOURCE_DIR}/app/src/lib/validate_path.cpp)
target_include_directories(test_detect_wow PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_detect_wow PRIVATE tessarine_platform GTest::gtest_main)
gtest_discover_tests(test_detect_wow PROPERTIES TIMEOUT 60)

# Starts processes named Wow.exe: any other test that does so takes the same lock.
add_executable(test_wow_running test_wow_running.cpp
  ${PROJECT_SOURCE_DIR}/app/src/lib/wow_running.cpp)
target_link_libraries(test_wow_running PRIVATE tessarine_platform GTest::gtest_main)
gtest_discover_tests(test_wow_running PROPERTIES TIMEOUT 60 RESOURCE_LOCK wow_process)

# A real GTK main loop on a private display of its own.
add_executable(test_pick_folder test_pick_folder.cpp
  ${PROJECT_SOURCE_DIR}/app/src/lib/pick_folder.cpp)
target_link_libraries(test_pick_folder PRIVATE tessarine_platform PkgConfig::GTK3 GTest::gtest)
add_test(NAME test_pick_folder
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:test_pick_folder>)
set_tests_properties(test_pick_folder PROPERTIES TIMEOUT 180 LABELS window)
