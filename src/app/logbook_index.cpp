/*
 * Derives what the table and the search need from a record (cells, country, search text, sort key,
 * numeric id) and keeps it in an Entry. Callers go through entry() or entries() first: these
 * compare the record's revision with the one last seen and reset the flags of outdated parts. The
 * search text is then made on first use by matches(), and sort keys are made by order_like_table()
 * and reused until the column or the record changes. Field access goes through interned ids, so
 * records are scanned by number and not by name.
 */
#include "app/logbook_index.h"

#include "app/flag_badges.h"  // COUNTRY_INDENT
#include "app/table_columns.h"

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
    std::uint16_t rst_sent = FieldNames::intern(u"rst_sent");
    std::uint16_t rst_rcvd = FieldNames::intern(u"rst_rcvd");
    std::uint16_t gridsquare = FieldNames::intern(u"gridsquare");
};
const Fields& fields() {
    // Built at the first call, so no name is interned during static initialisation. C++ runs this
    // once even when several threads arrive together.
    static const Fields f;
    return f;
}

// A linear scan; the first field with this id wins, and -1 means the record lacks it.
int index_of(const LogbookRecord& r, std::uint16_t field) {
    const int n = r.size();
    for (int i = 0; i < n; ++i)
        if (r.field_at(i) == field) return i;
    return -1;
}

// The value of a field as UTF-8 bytes; integers are written into `scratch`.
std::string_view field_utf8(const LogbookRecord& r, std::uint16_t field, std::string& scratch) {
    // The view may point into scratch, so it is good only until scratch is used again.
    const int i = index_of(r, field);
    return i < 0 ? std::string_view() : r.value_utf8_at(i, scratch);
}

QString field_text(const LogbookRecord& r, std::uint16_t field) {
    const int i = index_of(r, field);
    return i < 0 ? QString() : r.value_at(i);
}

