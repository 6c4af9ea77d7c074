/*
 * Turns logbook records into what the table shows: cell texts, the country of a call, the rows a
 * display limit keeps and the order of the rows. Work worth keeping is held in one Entry for each
 * record, found by the record's address and stamped with its revision. entries lines these up with
 * the record list and refreshes the stale ones; country and order_like_table trust what an Entry
 * holds without looking at the revision, so entry or entries has to run first. cell_text checks
 * the revision itself.
 */
#include "core/logbook/logbook_index.h"

#include "core/dxcc/countries.h"

#include "core/support/table_columns.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vantrel {

namespace {

// The field ids of the names the table reads, interned once.
struct Fields {
    std::uint16_t call = FieldNames::intern(u"call");
    std::uint16_t qso_date = FieldNames::intern(u"qso_date");
    std::uint16_t time_on = FieldNames::intern(u"time_on");
    std::uint16_t app_logid = FieldNames::intern(u"app_qrzlog_logid");
    std::uint16_t logid = FieldNames::intern(u"logid");
    std::uint16_t name = FieldNames::intern(u"name");
    std::uint16_t band = FieldNames::intern(u"band");
    std::uint16_t mode = FieldNames::intern(u"mode");
    std::uint16_t submode = FieldNames::intern(u"submode");
    std::uint16_t rst_sent = FieldNames::intern(u"rst_sent");
    std::uint16_t rst_rcvd = FieldNames::intern(u"rst_rcvd");
    std::uint16_t gridsquare = FieldNames::intern(u"gridsquare");
    std::uint16_t qrz_status = FieldNames::intern(u"app_qrzlog_status");
    std::uint16_t qrz_qsldate = FieldNames::intern(u"app_qrzlog_qsldate");
};
// Built on the first call; the language makes that initialisation safe between threads, which
// matters as both the fetch worker and the GUI thread read records through it.
const Fields& fields() {
    static const Fields f;
    return f;
}

int index_of(const LogbookRecord& r, std::uint16_t field) { return r.index_of_field(field); }

// The value of a field as UTF-8 bytes; integers are written into `scratch`.
std::string_view field_utf8(const LogbookRecord& r, std::uint16_t field, std::string& scratch) {
    const int i = index_of(r, field);
    // A missing field and an empty one look the same to the caller. The view may point into
    // scratch, so it must be used before scratch is written again.
    return i < 0 ? std::string_view() : r.value_utf8_at(i, scratch);
}

QString field_text(const LogbookRecord& r, std::uint16_t field) {
    const int i = index_of(r, field);
    return i < 0 ? QString() : r.value_at(i);
}

bool all_digits(std::string_view s) {
    // Empty text is no number, so a record without an id gets -1 from logbook_id_value and not 0.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether `needle` occurs in `hay` (both non-empty for a meaningful answer).
bool contains_bytes(const std::string& hay, const std::string& needle) {
#ifdef __GLIBC__
    // An empty needle is found at once in both variants, so an empty query matches every record.
    return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
#else
    return std::string_view(hay).find(needle) != std::string_view::npos;
#endif
}

}  // namespace

QString logbook_date_cell(const QString& d) {
    // Only the length is checked: "20240131" becomes "2024-01-31", while a text of another length
    // is shown as it came.
    if (d.size() != 8) return d;
    return d.left(4) + u'-' + d.mid(4, 2) + u'-' + d.mid(6, 2);
}

QString logbook_time_cell(const QString& t) {
    // Works on at most six characters, in pairs: "134501" gives "13:45:01", "1345" gives "13:45",
    // and an odd "134" gives "13:4".
    const QString head = t.left(6);
    QString out;
    for (qsizetype i = 0; i < head.size(); i += 2) {
        if (i > 0) out += u':';
        out += head.mid(i, 2);
    }
    return out;
}

bool logbook_is_confirmed(const QString& qrz_status) {
    return qrz_status.trimmed().compare(u"C", Qt::CaseInsensitive) == 0;
}

QString logbook_confirmed_cell(const QString& qrz_status, const QString& qsldate) {
    if (!logbook_is_confirmed(qrz_status)) return QString();
    const QString date = qsldate.trimmed();
    // A date of zeros is no date.
    if (date.isEmpty() || date == u"00000000" || date == u"0") return QStringLiteral("yes");
    return logbook_date_cell(date);
}

bool LogbookIndex::is_confirmed(const LogbookRecord& r) {
    // As logbook_is_confirmed, read in place: every record of a fetch is
    // counted on the GUI thread, without a QString each.
    std::string scratch;
    std::string_view v = field_utf8(r, fields().qrz_status, scratch);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!v.empty() && blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    return v.size() == 1 && (v[0] == 'C' || v[0] == 'c');
}

qint64 LogbookIndex::logbook_id_value(const LogbookRecord& r, std::string& scratch) {
    const Fields& f = fields();
    std::string_view id = field_utf8(r, f.app_logid, scratch);
    // The second field is read only when the first is empty; a first field with text other than
    // digits gives -1 without a second try.
    if (id.empty()) id = field_utf8(r, f.logid, scratch);
    if (!all_digits(id)) return -1;
    qint64 v = 0;
    for (char c : id) {
        // Tested before multiplying, as signed overflow is undefined. With v at 922337203685477580
        // a next digit 7 still fits exactly, while an 8 returns LLONG_MAX, so oversized ids rank
        // highest.
        if (v > (LLONG_MAX - (c - '0')) / 10) return LLONG_MAX;
        v = v * 10 + (c - '0');
    }
    return v;
}

RecordList LogbookIndex::kept_by_limit(const RecordList& records, qint64 limit) {
    if (limit <= 0) return records;

    // The id is parsed once for each record instead of in every comparison. Date and time are
    // views, not copies, so the text behind them must stay unchanged until the sort is done.
    struct Key {
        qint64 id;
        std::string_view date;
        std::string_view time;
        std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(records.size());
    std::string scratch;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const LogbookRecord& r = *records[i];
        keys.push_back({logbook_id_value(r, scratch), date_utf8(r), time_utf8(r), i});
    }
    // Descending and stable: equal keys keep their input order. UTF-8 byte
    // order is code-point order.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        // Ids decide first, and a record without a usable id (-1) comes after all numbered ones:
        // ids 5, none, 9 with limit 2 keep 9 and 5. Date and time only separate equal ids.
        if (a.id != b.id) return a.id > b.id;
        if (a.date != b.date) return a.date > b.date;
        return a.time > b.time;
    });
    // A limit above the record count keeps every record but still returns them sorted, unlike a
    // limit of 0 or less, which returns the input order.
    const std::size_t n = std::min<std::size_t>(keys.size(), std::size_t(std::min<qint64>(limit, LLONG_MAX)));
    RecordList out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(records[keys[i].index]);
    return out;
}


