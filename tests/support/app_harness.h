#pragma once
// One harness for the tests of the real window and application: a temporary
// HOME (so ~/.vantrel is the test's own), the settings file written before
// start-up, an optional QRZ stand-in the application is pointed at, the
// window and VantrelApp, and at teardown a wait until no worker is left (a
// worker reports to the application's queue and must not outlive it).

#include "app/clock_control.h"
#include "app/last_error.h"
#include "app/live_values.h"
#include "app/logbook_qsl.h"
#include "app/logbook_sync.h"
#include "app/logbook_view.h"
#include "app/main_window.h"
#include "app/qso_pipeline.h"
#include "app/radio_monitor.h"
#include "app/receiver_control.h"
#include "app/settings_dialog.h"
#include "app/settings_store.h"
#include "app/vantrel_app.h"
#include "core/storage.h"
#include "core/config.h"
#include "core/worker.h"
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
        ASSERT_TRUE(home_.isValid());
        old_home_ = qgetenv("HOME");
        qputenv("HOME", home_.path().toUtf8());
        cfg = DEFAULTS();
    }

    void TearDown() override {
        // A stand-in that is gone ends stalled requests at once.
        qrz_.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return running_workers() == 0; }, WORKER_WAIT_MS));
        stop();
        qputenv("HOME", old_home_);
    }

    // The QRZ stand-in of this test, started on first use; the application
    // started afterwards uploads to it, and cfg carries its API key.
    QrzStandin& qrz() {
        if (!qrz_) {
            qrz_ = std::make_unique<QrzStandin>();
            cfg["qrz_api_key"] = qrz_->api_key().toStdString();
        }
        return *qrz_;
    }
    bool has_qrz() const { return qrz_ != nullptr; }
    // The stand-in goes away (its hanging requests fail at once).
    void stop_qrz() { qrz_.reset(); }

    // What the application is started with: the stand-in's endpoint when
    // there is one, `autostart` and `ntp_port` as the test set them.
    AppOptions app_options() const {
        AppOptions o;
        o.autostart = autostart;
        o.ntp_port = ntp_port;
        o.station_marks = station_marks;
        o.cty_system_file = cty_system_file;
        if (qrz_) {
            o.qrz.url = qrz_->url().toString();
            o.qrz.trusted_cas = qrz_->ca_certificates();
        }
        if (!qrz_url_override.isEmpty()) o.qrz.url = qrz_url_override;
        return o;
    }

    // Writes cfg as the settings file (unless write_cfg is false), then
    // builds the window and the application; `show` puts the window on the
    // (offscreen) screen.
    VantrelApp& start(bool show = true) {
        if (write_cfg) save_config(cfg);
        window_ = std::make_unique<MainWindow>();
        window_->resize(1050, 650);
        app_ = std::make_unique<VantrelApp>(window_.get(), app_options());
        if (show) {
            window_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        }
        // The credential store's start-up read runs in the background; most
        // tests begin once it has answered.
        if (wait_for_store) {
            QDeadlineTimer deadline(15000);
            while (app_->settings().credentials().reading() && !deadline.hasExpired()) QTest::qWait(5);
            EXPECT_FALSE(app_->settings().credentials().reading()) << "no answer from the credential store";
        }
        return *app_;
    }
    void stop() {
        app_.reset();
        window_.reset();
    }

    VantrelApp& app() { return *app_; }
    MainWindow& window() { return *window_; }

    QString config_path() const { return home_.filePath(".vantrel/config.json"); }
    void write_config(const QByteArray& text) {
        write_cfg = false;
        ASSERT_TRUE(QDir().mkpath(home_.filePath(".vantrel")));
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
    SettingsDocument cfg;
    bool write_cfg = true;
    // start() returns once the credential store's start-up read answered.
    bool wait_for_store = true;
    bool autostart = true;
    quint16 ntp_port = 123;
    // The worked-before marks and the country file (off: built-in prefixes).
    bool station_marks = false;
    QString cty_system_file = QString::fromLatin1(SYSTEM_CTY_FILE);
    // Another address for QRZ (e.g. a port nobody listens on).
    QString qrz_url_override;

    QTemporaryDir home_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<VantrelApp> app_;

private:
    QByteArray old_home_;
    std::unique_ptr<QrzStandin> qrz_;
};

}  // namespace vantrel::test
