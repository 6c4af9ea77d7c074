#include "app/logbook_sync.h"

#include "app/constants.h"
#include "app/guarded.h"
#include "app/live_values.h"
#include "app/logbook_view.h"
#include "app/main_window.h"
#include "app/palette.h"
#include "app/qso_pipeline.h"
#include "app/service_endpoints.h"
#include "app/vantrel_app.h"
#include "core/error_kind.h"
#include "core/qrz/qrz_api.h"
#include "core/storage.h"
#include "core/worker.h"

#include <QDate>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTabWidget>

#include <cmath>
#include <climits>

namespace vantrel {

namespace {

QrzClient make_client(const QString& key, const QrzEndpoint& endpoint) {
    return QrzClient(key, endpoint.url.isEmpty() ? QUrl(QString::fromLatin1(API_URL)) : QUrl(endpoint.url),
                     endpoint.trusted_cas.isEmpty() ? std::nullopt
                                                    : std::optional<QList<QSslCertificate>>(endpoint.trusted_cas));
}

// Runs a worker's job; a failure becomes the event's text: a QrzApiError
// its message, anything else "Unexpected error: {kind}: {message}" after a
// trace on standard error.
template <class Job>
QString run_reporting(const char* where, Job&& job) {
    try {
        job();
        return QString();
    } catch (const QrzApiError& e) {
        return e.message();
    } catch (const std::exception& e) {
        write_trace(where, e);
        return QStringLiteral("Unexpected error: ") + kind_and_message(e);
    } catch (...) {
        write_trace(where, QStringLiteral("UnknownError: unknown failure"));
        return QStringLiteral("Unexpected error: UnknownError: unknown failure");
    }
}

void set_label(QLabel* label, const QString& text) {
    if (label) label->setText(text);
}

}  // namespace

LogbookSync::LogbookSync(VantrelApp& a) : app(a), _results(std::make_shared<ResultSink>(&a.event_queue)) {}

LogbookSync::~LogbookSync() { _results->detach(); }

// ---------------------------------------------------------------- connection test

void LogbookSync::_test_qrz() {
    const QString key = app.live->var_api_key.value().trimmed();
    if (key.isEmpty()) {
        QMessageBox::warning(app.root, tr("No API key"), tr("Please enter a QRZ API key first."));
        return;
    }
    app.root->lbl_qrz_status->setText(tr("testing..."));
    set_text_color(app.root->lbl_qrz_status, QString::fromLatin1(STATUS_AMBER));
    const QrzEndpoint endpoint = qrz_endpoint();
    start_worker([queue = _results, key, endpoint] {
        QrzTestEvent ev;
        ev.detail = run_reporting("QRZ connection test", [&] {
            ev.response = make_client(key, endpoint).test_connection();
            ev.ok = true;
        });
        queue->put(std::move(ev));
    });
}

void LogbookSync::_on_qrz_test_result(const QrzTestEvent& ev) {
    if (ev.ok) {
        app.root->lbl_qrz_status->setText(tr("OK (connection successful)"));
        set_text_color(app.root->lbl_qrz_status, QString::fromLatin1(STATUS_GREEN));
    } else {
        app.root->lbl_qrz_status->setText(tr("Error: %1").arg(ev.detail));
        set_text_color(app.root->lbl_qrz_status, QString::fromLatin1(STATUS_RED));
    }
}

// ---------------------------------------------------------------- fetch

void LogbookSync::_fetch_logbook(bool silent) {
    if (_logbook_fetch_in_progress) return;
    const QString key = app.live->var_api_key.value().trimmed();
    if (key.isEmpty()) {
        if (!silent)
            QMessageBox::warning(app.root, tr("No API key"), tr("Please enter a QRZ API key first."));
        else
            set_label(app.root->lbl_logbook_info, tr("No QRZ API key configured"));
        return;
    }
    _logbook_fetch_in_progress = true;
    set_label(app.root->lbl_logbook_info, tr("Loading..."));
    const QrzEndpoint endpoint = qrz_endpoint();
    start_worker([queue = _results, key, endpoint] {
        QrzFetchEvent ev;
        // The pages are parsed here, one at a time as they arrive; the GUI
        // thread only takes the finished records.
        QString detail = run_reporting("QRZ logbook fetch", [&] {
            QrzLogbook book = make_client(key, endpoint).fetch_logbook_records();
            ev.records = std::move(book.records);
            ev.count = std::move(book.count);
            ev.ok = true;
        });
        if (!ev.ok) {
            ev.records.clear();
            ev.count.reset();
            ev.detail = detail;
        }
        queue->put(std::move(ev));
    });
}

void LogbookSync::_fetch_logbook_clicked() { _fetch_logbook(false); }

void LogbookSync::_on_qrz_fetch_result(QrzFetchEvent& ev) {
    // First, so that a failure further down never blocks the next fetch.
    _logbook_fetch_in_progress = false;
    if (!ev.ok) {
        set_label(app.root->lbl_logbook_info,
                  tr("Sync failed: %1").arg(ev.detail) + QStringLiteral(" \u00b7 ") + last_sync_text());
        return;
    }
    app.store->replace_qrz_logbook(ev.records);
    const qint64 n = qint64(ev.records.size());
    app.logbook_view->_set_logbook_records(std::move(ev.records), true);
    _update_logbook_label(n, ev.count);
    _verify_uploaded_qsos();
}

void LogbookSync::_load_cached_logbook() {
    RecordList records = app.store->get_qrz_logbook();
    const qint64 n = qint64(records.size());
    app.logbook_view->_set_logbook_records(std::move(records), false);
    _update_logbook_label(n, std::nullopt);
    _verify_uploaded_qsos();
}

// ---------------------------------------------------------------- verification

void LogbookSync::_verify_uploaded_qsos() {
    if (app.store->count_qrz_logbook() == 0) return;
    const QSet<QString> logids = app.store->get_qrz_logbook_logids();
    SortableTableModel* model = app.root->tree_qsos->table_model();
    for (const QsoRow& q : app.store->list_qsos(500)) {
        if (q.qrz_status != u"OK" || !q.qrz_logid || q.qrz_logid->isEmpty()) continue;
        const RowId row = app.qso_pipeline->_row_to_iid.value(q.id, NO_ROW);
        if (row == NO_ROW || !model->contains(row)) continue;
        const QString& logid = *q.qrz_logid;
        if (logids.contains(logid)) {
            model->set_cell(row, u"status", tr("OK (LOGID %1, verified)").arg(logid));
            model->set_tag(row, RowTag::Ok);
        } else {
            model->set_cell(row, u"status", tr("OK (LOGID %1, not found on QRZ)").arg(logid));
            model->set_tag(row, RowTag::Fail);
        }
    }
}

// ---------------------------------------------------------------- summary line

QString LogbookSync::last_sync_text() {
    const OptText stamp = app.store->get_meta(QStringLiteral("qrz_logbook_updated_at"));
    return tr("Last Sync: %1").arg(stamp ? _format_timestamp(*stamp) : tr("never"));
}

void LogbookSync::_update_logbook_label(qint64 count, const OptText& reported_count) {
    QString text = tr("%1 QSOs loaded").arg(count);
    if (reported_count && *reported_count != QString::number(count))
        text += tr(" (QRZ reports %1)").arg(*reported_count);
    const qint64 shown = qint64(app.logbook_view->_logbook_all_records.size());
    if (shown < count) text += QStringLiteral(" \u00b7 ") + tr("showing last %1").arg(shown);
    text += QStringLiteral(" \u00b7 ") + last_sync_text();
    set_label(app.root->lbl_logbook_info, text);
}

QString LogbookSync::_format_timestamp(const QString& stamp) {
    // Date, then optionally a time after "T" or a space (hours, minutes,
    // seconds, fraction) and an offset.
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2})(?::(\\d{2})(?::(\\d{2})(?:[.,]\\d+)?)?)?"
        "(?:Z|[+-]\\d{2}(?::?\\d{2}(?::\\d{2}(?:\\.\\d+)?)?)?)?)?$"));
    const QRegularExpressionMatch m = re.match(stamp);
    if (!m.hasMatch()) return stamp;
    const int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
    if (!QDate::isValid(y, mo, d) || y < 1) return stamp;
    const QString hh = m.captured(4).isEmpty() ? QStringLiteral("00") : m.captured(4);
    const QString mm = m.captured(5).isEmpty() ? QStringLiteral("00") : m.captured(5);
    const QString ss = m.captured(6).isEmpty() ? QStringLiteral("00") : m.captured(6);
    if (hh.toInt() > 23 || mm.toInt() > 59 || ss.toInt() > 59) return stamp;
    return QStringLiteral("%1-%2-%3 %4:%5:%6 UTC")
        .arg(m.captured(1), m.captured(2), m.captured(3), hh, mm, ss);
}

