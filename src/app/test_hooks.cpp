// Compiled into test builds only (VANTREL_TEST_HOOKS): see app/test_hooks.h.
#include "app/test_hooks.h"

#include "app/credential_store.h"
#include "app/main_window.h"
#include "app/service_endpoints.h"
#include "app/settings_store.h"
#include "app/single_instance.h"

#include <QElapsedTimer>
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
}

}  // namespace vantrel
