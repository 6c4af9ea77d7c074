# The logged-QSO pipeline and its notification window (part of
# vantrel_app_lib, 80_app.cmake).

# GUI: the real window and application offscreen, uploads to the local QRZ
# stand-in (reached through the test build's endpoint override).
vantrel_add_test(test_qso_pipeline
  SOURCES tests/gui/test_qso_pipeline.cpp
  LIBS vantrel_app_lib vantrel_test_qrz_support SQLite::SQLite3 GUI)
if(TARGET test_qso_pipeline)
  add_dependencies(test_qso_pipeline vantrel_assets)
  if(VANTREL_TEST_HOOKS)
    target_compile_definitions(test_qso_pipeline PRIVATE VANTREL_TEST_HOOKS)
  endif()
endif()

# The upload queue: automatic retries, pauses, interrupted uploads, locked
# database, against the stand-in.
vantrel_add_test(test_upload_queue
  SOURCES tests/gui/test_upload_queue.cpp
  LIBS vantrel_app_lib vantrel_test_qrz_support SQLite::SQLite3 GUI)
if(TARGET test_upload_queue)
  add_dependencies(test_upload_queue vantrel_assets)
endif()

# End to end: the real `vantrel` binary, a UDP QSOLogged datagram on
# loopback, the stand-in in this test's process.
vantrel_add_test(test_e2e_qso
  SOURCES tests/e2e/test_e2e_qso.cpp
  LIBS vantrel_test_qrz_support vantrel_test_wsjtx_support vantrel_adif SQLite::SQLite3)
if(TARGET test_e2e_qso)
  add_dependencies(test_e2e_qso vantrel vantrel_assets)
  if(VANTREL_TEST_HOOKS)
    target_compile_definitions(test_e2e_qso PRIVATE VANTREL_TEST_HOOKS)
  endif()
endif()

# The upload queue without a window: store file, stand-in, event queue.
vantrel_add_test(test_upload_queue_store
  SOURCES tests/unit/test_upload_queue_store.cpp
  LIBS vantrel_app_lib vantrel_test_qrz_support)
