#pragma once
// The QRZ Logbook table: display limit, search, fill, the local insert of a
// fresh upload, CSV export, the callsign page on double click and the
// QSL-sent toggle from the context menu.
//
// Records are shared, never copied: the full list, the limited list and the
// table rows (TableRow::user) hold the same RecordPtr objects, so a change
// made through one is seen through all. What the table and the search need
// from a record (its lower-cased search text, its cells, its flag) is worked
// out once and kept per record until the record's revision changes.

#include "app/qso_pipeline.h"  // ResultSink
#include "app/sortable_table.h"
#include "core/bands_countries.h"
#include "core/events.h"
#include "core/logbook_record.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <string>
#include <unordered_map>

namespace vantrel {

class VantrelApp;

// The table cells of one record: `date` as YYYY-MM-DD when qso_date has 8
// characters, `time` as HH:MM:SS from the first six characters of time_on.
QString _logbook_date_cell(const QString& qso_date);
QString _logbook_time_cell(const QString& time_on);

// The QRZ page of a callsign, the callsign percent-encoded as one path
// segment (no callsign text can change the URL's path or query).
QUrl _qrz_callsign_url(const QString& call);

class LogbookView : public QObject {
    Q_OBJECT
public:
    explicit LogbookView(VantrelApp& app);
    ~LogbookView() override;

    // ---- the record lists (GUI thread only)
    // Every record loaded: the last fetch or the cache, local inserts at the
    // head.
    RecordList _logbook_full_records;
    // The records the display limit keeps.
    RecordList _logbook_all_records;
    // A QSL update worker is running.
    bool _qsl_toggle_in_progress = false;

    // Replaces both lists with `records` (the full list; the limited list is
    // worked out from it) and refills the table. `fetched`: the records came
    // from a fetch and hold the full QSO (only such records may be
    // resubmitted for a QSL update).
    void _set_logbook_records(RecordList records, bool fetched);

    // The records the display limit keeps.
    RecordList _apply_logbook_limit(const RecordList& records);
    // Refills the table from the limited records through the search text.
    void _apply_logbook_search();
    // Replaces all rows of tree_logbook.
    void _fill_logbook(const RecordList& records);
    // A QSO that was just uploaded with a LOGID: `qso_cells` are the Logged
    // QSOs row's cells by column id (date, time, call, country, ...).
    void _add_local_logbook_entry(const QMap<QString, QString>& qso_cells, const QString& logid);
    // Menu command and button "Export CSV...".
    void _export_logbook_csv();
    // Double click on a row / right click (row under the cursor, NO_ROW
    // over empty space; global position for the menu).
    void _on_logbook_double_click(RowId row);
    void _on_logbook_right_click(RowId row, const QPoint& global_pos);
    // The menu entry's title for a record: "Mark QSL as NOT sent" when its
    // qsl_sent is Y (any case, spaces around), else "Mark QSL as sent".
    static QString _qsl_menu_title(const LogbookRecord& record);
    // Starts one QSL-sent update of the record (asks first).
    void _toggle_qsl_sent(const RecordPtr& record);
    // Result of one QSL-sent update.
    void _on_qsl_toggle_result(QslToggleResultEvent& ev);

    // The record a table row shows (`_logbook_iid_to_record`); null when the
    // row is unknown.
    RecordPtr _logbook_iid_to_record(RowId row) const;
    // Whether the record came from a fetch (holds the full QSO).
    bool _is_fetched_record(const LogbookRecord* record) const;

    // The file the CSV export writes to; "" = cancelled. Default: the save
    // dialog. Tests put their own chooser here.
    std::function<QString()> choose_csv_path;

    VantrelApp& app;
    // Where the QSL worker puts its result; detached when this goes.
    std::shared_ptr<ResultSink> _results;

private:
    struct Derived {
        RecordPtr record;         // keeps the record (and its address) alive
        std::uint32_t revision = 0;
        bool has_search = false;
        bool has_cells = false;
        std::string search;       // lower-cased UTF-8, values joined by spaces
        QStringList cells;        // in the table's column order
        QString flag;             // country code, "" = placeholder
        bool has_sort_key = false;
        QString sort_key_col;     // the column `sort_key` was made for
        SortKey sort_key;         // the table's own key of that column
        std::uint32_t pass_mark = 0;  // the search that last let it through
    };
    Derived& derived(const RecordPtr& record);
    // The Derived of every record of `records`, in order (reusing the last
    // answer's lookups while the list holds the same records).
    const std::vector<Derived*>& derived_list(const RecordList& records, std::vector<Derived*>& cache,
                                              bool* changed = nullptr);
    void order_like_table(std::vector<Derived*>& rows);
    void fill_rows(std::vector<Derived*> rows, bool in_table_order);
    void make_search_text(Derived& d);
    void make_cells(Derived& d);
    Country country_of(const QString& call);
    QString default_csv_path();

    std::unordered_map<const LogbookRecord*, Derived> derived_;  // nodes never move
    // derived_list's last answers for the limited list and for a fill.
    std::vector<Derived*> aligned_all_, aligned_fill_;
    // The limited list in the table's sort order (for sort_col_/sort_desc_).
    // The search keeps the records that pass in this order, which is the
    // order the table's stable sort gives any part of the list.
    std::vector<Derived*> table_order_;
    bool table_order_valid_ = false;
    QString table_order_col_;
    bool table_order_desc_ = false;
    std::uint32_t search_mark_ = 0;
    QHash<QString, Country> countries_;
    // The records of the last fetch (kept alive so that their addresses
    // identify them).
    RecordList fetched_;
};

}  // namespace vantrel
