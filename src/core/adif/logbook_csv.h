#pragma once
// The CSV text of the QRZ logbook export: one header row of column names,
// one row per record, "," between fields, CR LF after every row, UTF-8
// without byte-order mark.
//
// A spreadsheet opening the file takes a cell that begins with "=", "+",
// "@", "-", a tab or a carriage return as a formula. Such record values are
// written with a leading apostrophe, so that they stay text; a value that is
// a plain negative number (a signal report such as -12, -0.5) stays as it is.

#include "core/adif/logbook_record.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

namespace vantrel {

// Leading columns of the CSV export, in this order.
extern const QStringList CSV_PRIORITY_FIELDS;

// One CSV field: enclosed in double quotes (inner quotes doubled) only when
// it holds a comma, a double quote, a carriage return or a line feed.
QByteArray csv_field(QByteArrayView utf8);

// One record value as a CSV field: a leading apostrophe when a spreadsheet
// would take it for a formula (see above), then quoted as csv_field does.
QByteArray csv_value(QByteArrayView utf8);

// The whole CSV text of `records`: header row of the columns (the priority
// fields that occur, then every other field name in code-point order), one
// row per record (values through csv_value; a missing or null field is
// empty, an integer is written in decimal).
QByteArray logbook_csv_bytes(const RecordList& records);

}  // namespace vantrel
