#pragma once
// Shared by the settings dialog tests: the real window and VantrelApp in a
// temporary home, the dialog's widgets by name, and message boxes recorded
// and closed while the click that opened them runs.

#include "app/live_values.h"
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "app/vantrel_app.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace vantrel::test {

struct BoxSeen {
    QString title;
    QString text;
};

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        old_home_ = qgetenv("HOME");
        qputenv("HOME", home_.path().toLocal8Bit());
    }
    void TearDown() override {
        stop();
        qputenv("HOME", old_home_);
    }
    QString config_path() const { return home_.path() + "/.vantrel/config.json"; }
    void write_config(const QByteArray& text) {
        QDir().mkpath(home_.path() + "/.vantrel");
        QFile f(config_path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray read_config() const {
        QFile f(config_path());
        if (!f.open(QIODevice::ReadOnly)) return QByteArray();
        return f.readAll();
    }
    VantrelApp& start() {
        window_ = std::make_unique<MainWindow>();
        window_->resize(1050, 650);
        app_ = std::make_unique<VantrelApp>(window_.get());
        return *app_;
    }
    void stop() {
        app_.reset();
        window_.reset();
    }
    // "Settings..." from the menu bar.
    QDialog* open_dialog() {
        window_->act_settings->trigger();
        return app_->settings_dialog->_settings_win.data();
    }
    QDialog* dialog() const { return app_->settings_dialog->_settings_win.data(); }
    template <class T>
    T* field(const char* name) {
        QDialog* d = dialog();
        T* w = d ? d->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Replaces an entry's text the way typing does (textChanged fires).
    void type_into(const char* name, const QString& text) {
        QLineEdit* e = field<QLineEdit>(name);
        ASSERT_TRUE(e);
        e->selectAll();
        e->del();
        if (!text.isEmpty()) QTest::keyClicks(e, text);
        ASSERT_EQ(e->text(), text);
    }
    // Clicks the button; every message box that opens meanwhile is recorded
    // and closed.
    std::vector<BoxSeen> click_capturing_boxes(const char* button_name) {
        std::vector<BoxSeen> seen;
        QAbstractButton* b = field<QAbstractButton>(button_name);
        if (!b) return seen;
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [&seen] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen.push_back({box->windowTitle(), box->text()});
                box->done(QMessageBox::Ok);
            }
        });
        closer.start();
        QTest::mouseClick(b, Qt::LeftButton);
        closer.stop();
        return seen;
    }

    QTemporaryDir home_;
    QByteArray old_home_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<VantrelApp> app_;
};

}  // namespace vantrel::test
