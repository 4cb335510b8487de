# detect_wow, validate_path and wow_running on the window thread: a build target only, never a
# test. Run build/bench/game_folder_bench; it prints the figures against the targets.
add_executable(game_folder_bench ${CMAKE_CURRENT_SOURCE_DIR}/game_folder_bench.cpp
  ${PROJECT_SOURCE_DIR}/app/src/lib/detect_wow.cpp
  ${PROJECT_SOURCE_DIR}/app/src/lib/validate_path.cpp
  ${PROJECT_SOURCE_DIR}/app/src/lib/wow_running.cpp)
target_link_libraries(game_folder_bench PRIVATE tessarine_platform)
