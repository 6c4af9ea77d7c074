#pragma once
// A one-line label for texts of any length (status row, clock status,
// logbook info line, radio bar texts). It never asks for more width than a
// few characters, so a long text cannot widen the window: the layout gives
// it what is free, and a text that does not fit is drawn cut with "…" at
// the end. While the text is cut, the full text is the label's tooltip.
//
// text() always returns the full text; the text is plain, never markup.
// A text that fits is drawn by QLabel itself (so selecting it with the
// mouse works as on any label).

#include <QLabel>
#include <QString>

namespace vantrel {

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // Whether the present text is wider than the room the label has.
    bool is_elided() const;
    // The text as drawn: the full text, or its cut form with "…".
    QString shown_text() const;

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // The tooltip follows the text: the full text while it is cut, else none.
    void _refresh_tooltip();
};

}  // namespace vantrel