// ---------------------------------------------------------------- timers

qint64 LogbookSync::_logbook_refresh_interval_ms(const Settings& cfg) {
    double minutes = DEFAULT_LOGBOOK_REFRESH_MIN;
    if (cfg.is_object() && cfg.contains("qrz_logbook_refresh_minutes")) {
        const Settings& v = cfg.at("qrz_logbook_refresh_minutes");
        std::optional<double> m;
        if (v.is_number()) {
            m = v.get<double>();
        } else if (v.is_string()) {
            bool ok = false;
            const double parsed = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
            if (ok) m = parsed;
        }
        if (m && std::isfinite(*m) && *m > 0) minutes = *m;
    }
    const double ms = std::floor(minutes * 60.0 * 1000.0);
    // Intervals past what a timer can hold are clamped (about 24.8 days).
    if (ms >= double(INT_MAX)) return INT_MAX;
    return qint64(ms);
}

void LogbookSync::_schedule_logbook_autorefresh() {
    _autorefresh_job.arm(_logbook_refresh_interval_ms(app.cfg), [this] { _auto_refresh_logbook(); });
}

void LogbookSync::_auto_refresh_logbook() {
    guarded("_auto_refresh_logbook", [this] { _fetch_logbook(true); });
    _schedule_logbook_autorefresh();
}

void LogbookSync::_schedule_qrz_test_autorun() {
    _qrz_test_job.arm(qint64(QRZ_TEST_INTERVAL_MIN) * 60 * 1000, [this] { _auto_test_qrz_tick(); });
}

void LogbookSync::_auto_test_qrz_tick() {
    guarded("_auto_test_qrz_tick", [this] {
        if (!app.live->var_api_key.value().trimmed().isEmpty()) _test_qrz();
    });
    _schedule_qrz_test_autorun();
}

// ---------------------------------------------------------------- tab switch

void LogbookSync::_on_tab_changed(int index) {
    if (index < 0) return;
    if (app.root->notebook->tabText(index) == u"QRZ Logbook") _maybe_autofetch_logbook();
}

void LogbookSync::_maybe_autofetch_logbook() {
    if (app.store->count_qrz_logbook() == 0) _fetch_logbook(true);
}

}  // namespace vantrel
