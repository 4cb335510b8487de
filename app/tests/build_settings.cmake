# The build settings themselves: the tree configured afresh with them, its build lists read.
find_program(build_settings_python3 python3 REQUIRED)
add_test(NAME build_settings
  COMMAND ${build_settings_python3} ${CMAKE_CURRENT_SOURCE_DIR}/test_build_settings.py
    --source ${PROJECT_SOURCE_DIR} --cmake ${CMAKE_COMMAND} --ctest ${CMAKE_CTEST_COMMAND}
    --cxx ${CMAKE_CXX_COMPILER} --cc ${CMAKE_C_COMPILER})
set_tests_properties(build_settings PROPERTIES TIMEOUT 300 LABELS build
  ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
