#pragma once
// What the QRZ Logbook table and its search need from each record, worked
// out once and kept per record until the record changes (its revision):
// the country (for the flag and the `country` cell) and the sort key of the
// column the table is sorted by. The table's cells are not kept: the table
// asks cell_text for the few rows it paints, and the search looks in the
// record's own search text.
//
// Records are kept alive by the index while it holds their entries, so a
// record's address identifies it. GUI thread only.

#include "core/support/sort_key.h"
#include "core/settings/settings.h"  // SortState
#include "core/adif/bands_countries.h"
#include "core/adif/logbook_record.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantrel {

// The table cells of one record: `date` as YYYY-MM-DD when qso_date has 8
// characters, `time` as HH:MM:SS from the first six characters of time_on.
QString logbook_date_cell(const QString& qso_date);
QString logbook_time_cell(const QString& time_on);
// Whether QRZ marks the QSO confirmed: app_qrzlog_status "C" (any case).
bool logbook_is_confirmed(const QString& qrz_status);
// The `confirmed` cell: for a confirmed QSO its confirmation date
// (app_qrzlog_qsldate, shown as the `date` cell is) or "yes" when QRZ gives
// none; "" for any other QSO.
QString logbook_confirmed_cell(const QString& qrz_status, const QString& qsldate);

class LogbookIndex {
public:
    static constexpr int NO_COUNTRY_YET = -1;
    struct Entry {
        RecordPtr record;         // keeps the record (and its address) alive
        std::uint32_t revision = 0;
        int country = NO_COUNTRY_YET;  // into the index's country list
        int sort_key_col = -1;    // the column `sort_key` was made for; -1: none
        std::uint32_t pass_mark = 0;  // the search that last let it through
        SortKey sort_key;         // the table's own key of that column
    };

    // The record's entry, brought up to date with its revision.
    Entry& entry(const RecordPtr& record);
    // The entry of every record of `records`, in order, reusing the last
    // answer kept in `cache` while the list holds the same records.
    // `changed`: whether any entry differs from the last answer.
    const std::vector<Entry*>& entries(const RecordList& records, std::vector<Entry*>& cache,
                                       bool* changed = nullptr);
    // Whether the record's search text holds `query` (lower-cased UTF-8).
    static bool matches(Entry& e, const std::string& query);
    // The country of the entry's callsign ("" name and code when none fits).
    const Country& country(Entry& e);
    // The text of one table cell of a record (column: LogbookColumn).
    QString cell_text(const LogbookRecord& r, int column);
    // The order the table's stable sort by `sort` would give rows appended
    // in this order, with each record's key kept between fills.
    void order_like_table(std::vector<Entry*>& rows, const SortState& sort);
    // Whether QRZ marks the record confirmed (logbook_is_confirmed).
    static bool is_confirmed(const LogbookRecord& r);
    // Forgets every entry.
    void clear() { _entries.clear(); }

    // The record's logbook id as a number for the display order: a
    // non-empty run of 0-9 read as an integer, else -1 (also when too large).
    static qint64 logbook_id_value(const LogbookRecord& r, std::string& scratch);
    // The records a display limit keeps (limit <= 0: all of them), newest
    // logbook id first, then qso_date and time_on, all descending; equal
    // keys keep their order. Reads the records only: any thread that may
    // read them may call it.
    static RecordList kept_by_limit(const RecordList& records, qint64 limit);
    // The values of qso_date and time_on as UTF-8 ("" when absent).
    static std::string_view date_utf8(const LogbookRecord& r);
    static std::string_view time_utf8(const LogbookRecord& r);

private:
    int _country_index(const QString& call);
    QString _cell_text(const LogbookRecord& r, int column, const Country* known);

    std::unordered_map<const LogbookRecord*, Entry> _entries;  // nodes never move
    // Every country seen, once: entries name theirs by position.
    std::vector<Country> _countries;
    QHash<QString, int> _country_at;  // country code -> position
};

}  // namespace vantrel
