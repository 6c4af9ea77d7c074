#pragma once
// Small helpers shared by the GUI tests: waiting on a condition while the
// event loop runs, and closing message boxes so that no test hangs on one.

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

namespace vantrel::test {

// Runs the event loop until `done` holds; false after `timeout_ms`.
inline bool wait_for(const std::function<bool()>& done, int timeout_ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        QTest::qWait(20);
    }
    return true;
}

// Waits, with the event loop running, until `expr` holds: a GoogleTest
// failure naming the condition (and the end of the test) when it does not
// within `ms`. QtTest's QTRY_* macros are of no use here: outside QtTest's
// own runner a failed one only returns from the test, which then passes.
#define VANTREL_TRY_ASSERT(expr, ms) \
    ASSERT_TRUE(::vantrel::test::wait_for([&] { return bool(expr); }, (ms))) << "never held: " #expr

// Closes every message box that opens while it lives, noting its title, text
// and icon.
class BoxCatcher {
public:
    struct Box {
        QString title, text;
        QMessageBox::Icon icon;
    };
    BoxCatcher() {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                if (box && box->isVisible()) {
                    boxes.push_back({box->windowTitle(), box->text(), box->icon()});
                    box->done(QMessageBox::Ok);
                }
            }
        });
        _timer.start();
    }
    std::vector<Box> boxes;

private:
    QTimer _timer;
};

}  // namespace vantrel::test
