# Whole-process start-up time against a bare WebKitGTK window: a build target only, never a
# test. `cmake --build <build> --target startup_bench` prints both figures and the ratio.
add_executable(startup_probe ${CMAKE_CURRENT_SOURCE_DIR}/startup_probe.cpp)
target_link_libraries(startup_probe PRIVATE tessarine_core)
add_executable(startup_baseline ${CMAKE_CURRENT_SOURCE_DIR}/startup_baseline.cpp)
target_link_libraries(startup_baseline PRIVATE PkgConfig::WEBKIT PkgConfig::GTK3)
find_program(startup_python3 python3 REQUIRED)
add_custom_target(startup_bench
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh ${startup_python3}
    ${CMAKE_CURRENT_SOURCE_DIR}/startup_bench.py
    --app $<TARGET_FILE:startup_probe> --baseline $<TARGET_FILE:startup_baseline>
    --html ${PROJECT_SOURCE_DIR}/src/index.html
  DEPENDS startup_probe startup_baseline
  USES_TERMINAL
  COMMENT "Start-up: exec to the page's load event, against a bare WebKitGTK window")
