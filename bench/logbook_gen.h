#pragma once
// A generated QRZ logbook for benchmarks: records shaped like a QRZ Logbook
// FETCH answer (~35 fields a record, one field per line, app_qrzlog_logid,
// some non-ASCII names whose lengths count UTF-8 bytes as seen in real
// answers). Deterministic for a given seed.

#include "core/adif/logbook_record.h"

#include <QByteArray>
#include <QString>

namespace vantrel::bench {

// The decoded ADIF text of `records` records.
QString generate_logbook_adif(int records, unsigned seed = 4242);

// Those records read as the QRZ client reads a fetched page (UTF-8).
RecordList generate_logbook_records(int records, unsigned seed = 4242);

// The HTML-escaped form QRZ sends ("<" as "&lt;", ">" as "&gt;", "&" as
// "&amp;").
QString html_escape(const QString& adif);

// A whole FETCH answer body: "RESULT=OK&COUNT={n}&ADIF={escaped adif}".
QByteArray generate_fetch_answer(int records, unsigned seed = 4242);

}  // namespace vantrel::bench
