# The receiver's application side (Start/Stop, silent autostart, status
# tick): GUI tests on the real window with real sockets on loopback. The
# component itself is part of vantrel_app_lib (80_app.cmake).

vantrel_add_test(test_receiver_control
  SOURCES tests/gui/test_receiver_control.cpp
  LIBS vantrel_app_lib vantrel_test_wsjtx_support vantrel_test_qrz_support GUI)
