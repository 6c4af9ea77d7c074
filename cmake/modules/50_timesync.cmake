# Clock discipline: the SNTP offset query and the OS clock correction.
add_library(vantrel_timesync STATIC
  src/core/timesync/timesync.h
  src/core/timesync/internal.h
  src/core/timesync/ntp.cpp
  src/core/timesync/run.cpp
  src/core/timesync/sync.cpp
  src/core/timesync/sync_linux.cpp
  src/core/timesync/sync_windows.cpp
  src/core/timesync/band_dt.h src/core/timesync/band_dt.cpp
)
if(WIN32)
  target_link_libraries(vantrel_timesync PRIVATE shell32 ole32)
endif()
target_link_libraries(vantrel_timesync PUBLIC vantrel_support Qt6::Core Qt6::Network)

if(VANTREL_TESTS)
  # Local SNTP server for unit, GUI and end-to-end tests.
  add_library(vantrel_test_time_support STATIC
    tests/support/sntp_responder.h tests/support/sntp_responder.cpp)
  target_include_directories(vantrel_test_time_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(vantrel_test_time_support PUBLIC Qt6::Core Threads::Threads)
  # Stub timedatectl/pkexec/chronyc/ntpdate programs live here.
  set(VANTREL_TIME_STUBS_DIR ${CMAKE_SOURCE_DIR}/tests/support/stubs)
endif()

vantrel_add_test(test_timesync
  SOURCES tests/unit/test_timesync_ntp.cpp tests/unit/test_timesync_sync.cpp
  LIBS vantrel_timesync vantrel_test_time_support)
vantrel_add_test(test_band_dt SOURCES tests/unit/test_band_dt.cpp LIBS vantrel_timesync)
vantrel_add_test(test_timesync_chrony
  SOURCES tests/unit/test_timesync_chrony.cpp
  LIBS vantrel_timesync vantrel_test_time_support)
if(TARGET test_timesync_chrony)
  # Debian's chrony package unpacked here by scripts/test (not installed).
  target_compile_definitions(test_timesync_chrony PRIVATE VANTREL_CHRONY_ROOT="${CMAKE_BINARY_DIR}/tools/chrony")
endif()
