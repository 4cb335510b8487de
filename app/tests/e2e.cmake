# End-to-end tests: the real program's window under Xvfb, driven through WebKitWebDriver
# against the real talent service, a Wine-prefix game folder and a local update server.
# Only the automation build of the program accepts a WebDriver session.
if(TESSARINE_AUTOMATION AND TARGET tessarine AND TARGET talent-service)
  find_program(TESSARINE_PYTHON3 python3 REQUIRED)
  set(e2e_dir ${CMAKE_CURRENT_LIST_DIR}/e2e)
  set(e2e_args
    --program $<TARGET_FILE:tessarine>
    --service $<TARGET_FILE:talent-service>
    --sample-data ${CMAKE_SOURCE_DIR}/talent-service/sample-data
    --fixtures ${CMAKE_CURRENT_LIST_DIR}/fixtures/e2e
    --xvfb ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh
    --talent-base ${TESSARINE_TALENT_BASE}
    --update-host ${TESSARINE_UPDATE_HOST}
    --refresh-limit ${TESSARINE_PAGE_REFRESH_LIMIT_S})
  math(EXPR e2e_refresh_timeout "240 + ${TESSARINE_PAGE_REFRESH_LIMIT_S}")
  foreach(name first_run sync browse refresh update window)
    if(NOT EXISTS ${e2e_dir}/test_${name}.py)
      continue()
    endif()
    add_test(NAME e2e_${name}
      COMMAND ${e2e_dir}/isolated.sh ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh
        ${TESSARINE_PYTHON3} ${e2e_dir}/test_${name}.py ${e2e_args})
    set(timeout 240)
    if(name STREQUAL "refresh")
      set(timeout ${e2e_refresh_timeout})
    endif()
    # The page's service port is fixed by the build, and a "Wow.exe" changes what every
    # process check sees: outside private namespaces the tests that use either take turns.
    set_tests_properties(e2e_${name} PROPERTIES TIMEOUT ${timeout}
      RESOURCE_LOCK "tessarine_talent_port;wow_process" LABELS e2e
      ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endforeach()
endif()
