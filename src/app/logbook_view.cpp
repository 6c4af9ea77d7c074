/*
 * Turns the loaded logbook records into the rows of the logbook table and handles what the user
 * does there: limit, search, CSV export, opening a callsign page and toggling the QSL status.
 * Records flow from _logbook_full_records through _apply_logbook_limit into _logbook_all_records,
 * then through _apply_logbook_search into fill_rows, which hands the finished rows to the table
 * model. Cells, search text and sort keys are kept per record in derived_ and remade when the
 * record's revision changes. A QSL toggle runs on a worker that reports through _results, and
 * _on_qsl_toggle_result applies the outcome to the record.
 */
#include "app/logbook_view.h"

#include "app/flag_badges.h"
#include "app/guarded.h"
#include "app/live_values.h"
#include "app/logbook_sync.h"
#include "app/main_window.h"
#include "app/service_endpoints.h"
#include "app/vantrel_app.h"
#include "core/adif.h"
#include "core/error_kind.h"
#include "core/logbook_csv.h"
#include "core/qrz/qrz_api.h"
#include "core/worker.h"

#include <QAction>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>

#include <cstring>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>

namespace vantrel {

namespace {

// Used when neither the live text nor the saved setting yields a whole number; see
// _apply_logbook_limit.
constexpr int DEFAULT_DISPLAY_LIMIT = 100;

// The field ids of the names the view reads, interned once.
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
// Built on the first call and shared afterwards, so field lookups compare 16-bit ids instead of
// names.
const Fields& fields() {
    static const Fields f;
    return f;
}

// Linear scan that yields the position of the first match, or -1 when the record lacks the field;
// callers must test for -1 before using it as an index.
int index_of(const LogbookRecord& r, std::uint16_t field) {
    const int n = r.size();
    for (int i = 0; i < n; ++i)
        if (r.field_at(i) == field) return i;
    return -1;
}

// The value of a field as UTF-8 bytes; integers are written into `scratch`.
std::string_view value_utf8(const LogbookRecord& r, int i, std::string& scratch) {
    // The returned view owns nothing: it points into the record or into scratch, so it must be
    // used before either changes. Null gives an empty view, the same as an empty text.
    switch (r.kind_at(i)) {
    case LogbookRecord::Kind::Text:
        return r.text_utf8_at(i);
    case LogbookRecord::Kind::Integer:
        scratch = std::to_string(r.int_at(i));
        return scratch;
    case LogbookRecord::Kind::Null:
        break;
    }
    return {};
}

// A missing field, a null and an empty text all come back as an empty view, which lets
// logbook_id_value fall back with a single empty() test.
std::string_view field_utf8(const LogbookRecord& r, std::uint16_t field, std::string& scratch) {
    const int i = index_of(r, field);
    return i < 0 ? std::string_view() : value_utf8(r, i, scratch);
}

QString field_text(const LogbookRecord& r, std::uint16_t field) {
    const int i = index_of(r, field);
    return i < 0 ? QString() : r.value_at(i);
}

// Empty input is refused, so a record without an id does not count as having id 0.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The record's logbook id as a number for the display order: a non-empty run
// of 0-9 read as an integer, else -1 (also when too large to hold).
qint64 logbook_id_value(const LogbookRecord& r, std::string& scratch) {
    const Fields& f = fields();
    std::string_view id = field_utf8(r, f.app_logid, scratch);
    // logid is read only when the first field is absent or empty. A first field with text other
    // than digits is not replaced by it and gives -1. Reusing scratch is fine here because the
    // earlier view is empty by then.
    if (id.empty()) id = field_utf8(r, f.logid, scratch);
    if (!all_digits(id)) return -1;
    qint64 v = 0;
    for (char c : id) {
        // Tests before multiplying, since signed overflow is undefined. The largest value itself
        // still passes; one more saturates at LLONG_MAX and so sorts ahead of smaller ids.
        if (v > (LLONG_MAX - (c - '0')) / 10) return LLONG_MAX;
        v = v * 10 + (c - '0');
    }
    return v;
}

// An optionally signed decimal whole number with white space around it.
std::optional<qint64> parse_whole_number(const QString& text) {
    // For example " +25 " gives 25 and "-5" gives -5, while "", "+", "12a" and "12.5" give
    // nullopt, which lets the caller try its next source.
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (t[0] == u'+' || t[0] == u'-') {
        negative = t[0] == u'-';
        i = 1;
    }
    if (i >= t.size()) return std::nullopt;
    qint64 v = 0;
    bool overflow = false;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        // After an overflow the loop goes on without adding, so that a later non-digit still
        // rejects the text. A number that is too large ends as LLONG_MAX, whose negation also fits
        // in 64 bits.
        if (!overflow && v > (LLONG_MAX - (c - u'0')) / 10) overflow = true;
        if (!overflow) v = v * 10 + (c - u'0');
    }
    if (overflow) v = LLONG_MAX;
    return negative ? -v : v;
}

// The saved display limit: a whole number (or its text); nullopt otherwise.
std::optional<qint64> saved_whole_number(const Settings& cfg, const char* key) {
    if (!cfg.is_object() || !cfg.contains(key)) return std::nullopt;
    const Settings& v = cfg.at(key);
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Accepts floats without a fraction, so 50.0 gives 50 and 50.5 gives nullopt. The 9.0e18
        // bound lies below 2^63 (about 9.22e18), which keeps the conversion to qint64 defined; NaN
        // and infinity are refused first.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9.0e18) return qint64(d);
        return std::nullopt;
    }
    if (v.is_string()) return parse_whole_number(QString::fromStdString(v.get<std::string>()));
    return std::nullopt;
}

