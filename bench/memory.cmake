# Whole-application memory against a bare WebKitGTK window: a build target only, never a test.
# `cmake --build <build> --target memory_bench` prints both figures and the ratio.
find_program(memory_python3 python3 REQUIRED)
add_custom_target(memory_bench
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh ${memory_python3}
    ${CMAKE_CURRENT_SOURCE_DIR}/memory_bench.py
    --app $<TARGET_FILE:startup_probe> --baseline $<TARGET_FILE:startup_baseline>
    --html ${PROJECT_SOURCE_DIR}/src/index.html
  DEPENDS startup_probe startup_baseline
  USES_TERMINAL
  COMMENT "Memory: PSS of the program and its web processes, against a bare WebKitGTK window")
