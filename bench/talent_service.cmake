# latest.lua from the talent service against nginx serving the same bytes, under wrk: a build
# target only, never a test. Run build/bench/talent_service_bench [rounds] [seconds].
add_executable(talent_service_bench ${CMAKE_CURRENT_SOURCE_DIR}/talent_service_bench.cpp)
target_compile_definitions(talent_service_bench PRIVATE
  TALENT_SERVICE_EXE="$<TARGET_FILE:talent-service>")
target_include_directories(talent_service_bench PRIVATE ${PROJECT_SOURCE_DIR}/talent-service/tests)
add_dependencies(talent_service_bench talent-service)