bool all_digits(std::string_view s) {
    // An empty text is refused, which makes a missing id end up as -1 in logbook_id_value().
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Plain ASCII is lowered in place. From the first other byte on, the whole text goes through
// QString::toLower(), the same function the view applies to the query, so both sides agree on
// letters such as umlauts.
void lower_utf8(std::string& s) {
    bool ascii = true;
    for (char& c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    if (!ascii) s = QString::fromUtf8(s.data(), qsizetype(s.size())).toLower().toStdString();
}

// Whether `needle` occurs in `hay` (both non-empty for a meaningful answer).
bool contains_bytes(const std::string& hay, const std::string& needle) {
#ifdef __GLIBC__
    return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
#else
    return std::string_view(hay).find(needle) != std::string_view::npos;
#endif
}

}  // namespace

QString logbook_date_cell(const QString& d) {
    // Eight characters are split as YYYY-MM-DD; a text of another length, the empty one included,
    // is shown as it stands.
    if (d.size() != 8) return d;
    return d.left(4) + u'-' + d.mid(4, 2) + u'-' + d.mid(6, 2);
}

QString logbook_time_cell(const QString& t) {
    // Six characters at most, cut into pairs: "1234" gives "12:34", "123456" gives "12:34:56" and
    // an odd "12345" gives "12:34:5".
    const QString head = t.left(6);
    QString out;
    for (qsizetype i = 0; i < head.size(); i += 2) {
        if (i > 0) out += u':';
        out += head.mid(i, 2);
    }
    return out;
}

qint64 LogbookIndex::logbook_id_value(const LogbookRecord& r, std::string& scratch) {
    const Fields& f = fields();
    std::string_view id = field_utf8(r, f.app_logid, scratch);
    // The second field counts only when the first is missing or empty. A first id that is not all
    // digits gives -1 without a look at the second.
    if (id.empty()) id = field_utf8(r, f.logid, scratch);
    if (!all_digits(id)) return -1;
    qint64 v = 0;
    for (char c : id) {
        // Tested before multiplying, as signed overflow is undefined. For "9223372036854775808" v
        // is 922337203685477580 at the last digit, above (LLONG_MAX - 8) / 10 =
        // 922337203685477579, so the id is held at LLONG_MAX. A last digit of 7 still fits
        // exactly.
        if (v > (LLONG_MAX - (c - '0')) / 10) return LLONG_MAX;
        v = v * 10 + (c - '0');
    }
    return v;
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
    // Relies on entry() having cleared has_search after a change; this function does not check the
    // revision itself.
    if (!e.has_search) make_search_text(e);
    return contains_bytes(e.search, query);
}

LogbookIndex::Entry& LogbookIndex::entry(const RecordPtr& record) {
    // Keyed by address. The entry holds the record too, so the address cannot pass to another
    // record while the entry exists. Callers keep pointers to entries, so the container must not
    // move them.
    Entry& d = entries_[record.get()];
    if (!d.record) d.record = record;
    if (d.revision != record->revision()) {
        d.revision = record->revision();
        d.has_search = false;
        d.has_cells = false;
        d.has_sort_key = false;
    }
    return d;
}

const std::vector<LogbookIndex::Entry*>& LogbookIndex::entries(const RecordList& records,
                                                                    std::vector<Entry*>& cache, bool* changed) {
    // A different length counts as a change on its own: a list that merely lost its tail would
    // match in every remaining slot.
    bool any = cache.size() != records.size();
    cache.resize(records.size(), nullptr);
    for (std::size_t i = 0; i < records.size(); ++i) {
        Entry* d = cache[i];
        // An insert at the head shifts the positions, so the slots are looked up again, but the
        // entries found keep their texts and keys.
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

void LogbookIndex::make_search_text(Entry& d) {
    const LogbookRecord& r = *d.record;
    std::string& s = d.search;
    s.clear();
    std::string scratch;
    for (int i = 0, n = r.size(); i < n; ++i) {
        // The space keeps neighbouring values apart: "20m" and "cw" do not match "mc", while "20m
        // cw" matches when the two fields are adjacent.
        if (i) s += ' ';
        s += r.value_utf8_at(i, scratch);
    }
    lower_utf8(s);
    d.has_search = true;
}

Country LogbookIndex::country_of(const QString& call) {
    auto it = countries_.constFind(call);
    if (it != countries_.cend()) return *it;
    Country c = country_from_callsign(call);
    // An empty answer is stored as well, so an unknown callsign is worked out just once.
    countries_.insert(call, c);
    return c;
}

void LogbookIndex::make_cells(Entry& d) {
    const LogbookRecord& r = *d.record;
    const Fields& f = fields();
    const QString call = field_text(r, f.call);
    const Country country = country_of(call);
    // The order must be that of LOGBOOK_COLUMN_IDS, since order_like_table() uses a column's index
    // there as the index into cells.
    d.cells = QStringList{
        logbook_date_cell(field_text(r, f.qso_date)),
        logbook_time_cell(field_text(r, f.time_on)),
        call,
        country.name.isEmpty() ? QString() : COUNTRY_INDENT + country.name,
        field_text(r, f.name),
        field_text(r, f.band),
        field_text(r, f.mode),
        field_text(r, f.rst_sent),
        field_text(r, f.rst_rcvd),
        field_text(r, f.gridsquare),
    };
    d.flag = country.code;
    d.has_cells = true;
}

// The order apply_tree_sort would give the rows appended in this order: the
// same keys (the table's own make_sort_key / make_pair_sort_key of the
// cells) and the same stable sort, but with each record's key kept between
// fills instead of made anew for every row.
void LogbookIndex::order_like_table(std::vector<Entry*>& rows, const SortState& sort) {
    const int c = LOGBOOK_COLUMN_IDS.indexOf(sort.col);
    // For an unknown sort column the rows keep the order they came in.
    if (c < 0 || rows.size() < 2) return;
    // The table sorts `date` by (date, time).
    const bool pair = sort.col == u"date";
    const int time_col = col(LogbookColumn::time);
    for (Entry* d : rows) {
        // One key is kept per entry, for one column. Turning the direction reuses it; another
        // column replaces it.
        if (d->has_sort_key && d->sort_key_col == sort.col) continue;
        auto cell = [d](int col) { return col < d->cells.size() ? d->cells[col] : QString(); };
        d->sort_key = pair ? make_pair_sort_key(cell(c), cell(time_col)) : make_sort_key(cell(c));
        d->sort_key_col = sort.col;
        d->has_sort_key = true;
    }
    // Descending swaps the operands instead of reversing the result, so equal keys keep their
    // incoming order both ways: keys 2a, 1, 2b give 2a, 2b, 1, where a reversed ascending sort
    // would give 2b, 2a, 1.
    if (sort.desc)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Entry* a, const Entry* b) { return b->sort_key < a->sort_key; });
    else
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Entry* a, const Entry* b) { return a->sort_key < b->sort_key; });
}

}  // namespace vantrel
