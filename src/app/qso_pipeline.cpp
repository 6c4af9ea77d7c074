#include "app/qso_pipeline.h"

#include "app/guarded.h"
#include "app/last_error.h"
#include "app/live_values.h"
#include "app/table_columns.h"
#include "core/adif.h"
#include "core/bands_countries.h"
#include "core/error_kind.h"
#include "core/qrz/qrz_api.h"
#include "core/storage.h"
#include "core/worker.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <algorithm>
#include <limits>
#include <vector>

namespace vantrel {

namespace {

const QString STATUS_SENDING = QStringLiteral("sending...");
const QString STATUS_RETRYING = QStringLiteral("retrying...");
const QString STATUS_RETRYING_REPLACE = QStringLiteral("retrying (replacing duplicate)...");
const QString STATUS_FAILED = QStringLiteral("FAILED");
const QString STATUS_PENDING = QStringLiteral("pending");
const QString NO_KEY_REASON = QStringLiteral("No QRZ API key configured");

using Cells = RowCells<QsoColumn>;

QString ok_label(const OptText& logid) {
    if (logid && !logid->isEmpty()) return QStringLiteral("OK (LOGID ") + *logid + QStringLiteral(")");
    return QStringLiteral("OK");
}

QString text_or_empty(const OptText& t) { return t ? *t : QString(); }

// The start of a QSO: datetime_on when valid, else datetime_off (UTC).
std::optional<QDateTime> start_time(const QsoLogged& q) {
    if (q.datetime_on && q.datetime_on->isValid()) return q.datetime_on->toUTC();
    if (q.datetime_off.isValid()) return q.datetime_off.toUTC();
    return std::nullopt;
}

QString country_cell(const Country& c) { return c.name.isEmpty() ? QString() : COUNTRY_INDENT + c.name; }

}  // namespace

QsoPipeline::QsoPipeline(Storage& store, SortableTable* tree_qsos, const LiveBool& notifications,
                         std::function<QString()> saved_api_key, QrzEndpoint endpoint, EventQueue& queue,
                         LastError& last_error)
    : store_(store),
      table_(tree_qsos),
      notifications_(notifications),
      saved_api_key_(std::move(saved_api_key)),
      endpoint_(std::move(endpoint)),
      last_error_(last_error),
      _results(std::make_shared<ResultSink>(&queue)) {}

QsoPipeline::~QsoPipeline() {
    _results->detach();  // the queue goes with the application
    if (_menu) delete _menu.data();
}

// ---------------------------------------------------------------- a logged QSO

void QsoPipeline::on_qso_logged(WsjtxMessage& msg) {
    QsoLogged* q = msg.qso_logged();
    if (!q) return;

    // 1. The band, into the message: the store and the table read it there.
    const quint64 freq = q->tx_frequency_hz;
    const auto hz = static_cast<std::int64_t>(
        std::min<quint64>(freq, static_cast<quint64>(std::numeric_limits<std::int64_t>::max())));
    q->band = band_from_freq_hz(hz);
    const QString band = *q->band;

    // 2-3. The ADIF record, then the PENDING row. A store failure ends the
    // handling here: no row, no notification, no upload.
    const QString adif = build_adif_record(msg);
    const qint64 row_id = store_.add_qso(msg, adif);

    // 4-6. The row's cells.
    const std::optional<QDateTime> start = start_time(*q);
    const QString call = text_or_empty(q->dx_call);
    const Country country = country_from_callsign(call);
    Cells cells;
    cells[QsoColumn::date] = start ? start->date().toString(u"yyyy-MM-dd") : QString();
    cells[QsoColumn::time] = start ? start->time().toString(u"HH:mm:ss") : QString();
    cells[QsoColumn::call] = call;
    cells[QsoColumn::country] = country_cell(country);
    cells[QsoColumn::band] = band;
    cells[QsoColumn::mode] = text_or_empty(q->mode);
    cells[QsoColumn::rst_s] = text_or_empty(q->report_sent);
    cells[QsoColumn::rst_r] = text_or_empty(q->report_received);
    cells[QsoColumn::status] = STATUS_SENDING;

    // 7-9. Appended with its tag and flag (the placeholder when no country
    // was found), and entered in both maps.
    TableRow row;
    row.cells = cells.list();
    row.tag = RowTag::Pending;
    row.flag = country.code;
    _append_row(row_id, std::move(row));

    // 10. Re-sort by qso_sort.
    table_->apply_tree_sort();

    // 11. The notification: "{call}  {band}  {mode}".
    const QString toast_call = call.isEmpty() ? QStringLiteral("?") : call;
    _show_qso_toast((toast_call + QStringLiteral("  ") + band + QStringLiteral("  ") + text_or_empty(q->mode))
                        .trimmed());

    // 12. The QSO is over: blank the radio bar's message, neutral colours.
    emit qso_logged();

    // 13. Upload, not replacing duplicates.
    _start_upload(row_id, adif, false);
}

RowId QsoPipeline::_append_row(qint64 row_id, TableRow row) {
    row.key = row_id;
    const RowId iid = table_->table_model()->append_row(std::move(row));
    _row_to_iid.insert(row_id, iid);
    _iid_to_row_id.insert(iid, row_id);
    return iid;
}

void QsoPipeline::_start_upload(qint64 row_id, const QString& adif_record, bool replace_duplicates) {
    UploadJob job;
    job.row_id = row_id;
    job.adif_record = adif_record;
    job.replace_duplicates = replace_duplicates;
    // The saved key, not the entry's live value; the worker never reads the
    // settings itself (they may be rewritten here at any time).
    job.api_key = saved_api_key_();
    job.endpoint = endpoint_;
    _uploading.insert(row_id);
    start_worker([sink = _results, job = std::move(job)] { sink->put(upload_qso(job)); });
}

// ---------------------------------------------------------------- the worker

QrzResultEvent QsoPipeline::upload_qso(const UploadJob& job) {
    QrzResultEvent ev;
    ev.row_id = job.row_id;
    ev.status = UploadState::fail;
    if (job.api_key.isEmpty()) {
        ev.reason = NO_KEY_REASON;
        return ev;
    }
    const std::optional<QString> failure = run_job<QrzApiError>("QSO upload", [&] {
        const QrzResponse response = make_qrz_client(job.api_key, job.endpoint)
                                         .insert_qso(job.adif_record, job.replace_duplicates);
        const auto logid = response.constFind(QStringLiteral("LOGID"));
        if (logid != response.constEnd()) ev.logid = *logid;
    });
    if (!failure) {
        ev.status = UploadState::ok;
        return ev;
    }
    ev.logid.reset();
    ev.reason = *failure;
    // The key never shows in a reason, whoever wrote the text.
    const QString key = job.api_key.trimmed();
    if (key.size() >= 4) ev.reason.replace(key, QStringLiteral("********"), Qt::CaseInsensitive);
    return ev;
}

// ---------------------------------------------------------------- the result

void QsoPipeline::on_qrz_result(const QrzResultEvent& ev) {
    const bool ok = ev.status == UploadState::ok;
    _uploading.remove(ev.row_id);

    // 1. Stored first, whether or not the row is shown.
    store_.update_status(ev.row_id, ev.status, ev.logid, ok ? OptText() : OptText(ev.reason));

    // 2. The row, if shown.
    const auto found = _row_to_iid.constFind(ev.row_id);
    if (found == _row_to_iid.constEnd()) return;
    const RowId iid = *found;
    SortableTableModel* model = table_->table_model();
    if (!model->contains(iid)) return;

    // 3-4. Status, detail and tag; no re-sort.
    if (ok) {
        model->set_cell(iid, col(QsoColumn::status), ok_label(ev.logid));
        model->set_cell(iid, col(QsoColumn::detail), QString());
        model->set_tag(iid, RowTag::Ok);
        if (ev.logid && !ev.logid->isEmpty()) {
            auto cell = [&](QsoColumn c) { return model->cell(iid, col(c)); };
            emit upload_confirmed(ConfirmedQso{cell(QsoColumn::call), cell(QsoColumn::date), cell(QsoColumn::time),
                                               cell(QsoColumn::band), cell(QsoColumn::mode), cell(QsoColumn::rst_s),
                                               cell(QsoColumn::rst_r)},
                                  *ev.logid);
        }
    } else {
        model->set_cell(iid, col(QsoColumn::status), STATUS_FAILED);
        model->set_cell(iid, col(QsoColumn::detail), ev.reason);
        model->set_tag(iid, RowTag::Fail);
    }
}

// ---------------------------------------------------------------- retry

QMenu* QsoPipeline::context_menu() const { return _menu.data(); }

bool QsoPipeline::offers_retry(RowId iid) const {
    const TableRow* row = table_->table_model()->row(iid);
    if (!row) return false;
    if (row->tag == RowTag::Fail) return true;
    // An amber row with no upload under way was restored from a stored
    // "PENDING" state: its upload never reported back.
    const auto id = _iid_to_row_id.constFind(iid);
    return row->tag == RowTag::Pending && id != _iid_to_row_id.constEnd() && !_uploading.contains(*id);
}

void QsoPipeline::on_qso_right_click(RowId iid, const QPoint& global_pos) {
    if (iid == NO_ROW || !offers_retry(iid)) return;
    SortableTable* table = table_;
    table->select_row(iid);

    if (_menu) delete _menu.data();
    auto* menu = new QMenu(table);
    menu->setObjectName(QStringLiteral("qso_context_menu"));
    menu->setTearOffEnabled(false);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* retry = menu->addAction(QStringLiteral("Retry upload to QRZ"));
    connect(retry, &QAction::triggered, this, [this, iid] {
        // A failure (the store cannot be read) ends the retry; it goes to
        // standard error and shows as the last error.
        try {
            retry_upload(iid);
        } catch (const std::exception& e) {
            write_trace("_retry_upload", e);
            last_error_.set(kind_and_message(e));
        }
    });
    _menu = menu;
    // Not modal: the menu closes itself and releases its grab on a click or
    // Escape, and the queue drain goes on meanwhile.
    menu->popup(global_pos);
}

void QsoPipeline::retry_upload(RowId iid) {
    // 1. The row and its stored id.
    const auto found = _iid_to_row_id.constFind(iid);
    if (found == _iid_to_row_id.constEnd()) return;
    SortableTableModel* model = table_->table_model();
    if (!model->contains(iid)) return;
    const qint64 row_id = *found;

    // 2. The stored QSO and its record.
    const std::optional<QsoRow> stored = store_.get_qso(row_id);
    if (!stored || stored->adif.isEmpty()) {
        QMessageBox::warning(table_->window(), QStringLiteral("Retry failed"),
                             QStringLiteral("Could not find the original QSO data to retry."));
        return;
    }

    // 3. Replace on QRZ when the last failure was a duplicate.
    const bool replace = text_or_empty(stored->qrz_reason).toLower().contains(u"duplicate");

    // 4. Amber while it runs; the stored state stays until the result.
    model->set_cell(iid, col(QsoColumn::status), replace ? STATUS_RETRYING_REPLACE : STATUS_RETRYING);
    model->set_cell(iid, col(QsoColumn::detail), QString());
    model->set_tag(iid, RowTag::Pending);

    // 5. Upload again.
    _start_upload(row_id, stored->adif, replace);
}

// ---------------------------------------------------------------- start-up

QString QsoPipeline::status_label(const QsoRow& row) {
    if (row.qrz_status == UploadState::ok) return ok_label(row.qrz_logid);
    if (row.qrz_status == UploadState::fail) return STATUS_FAILED;
    return STATUS_PENDING;
}

void QsoPipeline::load_existing_qsos() {
    const std::vector<QsoRow> rows = store_.list_qsos(500);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const QsoRow& r = *it;
        const Country country = country_from_callsign(r.dx_call);
        Cells cells;
        cells[QsoColumn::date] = r.qso_date;
        cells[QsoColumn::time] = r.time_on;
        cells[QsoColumn::call] = r.dx_call;
        cells[QsoColumn::country] = country_cell(country);
        cells[QsoColumn::band] = r.band;
        cells[QsoColumn::mode] = r.mode;
        cells[QsoColumn::rst_s] = r.rst_sent;
        cells[QsoColumn::rst_r] = r.rst_received;
        cells[QsoColumn::status] = status_label(r);
        cells[QsoColumn::detail] = text_or_empty(r.qrz_reason);
        TableRow row;
        row.cells = cells.list();
        row.tag = r.qrz_status == UploadState::ok     ? RowTag::Ok
                  : r.qrz_status == UploadState::fail ? RowTag::Fail
                                                      : RowTag::Pending;
        row.flag = country.code;
        _append_row(r.id, std::move(row));
    }
    table_->apply_tree_sort();
}

// ---------------------------------------------------------------- notification

void QsoPipeline::_show_qso_toast(const QString& message) {
    if (!notifications_.value()) return;
    _toasts.show(table_->window(), message);
}

// ---------------------------------------------------------------- verification

void QsoPipeline::mark_verification(const QSet<QString>& logids) {
    SortableTableModel* model = table_->table_model();
    for (const QsoRow& q : store_.list_qsos(500)) {
        if (q.qrz_status != UploadState::ok || !q.qrz_logid || q.qrz_logid->isEmpty()) continue;
        const RowId row = row_of(q.id);
        if (row == NO_ROW || !model->contains(row)) continue;
        const QString& logid = *q.qrz_logid;
        if (logids.contains(logid)) {
            model->set_cell(row, col(QsoColumn::status), tr("OK (LOGID %1, verified)").arg(logid));
            model->set_tag(row, RowTag::Ok);
        } else {
            model->set_cell(row, col(QsoColumn::status), tr("OK (LOGID %1, not found on QRZ)").arg(logid));
            model->set_tag(row, RowTag::Fail);
        }
    }
}

}  // namespace vantrel
