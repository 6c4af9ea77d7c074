#pragma once
// QRZ's own figures of the logbook an API key opens, from its answer to
// ACTION=STATUS: the book's callsign, name and owner, how many QSOs it holds
// and how many of them are confirmed, the DXCC entities worked and the range
// of QSO dates it takes. Kept as one text in the store's meta table, so the
// figures show at the next start before any request; and used to explain
// QRZ's refusals of an upload in plain words.
//
// Only these fields are read from an answer and kept: never the API key.

#include "core/qrz/qrz_api.h"

#include <QString>
#include <optional>

namespace vantrel {

struct QrzBookStatus {
    QString callsign;    // CALLSIGN: the station the book is for
    QString book_name;   // BOOK_NAME
    QString owner;       // OWNER
    QString count;       // COUNT: QSOs in the book
    QString confirmed;   // CONFIRMED: confirmed QSOs
    QString dxcc_count;  // DXCC_COUNT: DXCC entities worked
    QString start_date;  // START_DATE: the first QSO date the book takes
    QString end_date;    // END_DATE: the last one

    // No field known.
    bool empty() const;
    // The date range as "{start} to {end}" (dates as YYYY-MM-DD when given
    // as 8 digits), "from {start}" / "until {end}" with one end only, ""
    // with none.
    QString date_range_text() const;

    // The figures of a STATUS answer: the pairs inside its DATA field (a
    // form-encoded "KEY=value&KEY=value" text) and, where DATA has no such
    // key, the same keys given at the answer's top level. Values trimmed.
    static QrzBookStatus from_response(const QrzResponse& response);

    // The meta text (a JSON object of the non-empty fields) and back;
    // nullopt for a text that is no such object or holds no field.
    QString to_meta_text() const;
    static std::optional<QrzBookStatus> from_meta_text(const QString& text);

    bool operator==(const QrzBookStatus&) const = default;
};

// The figures as the QRZ Logbook tab's header shows them, e.g.
// "QRZ logbook TE5T (owner W1OWN): 1200 QSOs, 34 confirmed, 12 DXCC,
// 2020-01-01 to 2024-12-31"; parts QRZ did not give are left out.
QString book_status_text(const QrzBookStatus& status);

// QRZ's refusal of an upload with, where the operator can act on it, a
// plain explanation after it (" — ..."): a QSO whose station callsign is
// not the book's, a QSO outside the book's date range. The book's figures
// (nullopt: not known yet) name its callsign and date range. Any other
// refusal is answered as QRZ wrote it.
QString explain_qrz_refusal(const QString& reason, const std::optional<QrzBookStatus>& book);

}  // namespace vantrel
