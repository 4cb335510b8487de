# The self-updater and the update commands: pure parts, then the commands against a local update
# server with packages signed by the real minisign tool.
pkg_check_modules(UPDATER_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_program(TESSARINE_MINISIGN minisign REQUIRED)

add_executable(test_updater test_updater_logic.cpp test_updater_commands.cpp)
target_compile_definitions(test_updater PRIVATE
  UPDATER_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/updater")
target_include_directories(test_updater PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_updater PRIVATE tessarine_core PkgConfig::UPDATER_HTTPLIB GTest::gtest_main)
gtest_discover_tests(test_updater PROPERTIES TIMEOUT 60 LABELS threads DISCOVERY_TIMEOUT 30)
