// Vantrel's entry point. Needs no arguments; answers --help and --version
// (app/shell/command_line.h).
//
// Without a standard output or standard error (a windowed start without a
// console, or closed descriptors) the missing stream goes to the null device,
// so that writes to it are discarded. SIGINT and SIGTERM close the program
// exactly as the window's close box does.
//
// How each platform does that is in app/shell/console.h.
//
// A failure before the window opens (the data folder cannot be made or
// written, the store cannot be opened) is told in a message box naming the
// data folder, and on standard error; the program then ends with status 1.
//
// One copy runs per data folder: a second start brings the running copy's
// window to the front and ends with status 0, before it opens the store or
// the WSJT-X port (app/shell/single_instance.h).
#include "app/shell/assets.h"
#include "app/shell/console.h"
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

namespace {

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
    vantrel::prepare_process();
    if (const auto status = vantrel::answer_info_options(argc, argv)) return *status;
    vantrel::mark_running();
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
    auto notifier = vantrel::close_on_console_signals(root);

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