std::string_view LogbookIndex::date_utf8(const LogbookRecord& r) {
    // Dates and times are text in both record forms; an integer there
    // (never written by QRZ or the cache) compares as "".
    const int i = index_of(r, fields().qso_date);
    return i < 0 ? std::string_view() : r.text_utf8_at(i);
}

std::string_view LogbookIndex::time_utf8(const LogbookRecord& r) {
    const int i = index_of(r, fields().time_on);
    return i < 0 ? std::string_view() : r.text_utf8_at(i);
}

bool LogbookIndex::matches(Entry& e, const std::string& query) {
    // Bytes are compared exactly, so the query must already be in the form search_text() uses,
    // letter case included.
    return contains_bytes(e.record->search_text(), query);
}

LogbookIndex::Entry& LogbookIndex::entry(const RecordPtr& record) {
    Entry& d = _entries[record.get()];
    // Holding the record keeps its address from being reused by another one, which would then find
    // this entry under its own key.
    if (!d.record) d.record = record;
    // The country and the sort key were made from the old field values. They are only marked as
    // not made here and are worked out again when asked for; -1 is no column that order_like_table
    // sorts by.
    if (d.revision != record->revision()) {
        d.revision = record->revision();
        d.country = NO_COUNTRY_YET;
        d.sort_key_col = -1;
    }
    return d;
}

// The cache matches the records by position, so an unchanged row costs no map look-up: after [A,
// B], a list [A, C, B] reuses A's slot and refills the other two. The pointers are kept between
// calls, so an Entry must not move while _entries grows, and a cache must be cleared when its
// entries are erased.
const std::vector<LogbookIndex::Entry*>& LogbookIndex::entries(const RecordList& records,
                                                                    std::vector<Entry*>& cache, bool* changed) {
    // A changed length counts as a change even if every remaining slot still fits, as when the
    // last record was removed.
    bool any = cache.size() != records.size();
    cache.resize(records.size(), nullptr);
    for (std::size_t i = 0; i < records.size(); ++i) {
        Entry* d = cache[i];
        if (!d || d->record.get() != records[i].get()) {
            cache[i] = &entry(records[i]);
            any = true;
        } else if (d->revision != records[i]->revision()) {
            entry(records[i]);  // brings it up to date
            any = true;
        }
    }
    if (changed) *changed = any;
    return cache;
}

