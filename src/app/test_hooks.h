#pragma once
// What a test build (VANTREL_TEST_HOOKS) adds to the real program, so that
// the end-to-end tests and the measurements can drive and watch it from
// outside. Each hook is switched on by a VANTREL_TEST_* environment variable;
// the shipped program contains none of it (these calls are empty there) and
// reads no environment of its own.
//
//   VANTREL_TEST_QRZ_URL, VANTREL_TEST_QRZ_CA_FILE   the QRZ endpoint and the
//       CA certificates it is trusted with (a local HTTPS stand-in)
//   VANTREL_TEST_NTP_PORT   the NTP port of the clock check (a local responder)
//   VANTREL_TEST_WINDOW_MARKER   prints "VANTREL_WINDOW_SHOWN" once the window
//       is exposed (painted once), "VANTREL_WINDOW_RAISED" whenever a second
//       start raised it
//   VANTREL_TEST_STALL_PROBE   prints "VANTREL_STALL_MS <ms>" once a second:
//       the longest time the GUI thread went without running its event loop
//   VANTREL_TEST_SAVE_SETTINGS   once the saved key has been read, saves the
//       settings as the settings dialog's Save does and prints
//       "VANTREL_SETTINGS_SAVED" or "VANTREL_SETTINGS_SAVE_FAILED <text>"
//
// Everything printed goes to standard output, one line each, flushed.

#include <QtGlobal>

namespace vantrel {

class MainWindow;
class SingleInstance;
class SettingsStore;
struct QrzEndpoint;

#ifdef VANTREL_TEST_HOOKS

// The QRZ endpoint and NTP port that the environment names, over the
// real ones (service_endpoints.cpp asks these).
void override_qrz_endpoint(QrzEndpoint& endpoint);
void override_ntp_port(quint16& port);

// main(), once the window is shown and the running copy's raise requests are
// connected: the window marker, the stall probe and the settings save.
void install_test_hooks(MainWindow* window, SettingsStore& settings, SingleInstance& instance);

#else

inline void override_qrz_endpoint(QrzEndpoint&) {}
inline void override_ntp_port(quint16&) {}
inline void install_test_hooks(MainWindow*, SettingsStore&, SingleInstance&) {}

#endif

}  // namespace vantrel
