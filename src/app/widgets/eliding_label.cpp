/*
 * Draws a one-line label whose text is cut with an ellipsis when it is wider than the contents
 * rectangle. That one comparison decides both the painting and the tooltip. No result of it is
 * kept: each paint, resize and tooltip request measures the present text again, so a changed text
 * needs no extra call.
 */
#include "app/widgets/eliding_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace vantrel {

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(false);
    QSizePolicy p = sizePolicy();
    // Grows to its text when there is room, gives width back when there is not.
    p.setHorizontalPolicy(QSizePolicy::Preferred);
    setSizePolicy(p);
}

QSize ElidingLabel::minimumSizeHint() const {
    const QSize full = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("\u2026"));
    // The smaller width wins: with no margins, a 300 px text and a 10 px ellipsis give a minimum
    // of 10 px, while an empty text is not widened to 10.
    return QSize(std::min(full.width(), m.left() + m.right() + ellipsis), full.height());
}

bool ElidingLabel::is_elided() const {
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QString ElidingLabel::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidingLabel::_refresh_tooltip() {
    const QString want = is_elided() ? text() : QString();
    // Setting the tooltip only when it differs spares a change event on each repaint.
    if (toolTip() != want) setToolTip(want);
}

bool ElidingLabel::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) _refresh_tooltip();
    return QLabel::event(e);
}

void ElidingLabel::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    _refresh_tooltip();
}

void ElidingLabel::paintEvent(QPaintEvent* e) {
    _refresh_tooltip();
    if (!is_elided()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shown_text(), foregroundRole());
}

}  // namespace vantrel
