/*
 * Builds small green notification windows and manages the ones on screen. ToastStack::show() makes
 * room, creates a window, measures it, places it above the open ones and starts a timer that
 * deletes it. A window can also be destroyed by its owner, so the stack holds guarded pointers
 * that turn null by themselves, and its code allows for null entries.
 */
#include "app/uploads/notification_toast.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace vantrel {

NotificationToast::NotificationToast(const QString& title, const QString& message, QWidget* owner)
    : QFrame(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("qso_toast"));
    // Showing the window must not take the keyboard focus from whatever the operator is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Platforms without translucent windows ignore this and stay opaque.
    setWindowOpacity(TOAST_OPACITY);

    // The whole window is the green panel, its labels white on the same green.
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    QPalette pal = palette();
    const QColor green(QString::fromLatin1(TOAST_BACKGROUND));
    pal.setColor(QPalette::Window, green);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(0);

    _title = new QLabel(title, this);
    _title->setObjectName(QStringLiteral("lbl_toast_title"));
    QFont title_font = QApplication::font();
    title_font.setPointSize(10);
    title_font.setBold(true);
    _title->setFont(title_font);

    _message = new QLabel(message, this);
    _message->setObjectName(QStringLiteral("lbl_toast_message"));
    _message->setFont(QApplication::font());

    for (QLabel* l : {_title, _message}) {
        l->setTextFormat(Qt::PlainText);  // a callsign is never markup
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->setPalette(pal);
        layout->addWidget(l, 0, Qt::AlignLeft);
    }
}

// On a 1920 x 1080 screen at 0,0 a 200 x 50 notification lands at x = 1920 - 200 - 16 = 1704 and y
// = 1080 - 50 - 16 - 40 = 974. Adding the screen's own x and y keeps it on the right monitor when
// there are several.
QPoint toast_position(const QRect& screen, const QSize& toast, int stacked) {
    const int x = screen.x() + screen.width() - toast.width() - TOAST_MARGIN_RIGHT;
    const int y = screen.y() + screen.height() - toast.height() - TOAST_MARGIN_BOTTOM -
                  TOAST_TASKBAR_ROOM - stacked;
    return {x, y};
}

ToastStack::ToastStack(QObject* parent) : QObject(parent) {}

ToastStack::~ToastStack() {
    // Their timers die with this object: close what is still open.
    for (const QPointer<NotificationToast>& t : _active_toasts) delete t.data();
}

// Null entries are dropped before counting, or notifications that went with their owner would
// still use up places.
NotificationToast* ToastStack::show(QWidget* owner, const QString& message) {
    // A burst of logged QSOs never buries the screen: the oldest go first.
    _active_toasts.removeAll(QPointer<NotificationToast>());
    while (_active_toasts.size() >= MAX_VISIBLE_TOASTS) delete _active_toasts.takeFirst().data();
    auto* toast = new NotificationToast(TOAST_TITLE, message, owner);
    // The size must be final before the position is worked out, as that is measured from the
    // bottom-right corner.
    toast->adjustSize();
    const QSize size = toast->size();

    QScreen* screen = owner ? owner->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect geometry = screen ? screen->geometry() : QRect(0, 0, 0, 0);

    int stacked = 0;
    for (const QPointer<NotificationToast>& t : _active_toasts) {
        if (t) stacked += t->height() + TOAST_GAP;
    }
    toast->setGeometry(QRect(toast_position(geometry, size, stacked), size));
    toast->show();
    _active_toasts.append(toast);

    // With this object as context the timer cannot fire after the stack is gone. If the
    // notification was destroyed earlier, p is null and the delete does nothing.
    QTimer::singleShot(TOAST_LIFETIME_MS, Qt::PreciseTimer, this, [this, p = QPointer<NotificationToast>(toast)] {
        _active_toasts.removeAll(p);
        delete p.data();
    });
    return toast;
}

QList<NotificationToast*> ToastStack::active() const {
    QList<NotificationToast*> out;
    for (const QPointer<NotificationToast>& t : _active_toasts) {
        if (t) out.append(t.data());
    }
    return out;
}

}  // namespace vantrel