// Lowers plain ASCII in place. The first byte of 0x80 or above stops the loop and the whole string
// goes through QString::toLower instead; the letters already lowered are unaffected by that second
// pass. The query is lowered by the same Qt function, so both sides of the search agree.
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

QString qsl_call(const LogbookRecord& r) {
    return r.contains(u"call") ? r.get(u"call") : QStringLiteral("?");
}

}  // namespace

// ---------------------------------------------------------------- helpers

QString _logbook_date_cell(const QString& d) {
    // "20240131" becomes "2024-01-31"; text of another length is shown as it is, and the
    // characters are not checked to be digits.
    if (d.size() != 8) return d;
    return d.left(4) + u'-' + d.mid(4, 2) + u'-' + d.mid(6, 2);
}

// Cuts at six characters and puts a colon between pairs: "1234" gives "12:34", "123456" gives
// "12:34:56", and an empty text stays empty.
QString _logbook_time_cell(const QString& t) {
    const QString head = t.left(6);
    QString out;
    for (qsizetype i = 0; i < head.size(); i += 2) {
        if (i > 0) out += u':';
        out += head.mid(i, 2);
    }
    return out;
}

QUrl _qrz_callsign_url(const QString& call) {
    // The slash of a portable call must be encoded, or it would split the path: "AB1CD/P" becomes
    // "AB1CD%2FP". fromEncoded then takes the text as already encoded and does not escape the
    // percent sign again.
    const QByteArray encoded = QUrl::toPercentEncoding(call);
    return QUrl::fromEncoded("https://www.qrz.com/db/" + encoded, QUrl::StrictMode);
}

// ---------------------------------------------------------------- LogbookView

LogbookView::LogbookView(VantrelApp& a) : app(a), _results(std::make_shared<ResultSink>(&a.event_queue)) {}

// Workers hold their own shared pointer to the sink, so it can outlive this view; detaching is
// what cuts it off from the application's event queue.
LogbookView::~LogbookView() { _results->detach(); }

// Replaces the whole logbook. The aligned lists and table_order_ hold raw pointers into derived_,
// so they are emptied together with it, before anything can follow a stale one. is_fetched decides
// whether these records may later be resubmitted by _toggle_qsl_sent, and it must be true only for
// complete records.
void LogbookView::_set_logbook_records(RecordList records, bool is_fetched) {
    aligned_all_.clear();
    aligned_fill_.clear();
    table_order_.clear();
    table_order_valid_ = false;
    derived_.clear();
    fetched_ = is_fetched ? records : RecordList();
    _logbook_full_records = std::move(records);
    _logbook_all_records = _apply_logbook_limit(_logbook_full_records);
    _apply_logbook_search();
}

