// The notification stack on the real (offscreen) screen: a burst of
// notifications keeps at most MAX_VISIBLE_TOASTS on the screen, the oldest
// closing first, and the rest close after their lifetime.
#include "app/uploads/notification_toast.h"

#include <QLabel>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace vantrel {
namespace {

QStringList messages(const ToastStack& stack) {
    QStringList out;
    for (NotificationToast* t : stack.active()) out << t->message_label()->text();
    return out;
}

TEST(ToastStackTest, ABurstKeepsTheNewestFewAndClosesTheOldestFirst) {
    QWidget owner;
    owner.show();
    ToastStack stack;
    QStringList all;
    for (int i = 1; i <= MAX_VISIBLE_TOASTS + 3; ++i) {
        const QString text = QStringLiteral("K%1ABC  20m  FT8").arg(i);
        all << text;
        stack.show(&owner, text);
        const QStringList expected = all.mid(std::max<qsizetype>(0, all.size() - MAX_VISIBLE_TOASTS));
        EXPECT_EQ(messages(stack), expected) << "after " << i;
        // The closed ones are gone, not hidden.
        EXPECT_EQ(owner.findChildren<NotificationToast*>().size(), expected.size()) << "after " << i;
        for (NotificationToast* t : stack.active()) EXPECT_TRUE(t->isVisible());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return stack.active().isEmpty(); }, TOAST_LIFETIME_MS * 3));
    EXPECT_TRUE(owner.findChildren<NotificationToast*>().isEmpty());
}

}  // namespace
}  // namespace vantrel
