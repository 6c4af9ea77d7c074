#pragma once
// The QRZ Logbook table: display limit, search, fill, the local insert of a
// fresh upload, CSV export and the callsign page on double click.
//
// Records are shared, never copied: the full list, the limited list and the
// table rows (TableRow::user) hold the same RecordPtr objects, so a change
// made through one is seen through all. What the table and the search need
// from a record is kept per record by a LogbookIndex.

#include "core/logbook/confirmed_qso.h"
#include "core/logbook/logbook_index.h"
#include "app/widgets/sortable_table.h"
#include "core/adif/logbook_record.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <vector>

namespace vantrel {

class LiveText;

// The QRZ page of a callsign, the callsign percent-encoded as one path
// segment (no callsign text can change the URL's path or query).
QUrl qrz_callsign_url(const QString& call);

class LogbookView : public QObject {
    Q_OBJECT
public:
    // `display_limit` and `search` are the live values; `saved_display_limit`
    // is the saved one (the fallback while the live one is not a number).
    LogbookView(SortableTable* qrz_logbook_view, const LiveText& display_limit, const LiveText& search,
                qint64 saved_display_limit);
    ~LogbookView() override;

    // Replaces both lists with `records` (the full list; the limited list is
    // worked out from it) and refills the table. `fetched`: the records came
    // from a fetch and hold the full QSO (only such records may be
    // resubmitted for a QSL update).
    void set_logbook_records(const RecordList& records, bool fetched);
    // The records the display limit keeps, newest logbook id first.
    RecordList apply_logbook_limit(const RecordList& records) const;
    // The display limit in force: the live value when it is a whole number,
    // else the saved one (0 or less: no limit).
    qint64 display_limit() const;
    // The saved display limit changed; it counts from the next recomputation.
    void set_saved_display_limit(qint64 limit) { _saved_display_limit = limit; }
    // The limit again (after the settings were saved), then the search.
    void reapply_logbook_limit();
    // Refills the table from the limited records through the search text.
    void apply_logbook_search();
    // A QSO that was just uploaded with a LOGID joins the table at once.
    void add_local_logbook_entry(const ConfirmedQso& qso, const QString& logid);
    // Menu command and button "Export CSV...".
    void export_logbook_csv();
    // Double click on a row: the callsign's QRZ page in the browser.
    void on_logbook_double_click(RowId row);

    // Every record loaded: the last fetch or the cache, local inserts at the
    // head.
    const RecordList& full_records() const { return _logbook_full_records; }
    // The records the display limit keeps.
    const RecordList& shown_records() const { return _logbook_all_records; }
    // How many of full_records() QRZ marks confirmed (app_qrzlog_status C).
    qint64 confirmed_count() const { return _confirmed_count; }
    // The record a table row shows; null when the row is unknown.
    RecordPtr record_of(RowId row) const;
    // Whether the record came from a fetch (holds the full QSO).
    bool is_fetched_record(const LogbookRecord* record) const;

    // The file the CSV export writes to; "" = cancelled. Default: the save
    // dialog. Tests put their own chooser here.
    std::function<QString()> choose_csv_path;

signals:
    // The records loaded and the records the limit keeps, after the list
    // was replaced or a local entry added.
    void shown_count_changed(qint64 loaded, qint64 shown);

private:
    using Entry = LogbookIndex::Entry;
    // Replaces all rows of qrz_logbook_view with `list` (sorted first unless
    // already in the table's order).
    void _fill_rows(std::vector<Entry*> list, bool in_table_order);
    QString _default_csv_path();
    // Counts the confirmed records of the full list.
    void _count_confirmed();

    SortableTable* _table;
    QPointer<SortableTable> _table_alive;  // the table's texts come from here while both live
    const LiveText& _display_limit;
    const LiveText& _search;
    qint64 _saved_display_limit;

    RecordList _logbook_full_records;
    RecordList _logbook_all_records;
    qint64 _confirmed_count = 0;
    LogbookIndex _index;
    // The index's last answers for the limited list.
    std::vector<Entry*> _aligned_all;
    // The limited list in the table's sort order (for _table_order_sort).
    // The search keeps the records that pass in this order, which is the
    // order the table's stable sort gives any part of the list.
    std::vector<Entry*> _table_order;
    bool _table_order_valid = false;
    SortState _table_order_sort;
    std::uint32_t _search_mark = 0;
    // The records of the last fetch (kept alive so that their addresses
    // identify them).
    RecordList _fetched;
};

}  // namespace vantrel
