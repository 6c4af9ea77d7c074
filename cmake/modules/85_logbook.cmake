# The QRZ Logbook tab (connection test, sync, verification, table, QSL
# update, CSV export): GUI tests against the local QRZ stand-in and the
# benchmark of the GUI-thread work on a 100,000-record logbook.

vantrel_add_test(test_logbook
  SOURCES tests/gui/test_logbook.cpp
  LIBS vantrel_app_lib vantrel_test_qrz_support GUI)
if(TARGET test_logbook)
  add_dependencies(test_logbook vantrel_assets)
endif()

if(VANTREL_BENCH)
  vantrel_add_bench(bench_logbook_view
    SOURCES bench/bench_logbook_view.cpp
    LIBS vantrel_app_lib vantrel_logbook_gen)
endif()
