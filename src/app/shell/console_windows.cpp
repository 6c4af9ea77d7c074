#include "app/shell/console.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <windows.h>

namespace vantrel {

namespace {

// Standard output and error that the starter did not hand over: the
// parent's console when there is one, else the null device.
void open_missing_streams() {
    auto missing = [](DWORD which) {
        const HANDLE h = ::GetStdHandle(which);
        return h == nullptr || h == INVALID_HANDLE_VALUE;
    };
    const bool out_missing = missing(STD_OUTPUT_HANDLE);
    const bool err_missing = missing(STD_ERROR_HANDLE);
    if (!out_missing && !err_missing) return;
    const bool console = ::AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    const char* target = console ? "CONOUT$" : "NUL";
    if (out_missing && !std::freopen(target, "w", stdout)) std::freopen("NUL", "w", stdout);
    if (err_missing && !std::freopen(target, "w", stderr)) std::freopen("NUL", "w", stderr);
}

// Wine (a Linux or macOS desktop running the Windows program) tells itself
// by an export of its ntdll that Windows' own lacks.
bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The window the console's control events close; read on the GUI thread only.
QPointer<QWidget> g_close_target;

// Runs on a thread of its own that the system starts for the event: the
// close is posted to the GUI thread. For a console close, logoff or shutdown
// the system ends the process as soon as this returns, so it waits here for
// the program to finish its close and end itself (the system's own limit is
// a few seconds).
BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        QMetaObject::invokeMethod(
            qApp, [] { if (g_close_target) g_close_target->close(); }, Qt::QueuedConnection);
        if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) ::Sleep(10000);
        return TRUE;
    default:
        return FALSE;
    }
}

// While it lives, the console's control events close the window.
class ConsoleCloseHandler : public QObject {
public:
    explicit ConsoleCloseHandler(QWidget* window) {
        g_close_target = window;
        ::SetConsoleCtrlHandler(on_console_event, TRUE);
    }
    ~ConsoleCloseHandler() override {
        ::SetConsoleCtrlHandler(on_console_event, FALSE);
        g_close_target = nullptr;
    }
};

}  // namespace

void prepare_process() {
    open_missing_streams();
    // Qt's regular expressions keep a JIT stack in a thread_local. Built
    // with MinGW, its destructor runs after the thread's storage has been
    // freed, so a worker thread that matched a JIT-compiled pattern faults
    // when it ends. Interpreted matching never creates that stack.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
    // Under Wine, Qt's GDI font engine draws the labels but no text at all
    // in the entry fields; its FreeType engine draws both. Windows itself
    // keeps its own engine; a platform the operator names wins.
    if (running_under_wine() && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
}

void mark_running() {
    // Held while the program runs (the system closes it at the end): the
    // installer and the uninstaller look for it and refuse to go on.
    ::CreateMutexW(nullptr, FALSE, L"Vantrel.Running");
}

std::unique_ptr<QObject> close_on_console_signals(QWidget* window) {
    return std::make_unique<ConsoleCloseHandler>(window);
}

}  // namespace vantrel
