/*
 * Keeps the loaded records as a full list and a limited list, and fills the table from the limited
 * one. A new list, a local insert or a changed limit takes the same path: limit, search, then
 * _fill_rows, which swaps the rows in one go. The LogbookIndex holds an Entry per record;
 * _aligned_all and _table_order point to those entries, so they are emptied together with the
 * index. Cell texts are made when the table asks for them, through a formatter that the
 * constructor installs and the destructor takes out.
 */
#include "app/logbook/logbook_view.h"

#include "app/settings/live_values.h"
#include "core/support/table_columns.h"
#include "core/adif/logbook_csv.h"
#include "core/support/numbers.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>

namespace vantrel {

// The callsign is encoded first and the result parsed as already encoded text, so a slash stays
// inside the segment: "A/P" becomes "A%2FP".
QUrl qrz_callsign_url(const QString& call) {
    const QByteArray encoded = QUrl::toPercentEncoding(call);
    return QUrl::fromEncoded("https://www.qrz.com/db/" + encoded, QUrl::StrictMode);
}

LogbookView::LogbookView(SortableTable* qrz_logbook_view, const LiveText& display_limit, const LiveText& search,
                         qint64 saved_display_limit)
    : _table(qrz_logbook_view),
      _table_alive(qrz_logbook_view),
      _display_limit(display_limit),
      _search(search),
      _saved_display_limit(saved_display_limit) {
    // The rows hold their records only; the table asks for the texts of the
    // rows it shows.
    _table->table_model()->set_cell_formatter([this](const TableRow& row, int column) {
        // The cast holds because _fill_rows puts a LogbookRecord into user; a row without a record
        // gets empty texts.
        const auto* record = static_cast<const LogbookRecord*>(row.user.get());
        return record ? _index.cell_text(*record, column) : QString();
    });
}

LogbookView::~LogbookView() {
    // The formatter captures this, so it must not outlive the view. The QPointer turns null when
    // the table goes first, and then nothing is left to take out.
    if (_table_alive) _table_alive->table_model()->set_cell_formatter({});
}

void LogbookView::set_logbook_records(const RecordList& records, bool is_fetched) {
    // Both lists point into the index. Left filled, they would make entries() read through
    // pointers to entries that clear() has dropped.
    _aligned_all.clear();
    _table_order.clear();
    _table_order_valid = false;
    _index.clear();
    // For a list that was not fetched this stays empty, so is_fetched_record() denies its records.
    _fetched = is_fetched ? records : RecordList();
    _logbook_full_records = records;
    _logbook_all_records = apply_logbook_limit(_logbook_full_records);
    _count_confirmed();
    apply_logbook_search();
    // Sent last, so that receivers reading the lists or confirmed_count() find the new state.
    emit shown_count_changed(qint64(_logbook_full_records.size()), qint64(_logbook_all_records.size()));
}

void LogbookView::_count_confirmed() {
    _confirmed_count = std::count_if(_logbook_full_records.begin(), _logbook_full_records.end(),
                                     [](const RecordPtr& r) { return LogbookIndex::is_confirmed(*r); });
}

qint64 LogbookView::display_limit() const {
    if (auto live = parse_whole_saturating(_display_limit.value())) return *live;
    return _saved_display_limit;
}

RecordList LogbookView::apply_logbook_limit(const RecordList& records) const {
    return LogbookIndex::kept_by_limit(records, display_limit());
}

void LogbookView::reapply_logbook_limit() {
    _logbook_all_records = apply_logbook_limit(_logbook_full_records);
    apply_logbook_search();
}

void LogbookView::apply_logbook_search() {
    // matches() compares bytes with a lower-case UTF-8 text, so the query is brought to the same
    // form: " 20M " searches for "20m".
    const std::string query = _search.value().trimmed().toLower().toStdString();
    bool changed = false;
    // This is _aligned_all itself, brought up to date: slot i belongs to record i of the limited
    // list.
    const std::vector<Entry*>& all = _index.entries(_logbook_all_records, _aligned_all, &changed);
    const SortState& sort = _table->sort_state();
    // Typing in the search box alone changes none of these, so the sort is skipped and just the
    // filter runs. A copy is sorted, because sorting _aligned_all would break its match with the
    // record positions.
    if (changed || !_table_order_valid || !(_table_order_sort == sort)) {
        _table_order = all;
        _index.order_like_table(_table_order, sort);
        _table_order_valid = true;
        _table_order_sort = sort;
    }
    // A fresh number per search makes the marks of earlier searches stale without a pass to clear
    // them.
    const std::uint32_t mark = ++_search_mark;
    for (Entry* e : all) {
        if (!query.empty() && !LogbookIndex::matches(*e, query)) continue;
        e->pass_mark = mark;
    }
    std::vector<Entry*> passed;
    passed.reserve(query.empty() ? _table_order.size() : 256);
    for (Entry* e : _table_order)
        if (e->pass_mark == mark) passed.push_back(e);
    _fill_rows(std::move(passed), true);
}

void LogbookView::_fill_rows(std::vector<Entry*> list, bool in_table_order) {
    // A list in another order is sorted here, since replace_rows gets the rows in their final
    // order.
    if (!in_table_order) _index.order_like_table(list, _table->sort_state());
    std::vector<TableRow> rows;
    rows.reserve(list.size());
    for (Entry* e : list) {
        TableRow row;  // no cells: the table formats them from the record
        row.flag = _index.country(*e).code;
        row.user = e->record;  // the row's record: shared with the lists
        rows.push_back(std::move(row));
    }
    // Every row, badge and row-to-record entry is replaced at once, already
    // in the table's sort order; the heading arrows follow the sort state.
    _table->table_model()->replace_rows(std::move(rows));
    _table->update_header_indicator(_table->sort_state().col, _table->sort_state().desc);
}

RecordPtr LogbookView::record_of(RowId row) const {
    return _table->table_model()->user_as<LogbookRecord>(row);
}

bool LogbookView::is_fetched_record(const LogbookRecord* record) const {
    // Compares addresses, not contents: an equal record made elsewhere does not count.
    return std::any_of(_fetched.begin(), _fetched.end(),
                       [record](const RecordPtr& r) { return r.get() == record; });
}

void LogbookView::add_local_logbook_entry(const ConfirmedQso& qso, const QString& logid) {
    // Without an id the entry could not be told apart from the records
    // without one, which the removal below would drop.
    if (logid.isEmpty()) return;
    auto rec = std::make_shared<LogbookRecord>();
    // The dashes and colons go, because the table's cell functions expect bare digits: "12:34" is
    // stored as "1234" and shown as "12:34" again.
    rec->set(u"call", qso.call);
    rec->set(u"qso_date", QString(qso.date).remove(u'-'));
    rec->set(u"time_on", QString(qso.time).remove(u':'));
    rec->set(u"band", qso.band);
    rec->set(u"mode", qso.mode);
    rec->set(u"rst_sent", qso.rst_sent);
    rec->set(u"rst_rcvd", qso.rst_rcvd);
    rec->set(u"gridsquare", qso.grid);
    rec->set(u"app_qrzlog_logid", logid);

    RecordList& full = _logbook_full_records;
    // An entry with the same id is replaced, not doubled. The new one goes to the head and then
    // through the limit like the others, so it is shown only if the limit keeps it.
    full.erase(std::remove_if(full.begin(), full.end(),
                              [&](const RecordPtr& r) { return r->logbook_id() == logid; }),
               full.end());
    full.insert(full.begin(), rec);
    _logbook_all_records = apply_logbook_limit(full);
    _count_confirmed();
    apply_logbook_search();
    emit shown_count_changed(qint64(full.size()), qint64(_logbook_all_records.size()));
}

QString LogbookView::_default_csv_path() {
    QFileDialog dialog(_table->window(), tr("Export QRZ logbook as CSV"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added when the typed name has no extension: "book" becomes "book.csv".
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setNameFilters({tr("CSV files (*.csv)"), tr("All files (*.*)")});
    dialog.selectFile(QStringLiteral("qrz_logbook.csv"));
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void LogbookView::export_logbook_csv() {
    // A copy of the list, because the dialog runs its own event loop and the member may be
    // replaced while it is open.
    const RecordList records = _logbook_full_records;
    if (records.empty()) {
        QMessageBox::warning(_table->window(), tr("Nothing to export"), tr("The QRZ logbook hasn't been loaded yet."));
        return;
    }
    const QString path = choose_csv_path ? choose_csv_path() : _default_csv_path();
    if (path.isEmpty()) return;
    const QByteArray bytes = logbook_csv_bytes(records);
    // Written to a temporary file beside the target and renamed over it:
    // a failed write leaves an earlier file as it was.
    QSaveFile file(path);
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
        QMessageBox::critical(_table->window(), tr("Export failed"), tr("Could not write the CSV file:\n%1").arg(error));
        return;
    }
    // The path goes in last, so that a "%1" or "%2" within it is not taken for a placeholder.
    QMessageBox::information(_table->window(), tr("Export complete"),
                             tr("Exported %1 QSOs to:\n%2").arg(records.size()).arg(path));
}

void LogbookView::on_logbook_double_click(RowId row) {
    if (row == NO_ROW) return;
    const QString call = _table->table_model()->cell(row, col(LogbookColumn::call));
    if (call.isEmpty()) return;
    QDesktopServices::openUrl(qrz_callsign_url(call));
}

}  // namespace vantrel
