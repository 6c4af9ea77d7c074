/*
 * Turns a list of records into one CSV text in two passes. The first notes which field ids occur,
 * and the column order is fixed from them; the second places each record's values into a row by
 * column index and writes it out. Column names go through csv_field, while values go through
 * csv_value, which marks formula-like text before it hands over to csv_field for quoting.
 */
#include "core/adif/logbook_csv.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

const QStringList CSV_PRIORITY_FIELDS = {
    "call", "qso_date", "time_on",  "qso_date_off", "time_off", "band",    "freq",
    "mode", "rst_sent", "rst_rcvd", "name",         "gridsquare", "country", "app_qrzlog_logid"};

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "-" followed by digits, optionally a "." and more digits.
bool is_negative_number(QByteArrayView v) {
    // Starts behind the sign, which the caller has already checked. Each digit run needs at least
    // one digit: -12 and -0.5 pass, while a lone -, -5., -.5 and -1+2 do not.
    qsizetype i = 1;
    const qsizetype n = v.size();
    const qsizetype int_from = i;
    while (i < n && is_digit(v[i])) ++i;
    if (i == int_from) return false;
    if (i < n && v[i] == '.') {
        const qsizetype frac_from = ++i;
        while (i < n && is_digit(v[i])) ++i;
        if (i == frac_from) return false;
    }
    return i == n;
}

// Whether a spreadsheet would read the value as a formula.
bool looks_like_formula(QByteArrayView v) {
    if (v.isEmpty()) return false;
    switch (v[0]) {
    case '=':
    case '+':
    case '@':
    case '\t':
    case '\r':
        return true;
    case '-':
        return !is_negative_number(v);
    default:
        return false;
    }
}

}  // namespace

QByteArray csv_field(QByteArrayView v) {
    bool quote = false;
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
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

QByteArray csv_value(QByteArrayView v) {
    if (!looks_like_formula(v)) return csv_field(v);
    // The apostrophe goes in before quoting so that it ends up inside the quotes: =A,B becomes
    // "'=A,B".
    QByteArray text;
    text.reserve(v.size() + 1);
    text += '\'';
    text += v;
    return csv_field(text);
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
    std::vector<std::uint16_t> columns;
    std::vector<bool> taken(seen.size(), false);
    for (const QString& name : CSV_PRIORITY_FIELDS) {
        const auto id = FieldNames::find(name);
        // seen reaches only to the highest id met in these records, so a known name may have an id
        // beyond its end.
        if (id && *id < seen.size() && seen[*id]) {
            columns.push_back(*id);
            taken[*id] = true;
        }
    }
    // The others in code-point order, which is the byte order of UTF-8.
    std::vector<std::pair<QByteArray, std::uint16_t>> rest;
    for (std::size_t f = 0; f < seen.size(); ++f)
        if (seen[f] && !taken[f]) rest.emplace_back(FieldNames::name(std::uint16_t(f)).toUtf8(), std::uint16_t(f));
    std::sort(rest.begin(), rest.end());
    for (const auto& [name, id] : rest) columns.push_back(id);

    // The inverse of columns, from field id to position. Ids that no record holds keep -1, and the
    // second pass never meets those.
    std::vector<int> column_of(seen.size(), -1);
    for (std::size_t c = 0; c < columns.size(); ++c) column_of[columns[c]] = int(c);

    QByteArray out;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c) out += ',';
        out += csv_field(FieldNames::name(columns[c]).toUtf8());
    }
    out += "\r\n";
    std::vector<std::string_view> row(columns.size());
    // One buffer per column, because the views in row may point into them until the row is
    // written.
    std::vector<std::string> ints(columns.size());
    for (const RecordPtr& r : records) {
        // Clears the previous record's values, which would otherwise show up where this record
        // lacks the field.
        std::fill(row.begin(), row.end(), std::string_view());
        for (int i = 0, n = r->size(); i < n; ++i) {
            const int c = column_of[r->field_at(i)];
            row[std::size_t(c)] = r->value_utf8_at(i, ints[std::size_t(c)]);
        }
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c) out += ',';
            out += csv_value(QByteArrayView(row[c].data(), qsizetype(row[c].size())));
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace vantrel
