# Shared core: the event queue, background workers and the settings file.
add_library(vantrel_base STATIC
  src/core/events.h src/core/events.cpp
  src/core/worker.h src/core/worker.cpp
  src/core/settings.h
  src/core/marks.h src/core/marks.cpp
  src/core/config.h src/core/config.cpp
  src/core/numbers.h src/core/numbers.cpp
  src/core/trace.h src/core/trace.cpp
)
target_include_directories(vantrel_base PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vantrel_base PUBLIC Qt6::Core Threads::Threads nlohmann_json::nlohmann_json)

vantrel_add_test(test_config SOURCES tests/unit/test_config.cpp LIBS vantrel_base)
vantrel_add_test(test_settings SOURCES tests/unit/test_settings.cpp LIBS vantrel_base)
vantrel_add_test(test_event_queue SOURCES tests/unit/test_event_queue.cpp LIBS vantrel_base)