// Picks the records with the highest logbook ids. The live text wins over the saved setting, which
// wins over the default: an empty live text with a saved 50 gives 50. Zero or a negative limit
// returns the list whole and in its input order, without the sort below.
RecordList LogbookView::_apply_logbook_limit(const RecordList& records) {
    qint64 limit = DEFAULT_DISPLAY_LIMIT;
    if (auto live = parse_whole_number(app.live->var_logbook_display_limit.value())) {
        limit = *live;
    } else if (auto saved = saved_whole_number(app.cfg, "qrz_logbook_display_limit")) {
        limit = *saved;
    }
    if (limit <= 0) return records;

    // The date and time views point into the records, which the records parameter keeps alive
    // while the keys are in use.
    struct Key {
        qint64 id;
        std::string_view date;
        std::string_view time;
        std::size_t index;
    };
    const Fields& f = fields();
    std::vector<Key> keys;
    keys.reserve(records.size());
    std::string scratch, s1, s2;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const LogbookRecord& r = *records[i];
        // Dates and times are text in both record forms; an integer there
        // (never written by QRZ or the cache) compares as "".
        const int di = index_of(r, f.qso_date);
        const int ti = index_of(r, f.time_on);
        keys.push_back({logbook_id_value(r, scratch), di < 0 ? std::string_view() : r.text_utf8_at(di),
                        ti < 0 ? std::string_view() : r.text_utf8_at(ti), i});
    }
    // Descending and stable: equal keys keep their input order. UTF-8 byte
    // order is code-point order.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        // Ids compare as numbers, so 12 comes before 9, which text order would reverse. Records
        // without a usable id share -1 and come last, ordered among themselves by date and then
        // time, newest first.
        if (a.id != b.id) return a.id > b.id;
        if (a.date != b.date) return a.date > b.date;
        return a.time > b.time;
    });
    // With 300 records a limit of 100 keeps 100, and a limit of 500 keeps all 300.
    const std::size_t n = std::min<std::size_t>(keys.size(), std::size_t(std::min<qint64>(limit, LLONG_MAX)));
    RecordList out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(records[keys[i].index]);
    return out;
}

// Finds or creates the cached data of a record and drops what is out of date. Only the flags are
// reset; the texts are remade when next needed. Callers keep the address of the result, so
// derived_ must not move its elements while entries are added.
LogbookView::Derived& LogbookView::derived(const RecordPtr& record) {
    Derived& d = derived_[record.get()];
    // The entry shares ownership of the record. Without that, a freed record's address could be
    // reused by a new one, which would then find the old entry under its key.
    if (!d.record) d.record = record;
    if (d.revision != record->revision()) {
        d.revision = record->revision();
        d.has_search = false;
        d.has_cells = false;
        d.has_sort_key = false;
    }
    return d;
}

// Keeps cache[i] matching records[i] and looks up derived_ only for positions that hold another
// record, so an unchanged list costs one comparison pass. changed reports a different size, a
// different record or a new revision, which tells _apply_logbook_search to sort again.
const std::vector<LogbookView::Derived*>& LogbookView::derived_list(const RecordList& records,
                                                                    std::vector<Derived*>& cache, bool* changed) {
    bool any = cache.size() != records.size();
    cache.resize(records.size(), nullptr);
    for (std::size_t i = 0; i < records.size(); ++i) {
        Derived* d = cache[i];
        if (!d || d->record.get() != records[i].get()) {
            cache[i] = &derived(records[i]);
            any = true;
        } else if (d->revision != records[i]->revision()) {
            derived(records[i]);  // brings it up to date
            any = true;
        }
    }
    if (changed) *changed = any;
    return cache;
}

// Joins the field values with single spaces, including fields the table has no column for. The
// values are the stored ones, not the formatted cells: a date kept as 20240131 is found by
// "202401" and not through its dashed form. A query can also match across the space between two
// neighbouring values.
void LogbookView::make_search_text(Derived& d) {
    const LogbookRecord& r = *d.record;
    std::string& s = d.search;
    s.clear();
    std::string scratch;
    for (int i = 0, n = r.size(); i < n; ++i) {
        if (i) s += ' ';
        s += value_utf8(r, i, scratch);
    }
    lower_utf8(s);
    d.has_search = true;
}

