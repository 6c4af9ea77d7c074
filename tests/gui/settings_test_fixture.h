#pragma once
// Shared by the settings dialog tests: the real window and VantrelApp in a
// temporary home, the dialog's widgets by name, and message boxes recorded
// and closed while the click that opened them runs.

#include "app/settings/live_values.h"
#include "app/shell/main_window.h"
#include "app/settings/settings_dialog.h"
#include "app/shell/vantrel_app.h"
#include "support/app_harness.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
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

class SettingsFixture : public AppHarness {
protected:
    void SetUp() override {
        AppHarness::SetUp();
        // The settings file is what each test writes, or none at all.
        _write_cfg = false;
    }
    // "Settings..." from the menu bar.
    QDialog* open_dialog() {
        _window->act_settings->trigger();
        return _app->settings_dialog().dialog();
    }
    QDialog* dialog() const { return _app->settings_dialog().dialog(); }
    template <class T>
    T* field(const char* name) {
        QDialog* d = dialog();
        T* w = d ? d->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Replaces an entry's text the way typing does (textChanged fires); a
    // spin box takes the typed number as when the operator leaves it.
    void type_into(const char* name, const QString& text) {
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(field<QWidget>(name))) {
            QLineEdit* e = spin->findChild<QLineEdit*>();
            ASSERT_TRUE(e);
            e->selectAll();
            e->del();
            if (!text.isEmpty()) QTest::keyClicks(spin, text);
            spin->interpretText();
            return;
        }
        QLineEdit* e = field<QLineEdit>(name);
        ASSERT_TRUE(e);
        e->selectAll();
        e->del();
        if (!text.isEmpty()) QTest::keyClicks(e, text);
        ASSERT_EQ(e->text(), text);
    }
    // Runs `f`; every message box that opens meanwhile is recorded and closed.
    template <class F>
    std::vector<BoxSeen> capturing_boxes(F f) {
        std::vector<BoxSeen> seen;
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [&seen] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen.push_back({box->windowTitle(), box->text()});
                box->done(QMessageBox::Ok);
            }
        });
        closer.start();
        f();
        closer.stop();
        return seen;
    }
    // Clicks the button; every message box that opens meanwhile is recorded
    // and closed.
    std::vector<BoxSeen> click_capturing_boxes(const char* button_name) {
        QAbstractButton* b = field<QAbstractButton>(button_name);
        if (!b) return {};
        return capturing_boxes([b] { QTest::mouseClick(b, Qt::LeftButton); });
    }

};

}  // namespace vantrel::test
