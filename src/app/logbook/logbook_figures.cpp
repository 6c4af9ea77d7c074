/*
 * Joins two independent inputs, the book's figures and the count of confirmed QSOs, into one line
 * of text. Each setter stores its input and redraws the whole line, so they may arrive in any
 * order and either may be missing.
 */
#include "app/logbook/logbook_figures.h"

#include "core/store/meta_keys.h"
#include "core/store/storage.h"

#include <QLabel>

namespace vantrel {

LogbookFigures::LogbookFigures(Storage& store, QLabel* lbl_logbook_book) : _store(store), _label(lbl_logbook_book) {}

void LogbookFigures::load_saved() {
    const OptText saved = _store.get_meta(QString::fromLatin1(META_BOOK_STATUS));
    _book = saved ? QrzBookStatus::from_meta_text(*saved) : std::nullopt;
    _show();
}

void LogbookFigures::set_book_status(const QrzBookStatus& book) {
    _book = book;
    _show();
}

void LogbookFigures::set_confirmed_count(qint64 confirmed, qint64 loaded) {
    _confirmed = confirmed;
    _loaded = loaded;
    _show();
}

QString LogbookFigures::text() const {
    QString out = _book ? book_status_text(*_book) : QString();
    if (_confirmed && _loaded > 0) {
        // With no book figures, 120 confirmed of 300 gives "120 of 300 loaded QSOs confirmed"
        // without a leading dot.
        if (!out.isEmpty()) out += QStringLiteral(" \u00b7 ");
        out += tr("%1 of %2 loaded QSOs confirmed").arg(*_confirmed).arg(_loaded);
    }
    return out;
}

void LogbookFigures::_show() {
    if (_label) _label->setText(text());
}

}  // namespace vantrel