// Remembers the result per callsign text, since a logbook often holds the same station more than
// once. The entries do not depend on the records, so _set_logbook_records leaves them in place.
Country LogbookView::country_of(const QString& call) {
    auto it = countries_.constFind(call);
    if (it != countries_.cend()) return *it;
    Country c = country_from_callsign(call);
    countries_.insert(call, c);
    return c;
}

void LogbookView::make_cells(Derived& d) {
    const LogbookRecord& r = *d.record;
    const Fields& f = fields();
    const QString call = field_text(r, f.call);
    const Country country = country_of(call);
    // The order must match the table's columns, because order_like_table indexes this list with
    // the model's column numbers. A new column has to be added at the same place in both.
    d.cells = QStringList{
        _logbook_date_cell(field_text(r, f.qso_date)),
        _logbook_time_cell(field_text(r, f.time_on)),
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

namespace {

// Whether `needle` occurs in `hay` (both non-empty for a meaningful answer).
bool contains_bytes(const std::string& hay, const std::string& needle) {
#ifdef __GLIBC__
    // Searching bytes is enough for UTF-8: a match of a valid needle cannot start in the middle of
    // a character.
    return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
#else
    return std::string_view(hay).find(needle) != std::string_view::npos;
#endif
}

}  // namespace

// Sorts first and filters second. The sorted list of the limited records does not depend on the
// query, so while the user types only the marking and the refill are repeated; a new sort is made
// when the records, the sort column or the direction change. An empty query passes every record.
void LogbookView::_apply_logbook_search() {
    const std::string query = app.live->var_logbook_search.value().trimmed().toLower().toStdString();
    bool changed = false;
    const std::vector<Derived*>& all = derived_list(_logbook_all_records, aligned_all_, &changed);
    const SortState& sort = app.root->tree_logbook->sort_state();
    if (changed || !table_order_valid_ || table_order_col_ != sort.col || table_order_desc_ != sort.desc) {
        table_order_ = all;
        // The cells must exist before order_like_table runs, which makes its sort keys from them.
        for (Derived* d : table_order_)
            if (!d->has_cells) make_cells(*d);
        order_like_table(table_order_);
        table_order_valid_ = true;
        table_order_col_ = sort.col;
        table_order_desc_ = sort.desc;
    }
    // A fresh number for each search makes the marks of earlier searches invalid without a pass to
    // clear them.
    const std::uint32_t mark = ++search_mark_;
    for (Derived* d : all) {
        if (!query.empty()) {
            if (!d->has_search) make_search_text(*d);
            if (!contains_bytes(d->search, query)) continue;
        }
        d->pass_mark = mark;
    }
    std::vector<Derived*> passed;
    passed.reserve(query.empty() ? table_order_.size() : 256);
    // Walks the sorted list instead of all, so the rows that passed keep the table's order and
    // fill_rows can skip sorting.
    for (Derived* d : table_order_)
        if (d->pass_mark == mark) passed.push_back(d);
    fill_rows(std::move(passed), true);
}

// The order apply_tree_sort would give the rows appended in this order: the
// same keys (the table's own make_sort_key / make_pair_sort_key of the
// cells) and the same stable sort, but with each record's key kept between
// fills instead of made anew for every row.
void LogbookView::order_like_table(std::vector<Derived*>& rows) {
    SortableTable* table = app.root->tree_logbook;
    const SortState& sort = table->sort_state();
    SortableTableModel* model = table->table_model();
    const int c = model->column_index(sort.col);
    // An unknown sort column leaves the rows in the order they came in.
    if (c < 0 || rows.size() < 2) return;
    // Sorting by date takes the time column into the key too, so that QSOs of the same day line up
    // by time.
    const bool pair = sort.col == u"date" && model->column_index(u"time") >= 0;
    const int time_col = model->column_index(u"time");
    for (Derived* d : rows) {
        // A kept key is valid only for the column it was made from; a change of direction can
        // reuse it, but a change of column cannot. derived() clears has_sort_key when the record
        // changes.
        if (d->has_sort_key && d->sort_key_col == sort.col) continue;
        auto cell = [d](int col) { return col < d->cells.size() ? d->cells[col] : QString(); };
        d->sort_key = pair ? make_pair_sort_key(cell(c), cell(time_col)) : make_sort_key(cell(c));
        d->sort_key_col = sort.col;
        d->has_sort_key = true;
    }
    // Descending swaps the operands instead of reversing an ascending result, which would also
    // reverse the order of equal keys.
    if (sort.desc)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Derived* a, const Derived* b) { return b->sort_key < a->sort_key; });
    else
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Derived* a, const Derived* b) { return a->sort_key < b->sort_key; });
}

