#include "app/qso_pipeline.h"

#include "app/guarded.h"
#include "app/live_values.h"
#include "app/logbook_view.h"
#include "app/main_window.h"
#include "app/radio_monitor.h"
#include "app/vantrel_app.h"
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

// One cell text per column of the Logged QSOs table, by column id.
QStringList cells_in_order(const QMap<QString, QString>& by_id) {
    QStringList cells;
    for (const QString& id : MainWindow::QSO_COLUMNS) cells << by_id.value(id);
    return cells;
}

}  // namespace

QsoPipeline::QsoPipeline(VantrelApp& a) : app(a), _results(std::make_shared<ResultSink>(&a.event_queue)) {}

QsoPipeline::~QsoPipeline() {
    _results->detach();  // the queue goes with the application
    if (_menu) delete _menu.data();
}

// ---------------------------------------------------------------- a logged QSO

void QsoPipeline::_on_qso_logged(WsjtxMessage& msg) {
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
    const qint64 row_id = app.store->add_qso(msg, adif);

    // 4-6. The row's cells.
    const std::optional<QDateTime> start = start_time(*q);
    const QString call = text_or_empty(q->dx_call);
    const Country country = country_from_callsign(call);
    QMap<QString, QString> cells{
        {"date", start ? start->date().toString(u"yyyy-MM-dd") : QString()},
        {"time", start ? start->time().toString(u"HH:mm:ss") : QString()},
        {"call", call},
        {"country", country_cell(country)},
        {"band", band},
        {"mode", text_or_empty(q->mode)},
        {"rst_s", text_or_empty(q->report_sent)},
        {"rst_r", text_or_empty(q->report_received)},
        {"status", STATUS_SENDING},
        {"detail", QString()},
    };

    // 7-9. Appended with its tag and flag (the placeholder when no country
    // was found), and entered in both maps.
    TableRow row;
    row.cells = cells_in_order(cells);
    row.tag = RowTag::Pending;
    row.flag = country.code;
    _append_row(row_id, std::move(row));

    // 10. Re-sort by qso_sort.
    app.root->tree_qsos->apply_tree_sort();

    // 11. The notification: "{call}  {band}  {mode}".
    const QString toast_call = call.isEmpty() ? QStringLiteral("?") : call;
    _show_qso_toast((toast_call + QStringLiteral("  ") + band + QStringLiteral("  ") + text_or_empty(q->mode))
                        .trimmed());

    // 12. The QSO is over: blank the radio bar's message, neutral colours.
    app.root->lbl_radio_message->setText(QString());
    app.radio->_reset_radio_bar_highlight();

    // 13. Upload, not replacing duplicates.
    _start_upload(row_id, adif, false);
}

RowId QsoPipeline::_append_row(qint64 row_id, TableRow row) {
    row.key = row_id;
    const RowId iid = app.root->tree_qsos->table_model()->append_row(std::move(row));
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
    job.api_key = settings_text(app.cfg, "qrz_api_key", QString());
    job.endpoint = qrz_endpoint();
    _uploading.insert(row_id);
    start_worker([sink = _results, job = std::move(job)] { sink->put(_upload_qso(job)); });
}

// ---------------------------------------------------------------- the worker

QrzResultEvent QsoPipeline::_upload_qso(const UploadJob& job) {
    QrzResultEvent ev;
    ev.row_id = job.row_id;
    ev.status = QStringLiteral("FAIL");
    if (job.api_key.isEmpty()) {
        ev.reason = NO_KEY_REASON;
        return ev;
    }
    try {
        const QUrl url = job.endpoint.url.isEmpty() ? QUrl(QString::fromLatin1(API_URL)) : QUrl(job.endpoint.url);
        std::optional<QList<QSslCertificate>> cas;
        if (!job.endpoint.trusted_cas.isEmpty()) cas = job.endpoint.trusted_cas;
        const QrzClient client(job.api_key, url, cas);
        const QrzResponse response = client.insert_qso(job.adif_record, job.replace_duplicates);
        ev.status = QStringLiteral("OK");
        const auto logid = response.constFind(QStringLiteral("LOGID"));
        if (logid != response.constEnd()) ev.logid = *logid;
    } catch (const QrzApiError& e) {
        ev.reason = e.message();
    } catch (const std::exception& e) {
        write_trace("QSO upload", e);
        ev.reason = QStringLiteral("Unexpected error: ") + kind_and_message(e);
    } catch (...) {
        const QString text = QStringLiteral("UnknownError: unknown failure");
        write_trace("QSO upload", text);
        ev.reason = QStringLiteral("Unexpected error: ") + text;
    }
    // The key never shows in a reason, whoever wrote the text.
    const QString key = job.api_key.trimmed();
    if (key.size() >= 4) ev.reason.replace(key, QStringLiteral("********"), Qt::CaseInsensitive);
    return ev;
}

// ---------------------------------------------------------------- the result

