#pragma once
// The QRZ Logbook tab's line of figures, beside the summary line: QRZ's own
// figures of the book (from the last STATUS answer, kept in the store's meta
// table so that they show from the start, before any request) and how many
// QSOs of the cached logbook are confirmed.

#include "core/qrz/book_status.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

namespace vantrel {

class Storage;

class LogbookFigures : public QObject {
    Q_OBJECT
public:
    LogbookFigures(Storage& store, QLabel* lbl_logbook_book);

    // Start-up: the figures saved by the last STATUS answer, if any.
    void load_saved();
    // A STATUS answer's figures.
    void set_book_status(const vantrel::QrzBookStatus& book);
    // The confirmed QSOs of the loaded logbook and how many it holds (none
    // loaded: not shown).
    void set_confirmed_count(qint64 confirmed, qint64 loaded);

    const std::optional<QrzBookStatus>& book() const { return _book; }
    // The line as shown.
    QString text() const;

private:
    void _show();

    Storage& _store;
    QPointer<QLabel> _label;  // the window's: may go first
    std::optional<QrzBookStatus> _book;
    std::optional<qint64> _confirmed;
    qint64 _loaded = 0;
};

}  // namespace vantrel
