# The shell, the dispatcher and start-up. Window tests run under a private Xvfb display.
set(shell_xvfb ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh)
pkg_check_modules(SHELL_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

foreach(t test_args test_dispatch)
  add_executable(${t} ${CMAKE_CURRENT_SOURCE_DIR}/${t}.cpp)
  target_link_libraries(${t} PRIVATE tessarine_core GTest::gtest_main)
endforeach()
gtest_discover_tests(test_args PROPERTIES TIMEOUT 60)
# The dispatcher's wow_running case expects no game: it waits while the process-check tests run one.
gtest_discover_tests(test_dispatch PROPERTIES TIMEOUT 60 RESOURCE_LOCK wow_process)

add_executable(test_shell_bridge ${CMAKE_CURRENT_SOURCE_DIR}/test_shell_bridge.cpp)
target_link_libraries(test_shell_bridge PRIVATE tessarine_shell GTest::gtest_main)
gtest_discover_tests(test_shell_bridge PROPERTIES TIMEOUT 60)

add_executable(test_reload_backoff ${CMAKE_CURRENT_SOURCE_DIR}/test_reload_backoff.cpp)
target_link_libraries(test_reload_backoff PRIVATE tessarine_shell GTest::gtest_main)
gtest_discover_tests(test_reload_backoff PROPERTIES TIMEOUT 60)

add_executable(test_runtime ${CMAKE_CURRENT_SOURCE_DIR}/test_runtime.cpp)
target_link_libraries(test_runtime PRIVATE tessarine_shell GTest::gtest_main)
gtest_discover_tests(test_runtime PROPERTIES TIMEOUT 60 LABELS threads)

# In-process: the real shell's window, bridge, events and authority.
add_executable(test_shell_window ${CMAKE_CURRENT_SOURCE_DIR}/test_shell_window.cpp)
target_include_directories(test_shell_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_shell_window PRIVATE tessarine_core tessarine_embed PkgConfig::SHELL_HTTPLIB
  GTest::gtest)
target_compile_definitions(test_shell_window PRIVATE
  TESSARINE_SHELL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/shell")
# In namespaces of its own: a name lookup of the failing-load cases never leaves the machine.
add_test(NAME shell_window COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/isolated.sh ${shell_xvfb}
  $<TARGET_FILE:test_shell_window>)
set_tests_properties(shell_window PROPERTIES TIMEOUT 180 LABELS window)

# Start-up whose manifest build throws.
add_executable(test_shell_startup_failure ${CMAKE_CURRENT_SOURCE_DIR}/test_shell_startup_failure.cpp)
target_link_libraries(test_shell_startup_failure PRIVATE tessarine_core)

# A program that replaces itself and restarts.
add_executable(test_shell_restart ${CMAKE_CURRENT_SOURCE_DIR}/test_shell_restart.cpp)
target_link_libraries(test_shell_restart PRIVATE tessarine_shell)

# The real program: its window, and WebDriver reading its page (automation builds only).
find_program(shell_python3 python3 REQUIRED)
add_test(NAME shell_program
  COMMAND ${shell_xvfb} ${shell_python3} ${CMAKE_CURRENT_SOURCE_DIR}/test_shell_program.py
    --program $<TARGET_FILE:tessarine>
    --startup-failure $<TARGET_FILE:test_shell_startup_failure>
    --restart $<TARGET_FILE:test_shell_restart>
    --automation $<BOOL:${TESSARINE_AUTOMATION}>)
set_tests_properties(shell_program PROPERTIES TIMEOUT 180 LABELS window)

# The program's out-of-memory exit, with the same allocation functions as the program.
add_executable(test_alloc_failure ${CMAKE_CURRENT_SOURCE_DIR}/test_alloc_failure.cpp
  $<TARGET_OBJECTS:tessarine_alloc_failure>)
target_link_libraries(test_alloc_failure PRIVATE GTest::gtest_main)
# Under AddressSanitizer an allocation too large to give must answer null, as the C library's
# does, for the program's own exit to be seen.
gtest_discover_tests(test_alloc_failure PROPERTIES TIMEOUT 60
  ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::allocator_may_return_null=1")
