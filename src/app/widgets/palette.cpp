/*
 * Applies the program's colours by two routes. Label text and plain backgrounds go through the
 * widget's QPalette, while buttons and badges get a style sheet built from one palette entry. The
 * style sheet route also stores the entry's background and text colours as dynamic properties on
 * the widget, where they can be read back without parsing the sheet.
 */
#include "app/widgets/palette.h"

#include "app/widgets/text_contrast.h"

#include <QPalette>

namespace vantrel {

void set_text_color(QLabel* label, const QString& color) {
    QPalette p = label->palette();
    // The given colour on a light window; a lighter shade of it on a dark one.
    p.setColor(QPalette::WindowText, readable_text_color(QColor(color), p.color(label->backgroundRole())));
    label->setPalette(p);
}

void apply_button_colors(QPushButton* button, const ButtonColors& c) {
    // setStyleSheet replaces the whole previous sheet, so the pressed and disabled rules have to
    // be written again with each entry.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: %1; color: %2; border: 2px outset %4;"
        " border-radius: 2px; padding: 3px 10px; }"
        "QPushButton:pressed { background-color: %3; border-style: inset; }"
        "QPushButton:disabled { color: #a0a0a0; }")
            .arg(QLatin1String(c.bg), QLatin1String(c.fg), QLatin1String(c.active_bg),
                 QColor(QLatin1String(c.bg)).darker(115).name()));
    button->setProperty("vantrel_bg", QString::fromLatin1(c.bg));
    button->setProperty("vantrel_fg", QString::fromLatin1(c.fg));
}

void apply_badge_colors(QLabel* badge, const BadgeColors& c) {
    badge->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; }")
                             .arg(QLatin1String(c.bg), QLatin1String(c.fg)));
    badge->setProperty("vantrel_bg", QString::fromLatin1(c.bg));
    badge->setProperty("vantrel_fg", QString::fromLatin1(c.fg));
}

void set_background(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, color);
    widget->setPalette(p);
    // A plain child widget does not paint its Window colour by itself; without this flag the new
    // colour would not show.
    widget->setAutoFillBackground(true);
}

}  // namespace vantrel
