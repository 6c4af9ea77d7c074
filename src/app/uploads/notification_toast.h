#pragma once
// The small "QSO logged" notification: a frameless, always-on-top tool
// window in the bottom-right corner of the screen that closes itself after
// a few seconds. Notifications that open while others are still shown stack
// upwards; one never moves once placed.
//
//   ToastStack toasts;                       // kept by the owner
//   toasts.show(main_window, "DL1ABC  20m  FT8");
//
// GUI thread only.

#include <QFrame>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;

namespace vantrel {

inline constexpr int TOAST_LIFETIME_MS = 4000;
inline constexpr int TOAST_MARGIN_RIGHT = 16;   // from the right edge of the screen
inline constexpr int TOAST_MARGIN_BOTTOM = 16;  // from the bottom edge ...
inline constexpr int TOAST_TASKBAR_ROOM = 40;   // ... plus room for a task bar
inline constexpr int TOAST_GAP = 8;             // between stacked notifications
inline constexpr double TOAST_OPACITY = 0.95;
// At most this many on the screen at once; a new one closes the oldest.
inline constexpr int MAX_VISIBLE_TOASTS = 5;
inline constexpr const char* TOAST_BACKGROUND = "#1a7f37";
inline const QString TOAST_TITLE = QStringLiteral("QSO logged");

// One notification window: a green panel with the bold title and the
// message under it, white on green. objectName "qso_toast"; its labels are
// "lbl_toast_title" and "lbl_toast_message".
class NotificationToast : public QFrame {
    Q_OBJECT
public:
    NotificationToast(const QString& title, const QString& message, QWidget* owner);

    QLabel* title_label() const { return _title; }
    QLabel* message_label() const { return _message; }

private:
    QLabel* _title;
    QLabel* _message;
};

// Top-left corner of a w x h notification on a screen of the given geometry
// when the notifications still open take `stacked` pixels (their heights plus
// a gap each): TOAST_MARGIN_RIGHT from the right edge, and
// TOAST_MARGIN_BOTTOM + TOAST_TASKBAR_ROOM above the bottom edge, above the
// stack.
QPoint toast_position(const QRect& screen, const QSize& toast, int stacked);

// The notifications on screen, oldest first.
class ToastStack : public QObject {
    Q_OBJECT
public:
    explicit ToastStack(QObject* parent = nullptr);
    ~ToastStack() override;

    // Opens one notification owned by `owner` (destroyed with it), placed
    // above those still open, on the owner's screen (the primary screen when
    // it has none); it closes itself after TOAST_LIFETIME_MS. With
    // MAX_VISIBLE_TOASTS open already, the oldest ones close first.
    NotificationToast* show(QWidget* owner, const QString& message);

    // The notifications still open, oldest first.
    QList<NotificationToast*> active() const;

private:
    QList<QPointer<NotificationToast>> _active_toasts;
};

}  // namespace vantrel
