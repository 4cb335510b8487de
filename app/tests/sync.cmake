# sync against a game-folder fixture, local files and local servers. The module is compiled in
# directly so the test does not wait on the rest of the core.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_executable(test_sync test_sync.cpp ${PROJECT_SOURCE_DIR}/app/src/lib/sync.cpp)
target_include_directories(test_sync PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_sync PRIVATE TESSARINE_VERSION="${PROJECT_VERSION}")
target_link_libraries(test_sync PRIVATE tessarine_platform PkgConfig::HTTPLIB GTest::gtest_main)
gtest_discover_tests(test_sync PROPERTIES TIMEOUT 60 LABELS threads DISCOVERY_TIMEOUT 30)
