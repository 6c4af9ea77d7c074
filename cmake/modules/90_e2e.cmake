# The whole program from outside: the WSJT-X simulator (library and program),
# the end-to-end evening, and the helpers of the soak run and of the
# program measurements of scripts/bench (tools/soak.py, tools/measure_app.py).

if(TARGET vantrel_test_wsjtx_support)
  add_library(vantrel_test_wsjtx_simulator STATIC
    tests/support/wsjtx_simulator.h tests/support/wsjtx_simulator.cpp)
  target_include_directories(vantrel_test_wsjtx_simulator PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(vantrel_test_wsjtx_simulator PUBLIC vantrel_test_wsjtx_support Threads::Threads)

  add_executable(wsjtx_simulator tests/support/wsjtx_simulator_main.cpp)
  target_link_libraries(wsjtx_simulator PRIVATE vantrel_test_wsjtx_simulator Qt6::Core)
endif()

vantrel_add_test(test_e2e_evening
  SOURCES tests/e2e/test_e2e_evening.cpp
  LIBS vantrel_test_wsjtx_simulator vantrel_test_qrz_support vantrel_test_time_support
       vantrel_adif SQLite::SQLite3)
if(TARGET test_e2e_evening)
  add_dependencies(test_e2e_evening vantrel)
  target_compile_definitions(test_e2e_evening PRIVATE
    VANTREL_TIME_STUBS_DIR="${CMAKE_SOURCE_DIR}/tests/support/stubs")
endif()

# A qsos.db whose logbook cache holds N generated records, for the start-up
# and memory measurements of the real program.
if(VANTREL_BENCH)
  add_executable(prepare_logbook_cache bench/prepare_logbook_cache.cpp)
  target_link_libraries(prepare_logbook_cache PRIVATE vantrel_storage vantrel_logbook_gen)
  target_include_directories(prepare_logbook_cache PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/bench)
  # scripts/bench runs the soak and the measurements with these.
  add_custom_target(vantrel_measure_tools ALL DEPENDS vantrel prepare_logbook_cache)
  if(TARGET wsjtx_simulator AND TARGET qrz_standin)
    add_dependencies(vantrel_measure_tools wsjtx_simulator qrz_standin)
  endif()
endif()

vantrel_add_test(test_e2e_robustness
  SOURCES tests/e2e/test_e2e_robustness.cpp
  LIBS vantrel_test_wsjtx_support SQLite::SQLite3)
if(TARGET test_e2e_robustness)
  add_dependencies(test_e2e_robustness vantrel)
  if(VANTREL_TEST_HOOKS)
    target_compile_definitions(test_e2e_robustness PRIVATE VANTREL_TEST_HOOKS)
  endif()
endif()

vantrel_add_test(test_e2e_instances
  SOURCES tests/e2e/test_e2e_instances.cpp
  LIBS vantrel_test_wsjtx_support SQLite::SQLite3)
if(TARGET test_e2e_instances)
  add_dependencies(test_e2e_instances vantrel)
  if(VANTREL_TEST_HOOKS)
    target_compile_definitions(test_e2e_instances PRIVATE VANTREL_TEST_HOOKS)
  endif()
endif()

vantrel_add_test(test_e2e_first_start
  SOURCES tests/e2e/test_e2e_first_start.cpp
  LIBS vantrel_test_wsjtx_support SQLite::SQLite3)
if(TARGET test_e2e_first_start)
  add_dependencies(test_e2e_first_start vantrel)
endif()
