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
//       is exposed (painted once) followed by "VANTREL_WINDOW_GEOMETRY <x y w
//       h> frame <x y w h>", "VANTREL_WINDOW_RAISED" whenever a second start
//       raised it
//   VANTREL_TEST_STALL_PROBE   prints "VANTREL_STALL_MS <ms>" once a second:
//       the longest time the GUI thread went without running its event loop
//   VANTREL_TEST_SAVE_SETTINGS   once the saved key has been read, saves the
//       settings as the settings dialog's Save does and prints
//       "VANTREL_SETTINGS_SAVED" or "VANTREL_SETTINGS_SAVE_FAILED <text>"
//   VANTREL_TEST_SHOW_SETTINGS   once the window is shown prints
//       "VANTREL_WIDGET lbl_wsjtx_status <x y w h>" (screen place), opens the
//       settings dialog from the menu, prints "VANTREL_WIDGET ent_host <x y w
//       h>" and "VANTREL_SETTINGS_SHOWN" once it is up, and closes it 8 s
//       later ("VANTREL_SETTINGS_CLOSED")
//   VANTREL_TEST_STARTUP_BOX   a start-up failure's box is shown on every
//       platform (offscreen too); once up it prints "VANTREL_STARTUP_BOX
//       <title> | <text, line breaks as \n>" and is closed as by its OK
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

// The start-up failure's box (app/shell/startup_failure.h), before it opens: true
// when VANTREL_TEST_STARTUP_BOX asks for it to be shown, printed and closed.
bool watch_startup_box();

#else

inline void override_qrz_endpoint(QrzEndpoint&) {}
inline void override_ntp_port(quint16&) {}
inline void install_test_hooks(MainWindow*, SettingsStore&, SingleInstance&) {}
inline bool watch_startup_box() { return false; }

#endif

}  // namespace vantrel
