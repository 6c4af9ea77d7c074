#pragma once
// The CSV export of the QRZ logbook: UTF-8 without byte-order mark, CR LF
// after every row, fields quoted only where needed.

#include "core/logbook_record.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

namespace vantrel {

// Leading columns of the CSV export, in this order.
extern const QStringList CSV_PRIORITY_FIELDS;

// One CSV field: enclosed in double quotes (inner quotes doubled) only when
// it holds a comma, a double quote, a carriage return or a line feed.
QByteArray csv_field(QByteArrayView utf8);
// The whole CSV text of `records`: header row of the columns (the priority
// fields that occur, then every other field name in code-point order), one
// row per record, CR LF after every row, UTF-8 without byte-order mark.
QByteArray logbook_csv_bytes(const RecordList& records);

}  // namespace vantrel