void QsoPipeline::_on_qrz_result(const QrzResultEvent& ev) {
    const bool ok = ev.status == u"OK";
    _uploading.remove(ev.row_id);

    // 1. Stored first, whether or not the row is shown.
    app.store->update_status(ev.row_id, ev.status, ev.logid, ok ? OptText() : OptText(ev.reason));

    // 2. The row, if shown.
    const auto found = _row_to_iid.constFind(ev.row_id);
    if (found == _row_to_iid.constEnd()) return;
    const RowId iid = *found;
    SortableTableModel* model = app.root->tree_qsos->table_model();
    if (!model->contains(iid)) return;

    // 3-4. Status, detail and tag; no re-sort.
    if (ok) {
        model->set_cell(iid, u"status", ok_label(ev.logid));
        model->set_cell(iid, u"detail", QString());
        model->set_tag(iid, RowTag::Ok);
        if (ev.logid && !ev.logid->isEmpty()) app.logbook_view->_add_local_logbook_entry(_row_cells(iid), *ev.logid);
    } else {
        model->set_cell(iid, u"status", STATUS_FAILED);
        model->set_cell(iid, u"detail", ev.reason);
        model->set_tag(iid, RowTag::Fail);
    }
}

QMap<QString, QString> QsoPipeline::_row_cells(RowId iid) const {
    const SortableTableModel* model = app.root->tree_qsos->table_model();
    QMap<QString, QString> cells;
    for (const QString& id : model->column_ids()) cells.insert(id, model->cell(iid, id));
    return cells;
}

// ---------------------------------------------------------------- retry

bool QsoPipeline::offers_retry(RowId iid) const {
    const TableRow* row = app.root->tree_qsos->table_model()->row(iid);
    if (!row) return false;
    if (row->tag == RowTag::Fail) return true;
    // An amber row with no upload under way was restored from a stored
    // "PENDING" state: its upload never reported back.
    const auto id = _iid_to_row_id.constFind(iid);
    return row->tag == RowTag::Pending && id != _iid_to_row_id.constEnd() && !_uploading.contains(*id);
}

void QsoPipeline::_on_qso_right_click(RowId iid, const QPoint& global_pos) {
    if (iid == NO_ROW || !offers_retry(iid)) return;
    SortableTable* table = app.root->tree_qsos;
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
            _retry_upload(iid);
        } catch (const std::exception& e) {
            write_trace("_retry_upload", e);
            app._last_error = kind_and_message(e);
        }
    });
    _menu = menu;
    // Not modal: the menu closes itself and releases its grab on a click or
    // Escape, and the queue drain goes on meanwhile.
    menu->popup(global_pos);
}

void QsoPipeline::_retry_upload(RowId iid) {
    // 1. The row and its stored id.
    const auto found = _iid_to_row_id.constFind(iid);
    if (found == _iid_to_row_id.constEnd()) return;
    SortableTableModel* model = app.root->tree_qsos->table_model();
    if (!model->contains(iid)) return;
    const qint64 row_id = *found;

    // 2. The stored QSO and its record.
    const std::optional<QsoRow> stored = app.store->get_qso(row_id);
    if (!stored || stored->adif.isEmpty()) {
        QMessageBox::warning(app.root, QStringLiteral("Retry failed"),
                             QStringLiteral("Could not find the original QSO data to retry."));
        return;
    }

    // 3. Replace on QRZ when the last failure was a duplicate.
    const bool replace = text_or_empty(stored->qrz_reason).toLower().contains(u"duplicate");

    // 4. Amber while it runs; the stored state stays until the result.
    model->set_cell(iid, u"status", replace ? STATUS_RETRYING_REPLACE : STATUS_RETRYING);
    model->set_cell(iid, u"detail", QString());
    model->set_tag(iid, RowTag::Pending);

    // 5. Upload again.
    _start_upload(row_id, stored->adif, replace);
}

// ---------------------------------------------------------------- start-up

QString QsoPipeline::_status_label(const QsoRow& row) {
    if (row.qrz_status == u"OK") return ok_label(row.qrz_logid);
    if (row.qrz_status == u"FAIL") return STATUS_FAILED;
    return STATUS_PENDING;
}

void QsoPipeline::_load_existing_qsos() {
    const std::vector<QsoRow> rows = app.store->list_qsos(500);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const QsoRow& r = *it;
        const Country country = country_from_callsign(r.dx_call);
        const QMap<QString, QString> cells{
            {"date", r.qso_date},
            {"time", r.time_on},
            {"call", r.dx_call},
            {"country", country_cell(country)},
            {"band", r.band},
            {"mode", r.mode},
            {"rst_s", r.rst_sent},
            {"rst_r", r.rst_received},
            {"status", _status_label(r)},
            {"detail", text_or_empty(r.qrz_reason)},
        };
        TableRow row;
        row.cells = cells_in_order(cells);
        row.tag = r.qrz_status == u"OK" ? RowTag::Ok : r.qrz_status == u"FAIL" ? RowTag::Fail : RowTag::Pending;
        row.flag = country.code;
        _append_row(r.id, std::move(row));
    }
    app.root->tree_qsos->apply_tree_sort();
}

// ---------------------------------------------------------------- notification

void QsoPipeline::_show_qso_toast(const QString& message) {
    if (!app.live->var_qso_notifications_enabled.value()) return;
    _toasts.show(app.root, message);
}

}  // namespace vantrel
