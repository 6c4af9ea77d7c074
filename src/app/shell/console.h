#pragma once
// The process's console side, per platform (console_linux.cpp,
// console_windows.cpp).
//
// Linux: a missing standard output or error goes to the null device, so
// that writes to it are discarded; SIGINT and SIGTERM close the window as
// its close box does.
//
// Windows: the program is a windowed (GUI-subsystem) one. Started from a
// console without redirection, it writes to that console (so --help and
// --version are seen there); started from the desktop, to the null device.
// The console's Ctrl+C, Ctrl+Break and close, logoff and shutdown close the
// window as its close box does (as does WM_CLOSE to the window).

#include <QObject>
#include <memory>

class QWidget;

namespace vantrel {

// Before anything is written or Qt starts: the standard streams, and the
// platform's settings for Qt.
void prepare_process();
// Windows: the mark that the installer and uninstaller look for while the
// program runs; elsewhere nothing.
void mark_running();
// While the returned object lives, the console's signals close `window`.
std::unique_ptr<QObject> close_on_console_signals(QWidget* window);

}  // namespace vantrel
