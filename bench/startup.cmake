# The program against a bare WebKitGTK window loading the same page from a file: start-up time
# and memory. Build targets only, never tests; `cmake --build <build> --target startup_bench`
# (or memory_bench) prints both figures and the ratio.
add_executable(startup_probe ${CMAKE_CURRENT_SOURCE_DIR}/startup_probe.cpp)
target_link_libraries(startup_probe PRIVATE tessarine_core)
add_executable(startup_baseline ${CMAKE_CURRENT_SOURCE_DIR}/startup_baseline.cpp)
target_link_libraries(startup_baseline PRIVATE PkgConfig::WEBKIT PkgConfig::GTK3)
find_program(window_bench_python3 python3 REQUIRED)

function(tessarine_window_bench name comment)
  add_custom_target(${name}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh ${window_bench_python3}
      ${CMAKE_CURRENT_SOURCE_DIR}/${name}.py
      --app $<TARGET_FILE:startup_probe> --baseline $<TARGET_FILE:startup_baseline>
      --html ${PROJECT_SOURCE_DIR}/src/index.html
    DEPENDS startup_probe startup_baseline
    USES_TERMINAL
    COMMENT "${comment}")
endfunction()

tessarine_window_bench(startup_bench
  "Start-up: exec to the page's load event, against a bare WebKitGTK window")
tessarine_window_bench(memory_bench
  "Memory: PSS of the program and its web processes, against a bare WebKitGTK window")
