/*
 * Writes records as CSV text in two passes. The first marks which interned field ids occur and
 * orders them into columns; the second fills one row of views per record and appends it. The
 * header row and the values both go through csv_field(). Without any records the result is a lone
 * CR LF, the end of an empty header row.
 */
#include "core/logbook_csv.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

const QStringList CSV_PRIORITY_FIELDS = {
    "call", "qso_date", "time_on",  "qso_date_off", "time_off", "band",    "freq",
    "mode", "rst_sent", "rst_rcvd", "name",         "gridsquare", "country", "app_qrzlog_logid"};

QByteArray csv_field(QByteArrayView v) {
    bool quote = false;
    // Comparing single bytes is enough: in UTF-8 the bytes of a non-ASCII character are all 0x80
    // or above.
    for (char c : v) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) return v.toByteArray();
    QByteArray out;
    out.reserve(v.size() + 2);
    out += '"';
    for (char c : v) {
        // The text a"b comes out as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

QByteArray logbook_csv_bytes(const RecordList& records) {
    // Every field that occurs, by interned id.
    std::vector<bool> seen;
    for (const RecordPtr& r : records) {
        for (int i = 0, n = r->size(); i < n; ++i) {
            const std::uint16_t f = r->field_at(i);
            if (f >= seen.size()) seen.resize(std::size_t(f) + 1, false);
            seen[f] = true;
        }
    }
    std::vector<std::uint16_t> priority, rest;
    std::vector<bool> taken(seen.size(), false);
    for (const QString& name : CSV_PRIORITY_FIELDS) {
        const auto id = FieldNames::find(name);
        if (id && *id < seen.size() && seen[*id]) {
            priority.push_back(*id);
            taken[*id] = true;
        }
    }
    std::vector<QString> rest_names;
    for (std::size_t f = 0; f < seen.size(); ++f)
        if (seen[f] && !taken[f]) rest_names.push_back(FieldNames::name(std::uint16_t(f)));
    // QString's own order compares UTF-16 units, which would put U+10000 and above before U+E000
    // to U+FFFF.
    std::sort(rest_names.begin(), rest_names.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    for (const QString& n : rest_names) priority.push_back(*FieldNames::find(n));
    const std::vector<std::uint16_t>& columns = priority;

    std::vector<int> column_of(seen.size(), -1);
    for (std::size_t c = 0; c < columns.size(); ++c) column_of[columns[c]] = int(c);

    QByteArray out;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c) out += ',';
        out += csv_field(FieldNames::name(columns[c]).toUtf8());
    }
    out += "\r\n";
    std::vector<std::string_view> row(columns.size());
    // One buffer per column: a number's view in `row` points into its buffer until the row is
    // written, so a shared one would be overwritten by the next number.
    std::vector<std::string> ints(columns.size());
    for (const RecordPtr& r : records) {
        // Clears the previous record's values; a field this record lacks stays an empty column.
        std::fill(row.begin(), row.end(), std::string_view());
        for (int i = 0, n = r->size(); i < n; ++i) {
            const int c = column_of[r->field_at(i)];
            row[std::size_t(c)] = r->value_utf8_at(i, ints[std::size_t(c)]);
        }
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c) out += ',';
            out += csv_field(QByteArrayView(row[c].data(), qsizetype(row[c].size())));
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace vantrel
