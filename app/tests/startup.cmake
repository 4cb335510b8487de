# Start-up: the thread the manifest is built on.
add_executable(test_thread test_thread.cpp)
target_link_libraries(test_thread PRIVATE tessarine_platform GTest::gtest_main)
gtest_discover_tests(test_thread PROPERTIES TIMEOUT 60)
