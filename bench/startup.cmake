# The program against two bare WebKitGTK windows loading the same page from a file (WebKitGTK's
# default settings; painting as the program does): start-up time and memory. Build targets
# only, never tests; `cmake --build <build> --target startup_bench` (or memory_bench) prints the
# figures and the ratios. The page is the one the build configures, its settings filled in.
add_executable(startup_probe ${CMAKE_CURRENT_SOURCE_DIR}/startup_probe.cpp)
target_link_libraries(startup_probe PRIVATE tessarine_core)
add_executable(startup_baseline ${CMAKE_CURRENT_SOURCE_DIR}/startup_baseline.cpp)
target_link_libraries(startup_baseline PRIVATE PkgConfig::WEBKIT PkgConfig::GTK3)
find_program(window_bench_python3 python3 REQUIRED)

get_property(window_bench_pages GLOBAL PROPERTY TESSARINE_ASSETS_CONFIGURED_DIR)

function(tessarine_window_bench name comment)
  add_custom_target(${name}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh ${window_bench_python3}
      ${CMAKE_CURRENT_SOURCE_DIR}/${name}.py
      --app $<TARGET_FILE:startup_probe> --baseline $<TARGET_FILE:startup_baseline>
      --html ${window_bench_pages}/index.html
    DEPENDS startup_probe startup_baseline
    USES_TERMINAL
    COMMENT "${comment}")
endfunction()

tessarine_window_bench(startup_bench
  "Start-up: exec to the page's load event, against two bare WebKitGTK windows")
tessarine_window_bench(memory_bench
  "Memory: PSS of the program and its web processes, against two bare WebKitGTK windows")