// Shows the given records without limit or search. It has its own aligned cache, so the one kept
// for _logbook_all_records is not overwritten.
void LogbookView::_fill_logbook(const RecordList& records) {
    fill_rows(derived_list(records, aligned_fill_), false);
}

// in_table_order is the caller's promise that the list is already sorted; with false it is sorted
// here, after the missing cells have been made.
void LogbookView::fill_rows(std::vector<Derived*> list, bool in_table_order) {
    SortableTable* table = app.root->tree_logbook;
    for (Derived* d : list)
        if (!d->has_cells) make_cells(*d);
    if (!in_table_order) order_like_table(list);
    std::vector<TableRow> rows;
    rows.reserve(list.size());
    for (Derived* d : list) {
        TableRow row;
        row.cells = d->cells;
        row.flag = d->flag;
        row.user = d->record;  // the row's record: shared with the lists
        rows.push_back(std::move(row));
    }
    // Every row, badge and row-to-record entry is replaced at once, already
    // in the table's sort order; the heading arrows follow the sort state.
    table->table_model()->replace_rows(std::move(rows));
    table->update_header_indicator(table->sort_state().col, table->sort_state().desc);
}

// Returns the record that fill_rows stored with the row. Row ids belong to the current fill, so
// code that outlasts a refill should hold the record and not the id.
RecordPtr LogbookView::_logbook_iid_to_record(RowId row) const {
    return app.root->tree_logbook->table_model()->user_as<LogbookRecord>(row);
}

// Compares addresses, not contents: a local entry with the same id as a fetched record does not
// count as fetched.
bool LogbookView::_is_fetched_record(const LogbookRecord* record) const {
    return std::any_of(fetched_.begin(), fetched_.end(),
                       [record](const RecordPtr& r) { return r.get() == record; });
}

// Shows an uploaded QSO without a new fetch. The entry is not added to fetched_, so
// _toggle_qsl_sent refuses it until the logbook is fetched.
void LogbookView::_add_local_logbook_entry(const QMap<QString, QString>& cells, const QString& logid_in) {
    const QString logid = logid_in;
    // Without an id the entry could not be told apart from the records
    // without one, which the removal below would drop.
    if (logid.isEmpty()) return;
    auto rec = std::make_shared<LogbookRecord>();
    rec->set(u"call", cells.value("call"));
    // Undoes the cell format so that the limit's sort compares like with like: "2024-01-31"
    // becomes "20240131", and "12:34" below becomes "1234".
    rec->set(u"qso_date", QString(cells.value("date")).remove(u'-'));
    rec->set(u"time_on", QString(cells.value("time")).remove(u':'));
    rec->set(u"band", cells.value("band"));
    rec->set(u"mode", cells.value("mode"));
    rec->set(u"rst_sent", cells.value("rst_s"));
    rec->set(u"rst_rcvd", cells.value("rst_r"));
    rec->set(u"gridsquare", QString());
    rec->set(u"app_qrzlog_logid", logid);

    RecordList& full = _logbook_full_records;
    // Drops an earlier record with the same id, so adding the same QSO twice leaves one row.
    full.erase(std::remove_if(full.begin(), full.end(),
                              [&](const RecordPtr& r) { return r->logbook_id() == logid; }),
               full.end());
    full.insert(full.begin(), rec);
    _logbook_all_records = _apply_logbook_limit(full);
    _apply_logbook_search();
    app.logbook_sync->_update_logbook_label(qint64(full.size()), std::nullopt);
}

