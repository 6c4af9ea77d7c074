#pragma once
// One harness for the tests of the real window and application: a temporary
// HOME (so ~/.vantrel is the test's own), the settings file written before
// start-up, an optional QRZ stand-in the application is pointed at, the
// window and VantrelApp, and at teardown a wait until no worker is left (a
// worker reports to the application's queue and must not outlive it).

#include "app/clock/clock_control.h"
#include "app/widgets/last_error.h"
#include "app/settings/live_values.h"
#include "app/logbook/logbook_qsl.h"
#include "app/logbook/logbook_sync.h"
#include "app/logbook/logbook_view.h"
#include "app/shell/main_window.h"
#include "app/uploads/qso_pipeline.h"
#include "app/radio/radio_monitor.h"
#include "app/radio/receiver_control.h"
#include "app/settings/settings_dialog.h"
#include "app/settings/settings_store.h"
#include "app/shell/vantrel_app.h"
#include "core/store/storage.h"
#include "core/settings/config.h"
#include "core/support/worker.h"
#include "support/qrz_standin.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace vantrel::test {

class AppHarness : public ::testing::Test {
protected:
    static constexpr int WORKER_WAIT_MS = 20000;

    void SetUp() override {
        ASSERT_TRUE(_home.isValid());
        _old_home = qgetenv("HOME");
        qputenv("HOME", _home.path().toUtf8());
        _cfg = DEFAULTS();
    }

    void TearDown() override {
        // A stand-in that is gone ends stalled requests at once.
        _qrz.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return running_workers() == 0; }, WORKER_WAIT_MS));
        stop();
        qputenv("HOME", _old_home);
    }

    // The QRZ stand-in of this test, started on first use; the application
    // started afterwards uploads to it, and cfg carries its API key.
    QrzStandin& qrz() {
        if (!_qrz) {
            _qrz = std::make_unique<QrzStandin>();
            _cfg["qrz_api_key"] = _qrz->api_key().toStdString();
        }
        return *_qrz;
    }
    bool has_qrz() const { return _qrz != nullptr; }
    // The stand-in goes away (its hanging requests fail at once).
    void stop_qrz() { _qrz.reset(); }

    // What the application is started with: the stand-in's endpoint when
    // there is one, `autostart` and `ntp_port` as the test set them.
    AppOptions app_options() const {
        AppOptions o;
        o.autostart = _autostart;
        o.ntp_port = _ntp_port;
        o.station_marks = _station_marks;
        o.cty_system_file = _cty_system_file;
        if (_qrz) {
            o.qrz.url = _qrz->url().toString();
            o.qrz.trusted_cas = _qrz->ca_certificates();
        }
        if (!_qrz_url_override.isEmpty()) o.qrz.url = _qrz_url_override;
        return o;
    }

    // Writes cfg as the settings file (unless write_cfg is false), then
    // builds the window and the application; `show` puts the window on the
    // (offscreen) screen.
    VantrelApp& start(bool show = true) {
        if (_write_cfg) save_config(_cfg);
        _window = std::make_unique<MainWindow>();
        _window->resize(1050, 650);
        _app = std::make_unique<VantrelApp>(_window.get(), app_options());
        if (show) {
            _window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(_window.get()));
        }
        // The credential store's start-up read runs in the background; most
        // tests begin once it has answered.
        if (_wait_for_store) {
            QDeadlineTimer deadline(15000);
            while (_app->settings().credentials().reading() && !deadline.hasExpired()) QTest::qWait(5);
            EXPECT_FALSE(_app->settings().credentials().reading()) << "no answer from the credential store";
        }
        return *_app;
    }
    void stop() {
        _app.reset();
        _window.reset();
    }

    VantrelApp& app() { return *_app; }
    MainWindow& window() { return *_window; }

    QString config_path() const { return _home.filePath(".vantrel/config.json"); }
    void write_config(const QByteArray& text) {
        _write_cfg = false;
        ASSERT_TRUE(QDir().mkpath(_home.filePath(".vantrel")));
        QFile f(config_path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray read_config() const {
        QFile f(config_path());
        if (!f.open(QIODevice::ReadOnly)) return QByteArray();
        return f.readAll();
    }

    // The settings file written before start-up (DEFAULTS, plus the
    // stand-in's key).
    SettingsDocument _cfg;
    bool _write_cfg = true;
    // start() returns once the credential store's start-up read answered.
    bool _wait_for_store = true;
    bool _autostart = true;
    quint16 _ntp_port = 123;
    // The worked-before marks and the country file (off: built-in prefixes).
    bool _station_marks = false;
    QString _cty_system_file = QString::fromLatin1(SYSTEM_CTY_FILE);
    // Another address for QRZ (e.g. a port nobody listens on).
    QString _qrz_url_override;

    QTemporaryDir _home;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<VantrelApp> _app;

private:
    QByteArray _old_home;
    std::unique_ptr<QrzStandin> _qrz;
};

}  // namespace vantrel::test
