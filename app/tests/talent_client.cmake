# talent_status and refresh_spec against a recording server on 127.0.0.1.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_executable(test_talent_client test_talent_client.cpp
  ${PROJECT_SOURCE_DIR}/app/src/lib/talent_client.cpp)
target_include_directories(test_talent_client PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_talent_client PRIVATE tessarine_platform PkgConfig::HTTPLIB
  GTest::gtest_main)
gtest_discover_tests(test_talent_client PROPERTIES TIMEOUT 60 LABELS threads DISCOVERY_TIMEOUT 30)