int LogbookIndex::_country_index(const QString& call) {
    Country c = country_of_call(call);
    // The line break keeps code and name apart, so that "A" with "BC" and "AB" with "C" make
    // different keys.
    const QString key = c.code + u'\n' + c.name;
    auto it = _country_at.constFind(key);
    if (it != _country_at.cend()) return *it;
    const int at = int(_countries.size());
    _countries.push_back(std::move(c));
    _country_at.insert(key, at);
    return at;
}

const Country& LogbookIndex::country(Entry& d) {
    if (d.country == NO_COUNTRY_YET) d.country = _country_index(field_text(*d.record, fields().call));
    // The reference points into _countries, which a call for another record may extend, so use it
    // before the next such call.
    return _countries[std::size_t(d.country)];
}

QString LogbookIndex::cell_text(const LogbookRecord& r, int column) {
    const Country* known = nullptr;
    if (column == col(LogbookColumn::country)) {
        // Uses find so that showing a cell never creates an entry. A record that is unknown or has
        // changed since gets its country worked out from the call, without storing it.
        auto it = _entries.find(&r);
        if (it != _entries.end() && it->second.revision == r.revision()) known = &country(it->second);
    }
    return _cell_text(r, column, known);
}

QString LogbookIndex::_cell_text(const LogbookRecord& r, int column, const Country* known) {
    const Fields& f = fields();
    switch (static_cast<LogbookColumn>(column)) {
    case LogbookColumn::date: return logbook_date_cell(field_text(r, f.qso_date));
    case LogbookColumn::time: return logbook_time_cell(field_text(r, f.time_on));
    case LogbookColumn::call: return field_text(r, f.call);
    case LogbookColumn::country: {
        const QString name = known ? known->name : country_of_call(field_text(r, f.call)).name;
        return name.isEmpty() ? QString() : COUNTRY_INDENT + name;
    }
    case LogbookColumn::name: return field_text(r, f.name);
    case LogbookColumn::band: return field_text(r, f.band);
    case LogbookColumn::mode: {
        // "FT4" for MFSK/FT4, as WSJT-X shows it
        const QString submode = field_text(r, f.submode);
        return submode.trimmed().isEmpty() ? field_text(r, f.mode) : submode;
    }
    case LogbookColumn::rst_s: return field_text(r, f.rst_sent);
    case LogbookColumn::rst_r: return field_text(r, f.rst_rcvd);
    case LogbookColumn::grid: return field_text(r, f.gridsquare);
    case LogbookColumn::confirmed: return logbook_confirmed_cell(field_text(r, f.qrz_status), field_text(r, f.qrz_qsldate));
    case LogbookColumn::count_: break;
    }
    return QString();
}

// The order apply_sort would give the rows appended in this order: the
// same keys (the table's own make_sort_key / make_pair_sort_key of the
// cells) and the same stable sort, but with each record's key kept between
// fills instead of made anew for every row.
void LogbookIndex::order_like_table(std::vector<Entry*>& rows, const SortState& sort) {
    // The position in LOGBOOK_COLUMN_IDS is compared with LogbookColumn values below, so both must
    // list the columns in the same order. An unknown column id leaves the rows as they are.
    const int c = LOGBOOK_COLUMN_IDS.indexOf(sort.col);
    if (c < 0 || rows.size() < 2) return;
    // The table sorts `date` by (date, time).
    const bool pair = c == col(LogbookColumn::date);
    const int time_col = col(LogbookColumn::time);
    const bool by_country = c == col(LogbookColumn::country);
    for (Entry* d : rows) {
        // An entry holds the key of one column only, so sorting by another column and back makes
        // the keys anew each time.
        if (d->sort_key_col == c) continue;
        const LogbookRecord& r = *d->record;
        const Country* known = by_country ? &country(*d) : nullptr;
        d->sort_key = pair ? make_pair_sort_key(_cell_text(r, c, known), _cell_text(r, time_col, known))
                           : make_sort_key(_cell_text(r, c, known));
        d->sort_key_col = c;
    }
    // Descending swaps the operands instead of reversing an ascending result, so equal keys keep
    // their input order: A, B, C with keys 1, 2, 1 become B, A, C, where a reversal would give B,
    // C, A.
    if (sort.desc)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Entry* a, const Entry* b) { return b->sort_key < a->sort_key; });
    else
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Entry* a, const Entry* b) { return a->sort_key < b->sort_key; });
}

}  // namespace vantrel
