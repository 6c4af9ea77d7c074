// Vantrel's entry point. Needs no arguments; answers --help and --version
// (app/shell/command_line.h).
//
// Without a standard output or standard error (a windowed start without a
// console, or closed descriptors) the missing stream goes to the null device,
// so that writes to it are discarded. SIGINT and SIGTERM close the program
// exactly as the window's close box does.
//
// On Windows the program is a windowed (GUI-subsystem) one: started from a
// console without redirection, it writes to that console (so --help and
// --version are seen there); started from the desktop, to the null device.
// The console's Ctrl+C, Ctrl+Break and close, logoff and shutdown close the
// program as the window's close box does, as does WM_CLOSE to the window.
//
// A failure before the window opens (the data folder cannot be made or
// written, the store cannot be opened) is told in a message box naming the
// data folder, and on standard error; the program then ends with status 1.
//
// One copy runs per data folder: a second start brings the running copy's
// window to the front and ends with status 0, before it opens the store or
// the WSJT-X port (app/shell/single_instance.h).
#include "app/shell/assets.h"
#include "app/shell/command_line.h"
#include "app/widgets/constants.h"
#include "app/shell/first_window.h"
#include "core/support/guarded.h"
#include "app/shell/main_window.h"
#include "app/shell/single_instance.h"
#include "app/shell/startup_failure.h"
#include "app/shell/test_hooks.h"
#include "app/shell/vantrel_app.h"
#include "core/settings/config.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#ifdef _WIN32
#include <QPointer>
#include <windows.h>
#else
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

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

std::unique_ptr<QObject> install_signal_handlers(vantrel::MainWindow* window) {
    return std::make_unique<ConsoleCloseHandler>(window);
}

#else

int g_signal_fds[2] = {-1, -1};

// A missing descriptor is opened on the null device.
void redirect_missing_stream(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return;
    if (null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
    }
}

// Only async-signal-safe work here: one byte into the pipe.
void on_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signal_fds[0], &byte, 1);
    errno = saved;
}

// SIGINT and SIGTERM arrive on the GUI thread as a readable socket.
std::unique_ptr<QObject> install_signal_handlers(vantrel::MainWindow* window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signal_fds) != 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(g_signal_fds[1], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, window, [window] {
        char buf[64];
        while (::read(g_signal_fds[1], buf, sizeof buf) > 0) {
        }
        window->close();
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    return notifier;
}

#endif

// Another copy runs on the same data folder: it is asked to show its
// window; this one says so and ends.
int leave_to_running_copy(vantrel::SingleInstance& instance) {
    const bool raised = instance.ask_running_copy_to_raise();
    std::fprintf(stderr, "Vantrel is already running.\n");
    if (!raised) {
        // Its window could not be brought up: say it where a desktop start
        // shows it, for a while.
        QMessageBox box(QMessageBox::Information, QStringLiteral("Vantrel"),
                        QStringLiteral("Vantrel is already running."));
        QTimer::singleShot(10000, &box, &QMessageBox::accept);
        box.exec();
    }
    return 0;
}

// Brings the window to the front: shown, not minimised, raised, active.
void raise_window(QWidget* window) {
    window->show();
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    window->activateWindow();
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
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
#else
    redirect_missing_stream(STDOUT_FILENO);
    redirect_missing_stream(STDERR_FILENO);
#endif

    if (const auto status = vantrel::answer_info_options(argc, argv)) return *status;
#ifdef _WIN32
    // Held while the program runs (the system closes it at the end): the
    // installer and the uninstaller look for it and refuse to go on.
    ::CreateMutexW(nullptr, FALSE, L"Vantrel.Running");
#endif
    QApplication qapp(argc, argv);
    if (const auto status = vantrel::refuse_leftover_arguments(QCoreApplication::arguments())) return *status;
    vantrel::use_assets();
    QApplication::setQuitOnLastWindowClosed(false);

    try {
        vantrel::ensure_config_dir();
        vantrel::check_config_dir_writable();
    } catch (const std::exception& e) {
        vantrel::write_trace("start-up", e);
        vantrel::report_startup_failure(QString::fromUtf8(e.what()), vantrel::CONFIG_DIR());
        return 1;
    }
    auto instance = std::make_unique<vantrel::SingleInstance>(vantrel::CONFIG_DIR());
    if (!instance->try_lock()) return leave_to_running_copy(*instance);
    if (!instance->lock_error().isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(instance->lock_error()));

    auto* root = new vantrel::MainWindow;
    // The designed size, within the screen's room less task bar and panels
    // (a small screen, or large scaling: 1366x768 at 150 %).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        const QSize designed(vantrel::WINDOW_WIDTH, vantrel::WINDOW_HEIGHT);
        const QSize size = vantrel::first_window_size(designed, room.size());
        root->resize(size);
        // Centred in that room, the frame's allowance included.
        const QSize framed = size + vantrel::FRAME_ALLOWANCE;
        root->move(room.x() + std::max(0, (room.width() - framed.width()) / 2),
                   room.y() + std::max(0, (room.height() - framed.height()) / 2));
    } else {
        root->resize(vantrel::WINDOW_WIDTH, vantrel::WINDOW_HEIGHT);
    }
    auto notifier = install_signal_handlers(root);

    std::unique_ptr<vantrel::VantrelApp> app;
    try {
        app = std::make_unique<vantrel::VantrelApp>(root);
    } catch (const std::exception& e) {
        vantrel::write_trace("start-up", e);
        delete root;
        vantrel::report_startup_failure(QString::fromUtf8(e.what()), vantrel::CONFIG_DIR());
        return 1;
    }
    root->show();
    QObject::connect(instance.get(), &vantrel::SingleInstance::raise_requested, root,
                     [root] { raise_window(root); });
    vantrel::install_test_hooks(root, app->settings(), *instance);  // test builds only
    qapp.exec();

    notifier.reset();
    app.reset();
    delete root;
    instance.reset();  // the lock goes with the store
    // Everything that holds data is closed now (receiver stopped, store
    // closed, settings written atomically when they were saved). Leave
    // without running the static destructors: a worker may still wait on the
    // network (up to 15 s), and even one that has just counted itself out may
    // still be tearing down the thread data Qt keeps for it, which would race
    // with the application's own teardown.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
