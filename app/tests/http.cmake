# The HTTP client layer: display forms, the query serializer, and the client against local servers.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_executable(test_http_client test_http_client.cpp test_http_status.cpp test_form_urlencode.cpp)
target_include_directories(test_http_client PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_http_client PRIVATE tessarine_platform PkgConfig::HTTPLIB
  GTest::gtest_main)
gtest_discover_tests(test_http_client PROPERTIES TIMEOUT 60 LABELS threads DISCOVERY_TIMEOUT 30)
