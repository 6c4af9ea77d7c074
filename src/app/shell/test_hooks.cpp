// Compiled into test builds only (VANTREL_TEST_HOOKS): see app/shell/test_hooks.h.
#include "app/shell/test_hooks.h"

#include "app/settings/credential_store.h"
#include "app/shell/main_window.h"
#include "app/shell/service_endpoints.h"
#include "app/settings/settings_store.h"
#include "app/shell/single_instance.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSslCertificate>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace vantrel {

namespace {

void print_line(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// The marker lines of VANTREL_TEST_WINDOW_MARKER: "shown" when the window is
// on the screen (exposed, and so painted once), polled every 5 ms; "raised"
// after each raise that a second start asked for.
void watch_window(MainWindow* window, SingleInstance& instance) {
    // Connected after main()'s own raise, so it runs after it.
    QObject::connect(&instance, &SingleInstance::raise_requested, window,
                     [] { print_line("VANTREL_WINDOW_RAISED"); });
    auto* poll = new QTimer(window);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, window, [window, poll] {
        if (!window->windowHandle() || !window->windowHandle()->isExposed()) return;
        poll->stop();
        poll->deleteLater();
        print_line("VANTREL_WINDOW_SHOWN");
        const QRect inner = window->geometry();
        const QRect frame = window->frameGeometry();
        std::printf("VANTREL_WINDOW_GEOMETRY %d %d %d %d frame %d %d %d %d\n", inner.x(), inner.y(), inner.width(),
                    inner.height(), frame.x(), frame.y(), frame.width(), frame.height());
        std::fflush(stdout);
    });
    poll->start();
}

// VANTREL_TEST_STALL_PROBE: a 10 ms timer notes the longest gap between two
// of its ticks beyond its period; once a second that gap is printed (the
// flood and soak measurements read it).
void probe_stalls(MainWindow* window) {
    constexpr int PROBE_MS = 10;
    auto* probe = new QTimer(window);
    probe->setTimerType(Qt::PreciseTimer);
    probe->setInterval(PROBE_MS);
    auto clock = std::make_shared<QElapsedTimer>();
    auto window_start = std::make_shared<QElapsedTimer>();
    auto worst = std::make_shared<qint64>(0);
    clock->start();
    window_start->start();
    QObject::connect(probe, &QTimer::timeout, window, [clock, window_start, worst] {
        *worst = std::max(*worst, clock->restart() - PROBE_MS);
        if (window_start->elapsed() >= 1000) {
            std::printf("VANTREL_STALL_MS %lld\n", static_cast<long long>(*worst));
            std::fflush(stdout);
            *worst = 0;
            window_start->restart();
        }
    });
    probe->start();
}

// VANTREL_TEST_SAVE_SETTINGS: once the saved key has been read, the settings
// are saved as the settings dialog's Save does (the settings file's write and
// the key's move into the credential store).
void save_settings_once_read(MainWindow* window, SettingsStore& settings_store) {
    auto save = [settings = &settings_store] {
        try {
            settings->write();
            print_line("VANTREL_SETTINGS_SAVED");
        } catch (const std::exception& e) {
            std::printf("VANTREL_SETTINGS_SAVE_FAILED %s\n", e.what());
            std::fflush(stdout);
        }
    };
    CredentialStore& store = settings_store.credentials();
    if (store.reading())
        QObject::connect(&store, &CredentialStore::read_finished, window, save, Qt::SingleShotConnection);
    else
        QTimer::singleShot(0, window, save);
}

// VANTREL_TEST_SHOW_SETTINGS: the screen places of a main-window label and,
// through the menu's Settings action, of the settings dialog's host field,
// for a screenshot to be checked for text; the dialog is closed again
// after SETTINGS_SHOWN_MS.
void show_settings_for_screenshot(MainWindow* window) {
    constexpr int SETTINGS_SHOWN_MS = 8000;
    auto print_place = [](const QWidget* w) {
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        std::printf("VANTREL_WIDGET %s %d %d %d %d\n", qPrintable(w->objectName()), at.x(), at.y(), w->width(),
                    w->height());
        std::fflush(stdout);
    };
    auto* poll = new QTimer(window);
    poll->setInterval(50);
    auto stage = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, window, [window, poll, stage, print_place] {
        if (*stage == 0) {
            if (!window->windowHandle() || !window->windowHandle()->isExposed()) return;
            if (auto* label = window->findChild<QWidget*>(QStringLiteral("lbl_wsjtx_status"))) print_place(label);
            if (auto* act = window->findChild<QAction*>(QStringLiteral("act_settings"))) act->trigger();
            *stage = 1;
            return;
        }
        auto* dialog = window->findChild<QWidget*>(QStringLiteral("settings_win"));
        if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed()) return;
        poll->stop();
        poll->deleteLater();
        if (auto* host = dialog->findChild<QWidget*>(QStringLiteral("ent_host"))) print_place(host);
        print_line("VANTREL_SETTINGS_SHOWN");
        QTimer::singleShot(SETTINGS_SHOWN_MS, dialog, [dialog] {
            dialog->close();
            print_line("VANTREL_SETTINGS_CLOSED");
        });
    });
    poll->start();
}

}  // namespace

void override_qrz_endpoint(QrzEndpoint& endpoint) {
    endpoint.url = qEnvironmentVariable("VANTREL_TEST_QRZ_URL");
    const QString ca_file = qEnvironmentVariable("VANTREL_TEST_QRZ_CA_FILE");
    if (!ca_file.isEmpty()) endpoint.trusted_cas = QSslCertificate::fromPath(ca_file);
}

void override_ntp_port(quint16& port) {
    bool ok = false;
    const uint given = qEnvironmentVariableIntValue("VANTREL_TEST_NTP_PORT", &ok);
    if (ok && given > 0 && given < 65536) port = static_cast<quint16>(given);
}

void install_test_hooks(MainWindow* window, SettingsStore& settings, SingleInstance& instance) {
    if (qEnvironmentVariableIsSet("VANTREL_TEST_WINDOW_MARKER")) watch_window(window, instance);
    if (qEnvironmentVariableIsSet("VANTREL_TEST_STALL_PROBE")) probe_stalls(window);
    if (qEnvironmentVariableIsSet("VANTREL_TEST_SAVE_SETTINGS")) save_settings_once_read(window, settings);
    if (qEnvironmentVariableIsSet("VANTREL_TEST_SHOW_SETTINGS")) show_settings_for_screenshot(window);
}

bool watch_startup_box() {
    if (!qEnvironmentVariableIsSet("VANTREL_TEST_STARTUP_BOX")) return false;
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String("startup_failure_box") || !box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        QString text = box->text();
        text.replace(u'\n', QStringLiteral("\\n"));
        print_line((QStringLiteral("VANTREL_STARTUP_BOX ") + box->windowTitle() + QStringLiteral(" | ") + text)
                       .toUtf8()
                       .constData());
        box->accept();
    });
    poll->start();
    return true;
}

}  // namespace vantrel
