# sync of a 64 MiB latest.lua from the local talent service against curl + copy: a build
# target only, never a test. Run build/bench/sync_bench [rounds]; it prints the figures.
add_executable(sync_bench ${CMAKE_CURRENT_SOURCE_DIR}/sync_bench.cpp
  ${PROJECT_SOURCE_DIR}/app/src/lib/sync.cpp)
target_compile_definitions(sync_bench PRIVATE
  TESSARINE_VERSION="${PROJECT_VERSION}"
  TALENT_SERVICE_EXE="$<TARGET_FILE:talent-service>"
  SAMPLE_DATA_SCRIPT="${PROJECT_SOURCE_DIR}/talent-service/tools/make_sample_data.py")
target_include_directories(sync_bench PRIVATE ${PROJECT_SOURCE_DIR}/talent-service/tests)
target_link_libraries(sync_bench PRIVATE tessarine_platform)
# The sync child would otherwise load GTK, which it never calls, on every start.
target_link_options(sync_bench PRIVATE -Wl,--as-needed)
add_dependencies(sync_bench talent-service)