QString LogbookView::default_csv_path() {
    QFileDialog dialog(app.root, tr("Export QRZ logbook as CSV"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setNameFilters({tr("CSV files (*.csv)"), tr("All files (*.*)")});
    dialog.selectFile(QStringLiteral("qrz_logbook.csv"));
    // Cancelling returns an empty path, which _export_logbook_csv takes as a silent stop.
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void LogbookView::_export_logbook_csv() {
    // Exports the full list, regardless of display limit and search. The copy shares the records
    // and keeps the list steady while the dialog below runs its own event loop, in which the
    // member could be replaced.
    const RecordList records = _logbook_full_records;
    if (records.empty()) {
        QMessageBox::warning(app.root, tr("Nothing to export"), tr("The QRZ logbook hasn't been loaded yet."));
        return;
    }
    const QString path = choose_csv_path ? choose_csv_path() : default_csv_path();
    if (path.isEmpty()) return;
    const QByteArray bytes = logbook_csv_bytes(records);
    // Written to a temporary file beside the target and renamed over it:
    // a failed write leaves an earlier file as it was.
    QSaveFile file(path);
    // Where this fallback applies, the target is written directly, without the temporary file and
    // the rename.
    file.setDirectWriteFallback(true);  // a folder that takes no new files
    QString error;
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
    } else if (file.write(bytes) != bytes.size()) {
        error = file.errorString();
        file.cancelWriting();
    } else if (!file.commit()) {
        error = file.errorString();
    }
    if (!error.isNull()) {
        QMessageBox::critical(app.root, tr("Export failed"), tr("Could not write the CSV file:\n%1").arg(error));
        return;
    }
    // The path is filled in last, so a percent sign followed by a digit in a file name is not
    // taken for a place marker.
    QMessageBox::information(app.root, tr("Export complete"),
                             tr("Exported %1 QSOs to:\n%2").arg(records.size()).arg(path));
}

void LogbookView::_on_logbook_double_click(RowId row) {
    if (row == NO_ROW) return;
    const QString call = app.root->tree_logbook->table_model()->cell(row, u"call");
    if (call.isEmpty()) return;
    QDesktopServices::openUrl(_qrz_callsign_url(call));
}

QString LogbookView::_qsl_menu_title(const LogbookRecord& record) {
    // Uses the same test as _toggle_qsl_sent, trimmed and without regard to case, so " y " counts
    // as sent. Both must change together, or the menu would offer the opposite of what happens.
    return record.get(u"qsl_sent").trimmed().toUpper() == u"Y" ? tr("Mark QSL as NOT sent")
                                                               : tr("Mark QSL as sent");
}

void LogbookView::_on_logbook_right_click(RowId row, const QPoint& global_pos) {
    if (row == NO_ROW) return;
    RecordPtr record = _logbook_iid_to_record(row);
    if (!record) return;
    app.root->tree_logbook->select_row(row);
    QMenu menu(app.root);
    menu.setObjectName(QStringLiteral("menu_logbook_qsl"));
    QAction* action = menu.addAction(_qsl_menu_title(*record));
    // The action holds the record itself, not the row, because the table can be refilled while the
    // menu is open.
    connect(action, &QAction::triggered, this, [this, record] {
        guarded("_toggle_qsl_sent", [&] { _toggle_qsl_sent(record); });
    });
    menu.exec(global_pos);
}

// Checks, asks, and then sends from a worker. The flag allows one update at a time and stays set
// until _on_qsl_toggle_result runs.
void LogbookView::_toggle_qsl_sent(const RecordPtr& record) {
    if (!record || _qsl_toggle_in_progress) return;
    const QString title = tr("Update QRZ QSL status");
    // A record restored from the cache or added after an upload holds only a
    // few fields; resubmitting it with REPLACE would overwrite the full QSO
    // on QRZ with them. Only records of a fetch carry the whole QSO.
    if (!_is_fetched_record(record.get())) {
        QMessageBox::information(app.root, title,
                                 tr("The full record of this QSO has not been loaded from QRZ yet.\n\n"
                                    "Please load the QRZ logbook first and try again."));
        return;
    }
    const QString key = app.live->var_api_key.value().trimmed();
    if (key.isEmpty()) {
        QMessageBox::warning(app.root, tr("No API key"), tr("Please enter a QRZ API key first."));
        return;
    }
    const QString new_status = record->get(u"qsl_sent").trimmed().toUpper() == u"Y" ? QStringLiteral("N")
                                                                                    : QStringLiteral("Y");
    const QString call = qsl_call(*record);
    const QString state = new_status == u"Y" ? tr("sent") : tr("not sent");
    const QString question =
        tr("Mark QSL as %1 for %2 on QRZ?").arg(state, call) + QStringLiteral("\n\n") +
        tr("This resubmits the full QSO record to QRZ (ACTION=INSERT, OPTION=REPLACE) with just this field changed.");
    if (QMessageBox::question(app.root, title, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;

    // The change goes into a copy, so the shown record stays as it was if QRZ refuses the update.
    // Switching to "N" leaves an existing qslsdate untouched.
    LogbookRecord copy = *record;
    copy.set(u"qsl_sent", new_status);
    if (new_status == u"Y")
        copy.set(u"qslsdate", QDateTime::currentDateTimeUtc().date().toString(QStringLiteral("yyyyMMdd")));
    const QString adif = build_adif_record_from_fields(copy);
    const OptText qslsdate = copy.contains(u"qslsdate") ? OptText(copy.get(u"qslsdate")) : std::nullopt;

    _qsl_toggle_in_progress = true;
    const QrzEndpoint endpoint = qrz_endpoint();
    // Captures values and shared pointers but not this, since the worker may outlive the view. The
    // record is only carried along, not read here. Success and each of the catch branches lead to
    // the put at the end; without an event the flag would stay set and block later toggles.
    start_worker([queue = _results, key, adif, endpoint, record, new_status, qslsdate] {
        QslToggleResultEvent ev;
        try {
            const QrzClient client(key,
                                   endpoint.url.isEmpty() ? QUrl(QString::fromLatin1(API_URL)) : QUrl(endpoint.url),
                                   endpoint.trusted_cas.isEmpty()
                                       ? std::nullopt
                                       : std::optional<QList<QSslCertificate>>(endpoint.trusted_cas));
            client.insert_qso(adif, true);
            ev.ok = true;
            ev.record = record;
            ev.new_status = new_status;
            ev.qslsdate = qslsdate;
        } catch (const QrzApiError& e) {
            ev.ok = false;
            ev.detail = e.message();
        } catch (const std::exception& e) {
            write_trace("QSL update", e);
            ev.ok = false;
            ev.detail = QStringLiteral("Unexpected error: ") + kind_and_message(e);
        } catch (...) {
            write_trace("QSL update", QStringLiteral("UnknownError: unknown failure"));
            ev.ok = false;
            ev.detail = QStringLiteral("Unexpected error: UnknownError: unknown failure");
        }
        queue->put(std::move(ev));
    });
}

void LogbookView::_on_qsl_toggle_result(QslToggleResultEvent& ev) {
    // Cleared before any box opens and for both outcomes, so a failed update can be tried again.
    _qsl_toggle_in_progress = false;
    if (!ev.ok || !ev.record) {
        QMessageBox::critical(app.root, tr("Update failed"),
                              tr("Could not update QSL status on QRZ:\n%1").arg(ev.detail));
        return;
    }
    // The record is shared with the lists, so setting the fields here changes the shown QSO
    // without a new fetch. The refill remakes its cells only if revision() has moved on.
    LogbookRecord& r = *ev.record;
    r.set(u"qsl_sent", ev.new_status);
    if (ev.qslsdate && !ev.qslsdate->isEmpty()) r.set(u"qslsdate", *ev.qslsdate);
    _apply_logbook_search();
    QMessageBox::information(app.root, tr("Updated"), tr("QSL status updated on QRZ for %1.").arg(qsl_call(r)));
}

}  // namespace vantrel
