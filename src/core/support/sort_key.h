#pragma once
// Sort keys of table cells: numbers before texts, numbers by value, texts by
// Unicode code point. The tables sort with them, and the logbook view keeps
// one per record between fills.

#include <QString>
#include <QStringView>
#include <QtGlobal>

namespace vantrel {

// True when `text`, with surrounding white space removed, is a finite
// decimal number: optional sign; digits with optional '.' and fraction, or
// '.' and digits; optional exponent. ("+05" -> 5, "12:34:56" and "20m" are
// not numbers, nor are "inf", "nan", "1_000", "0x10".)
bool parse_sort_number(QStringView text, double* value);

// The sort key of one cell (or of a date+time pair). Numbers come before
// texts; numbers compare by value; texts compare by Unicode code point
// (texts are lower-cased when the key is made). Pair keys (date, time)
// compare as texts, date first.
struct SortKey {
    bool is_text = false;  // false: number class
    double number = 0;
    QString text;
    QString text2;  // time of a date+time pair
    // The first eight UTF-16 units of `text` in code-point order, packed
    // (shorter texts padded with 0): decides most comparisons without
    // touching the strings; equal prefixes fall back to the full texts.
    quint64 prefix[2] = {0, 0};
};
SortKey make_sort_key(const QString& cell);
SortKey make_pair_sort_key(const QString& date, const QString& time);
// Code-point order of two strings (UTF-16 compared so that characters
// beyond U+FFFF sort after U+E000..U+FFFF, as by code point).
int compare_code_points(QStringView a, QStringView b);
bool operator<(const SortKey& a, const SortKey& b);

}  // namespace vantrel
