# Support for every library: worker threads and how they answer, failure
# traces, number texts, sort keys and the tables' column lists.
add_library(vantrel_support STATIC
  src/core/support/worker.h src/core/support/worker.cpp
  src/core/support/guarded.h
  src/core/support/error_kind.h
  src/core/support/utf8.h
  src/core/support/opt_text.h
  src/core/support/numbers.h src/core/support/numbers.cpp
  src/core/support/trace.h src/core/support/trace.cpp
  src/core/support/sort_key.h src/core/support/sort_key.cpp
  src/core/support/table_columns.h
)
target_include_directories(vantrel_support PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vantrel_support PUBLIC Qt6::Core Threads::Threads)

# The typed settings and the settings file.
add_library(vantrel_settings STATIC
  src/core/settings/settings.h
  src/core/settings/config.h src/core/settings/config.cpp
)
target_link_libraries(vantrel_settings PUBLIC vantrel_dxcc vantrel_timesync vantrel_support nlohmann_json::nlohmann_json)

vantrel_add_test(test_config SOURCES tests/unit/test_config.cpp LIBS vantrel_settings)
vantrel_add_test(test_settings SOURCES tests/unit/test_settings.cpp LIBS vantrel_settings)

# A worker's answer to the object that started the job, through the event loop.
vantrel_add_bench(bench_answer SOURCES bench/bench_answer.cpp LIBS vantrel_support)
