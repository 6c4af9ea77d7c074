# The radio monitor (radio bar, Band Activity, WSJT-X Log, Halt Tx): its GUI
# tests on the real window, with a real receiver, a real UDP sender and the
# WSJT-X simulator (90_e2e.cmake) on loopback. The component itself is part of
# vantrel_app_lib (80_app.cmake).

vantrel_add_test(test_radio_monitor
  SOURCES tests/gui/test_radio_monitor.cpp
  LIBS vantrel_app_lib vantrel_test_wsjtx_support vantrel_test_wsjtx_simulator vantrel_test_qrz_support GUI)
if(TARGET test_radio_monitor)
  # The flags are read from assets/ beside the build.
  add_dependencies(test_radio_monitor vantrel_assets)
endif()

# WSJT-X's highlights of marked stations, without a window.
vantrel_add_test(test_wsjtx_highlights
  SOURCES tests/unit/test_wsjtx_highlights.cpp
  LIBS vantrel_app_lib)

# The window's tables at the operator's window sizes: what shows whole, where
# the spare width goes, the pictures of every view.
vantrel_add_test(test_window_views
  SOURCES tests/gui/test_window_views.cpp
  LIBS vantrel_app_lib vantrel_test_qrz_support GUI)
if(TARGET test_window_views)
  add_dependencies(test_window_views vantrel_assets)
endif()
