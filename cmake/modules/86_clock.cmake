# The Sync Clock control on the real main window: the state tables driven by
# posted events, and round trips through a local SNTP responder and the stub
# clock commands.
vantrel_add_test(test_clock_control
  SOURCES tests/gui/test_clock_control.cpp
  LIBS vantrel_app_lib vantrel_test_time_support vantrel_test_qrz_support GUI)
if(TARGET test_clock_control)
  add_dependencies(test_clock_control vantrel_assets)
endif()
