# Game folder: paths, registry (Wine prefix), process check, folder dialog and the commands.
add_executable(test_paths test_paths.cpp)
target_link_libraries(test_paths PRIVATE tessarine_platform GTest::gtest_main)
gtest_discover_tests(test_paths PROPERTIES TIMEOUT 60)
