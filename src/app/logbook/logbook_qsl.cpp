/*
 * Flips the QSL-sent field of one QSO on QRZ and then in the record held in memory. A right click
 * opens a menu, its action asks for confirmation, and a worker resubmits the whole record with the
 * field changed. The record itself is altered only in on_qsl_toggle_result, once the job reports
 * success, so a failed update leaves it as it was. While _qsl_toggle_in_progress is set, from the
 * start of the job to its answer, further toggles are ignored.
 */
#include "app/logbook/logbook_qsl.h"

#include "app/settings/qrz_key.h"
#include "core/support/guarded.h"
#include "core/adif/adif.h"
#include "core/qrz/qrz_api.h"
#include "core/support/worker.h"

#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <optional>
#include <QMenu>
#include <QMessageBox>

namespace vantrel {

namespace {

QString qsl_call(const LogbookRecord& r) {
    return r.contains(u"call") ? r.get(u"call") : QStringLiteral("?");
}

// What a record of the cache needs so that its whole QSO can be asked of
// QRZ first: its logbook id, a call QRZ's FETCH takes, and its day.
struct WholeQsoLookup {
    QString logid;
    QString call;
    QDate day;
};
// Null when any part is unusable: a blank logbook id, a call with anything but letters, digits and
// "/", or a qso_date that is no real day. "20240230" for example gives an invalid QDate, so no
// lookup is tried.
std::optional<WholeQsoLookup> whole_qso_lookup(const LogbookRecord& r) {
    static const QRegularExpression CALL(QStringLiteral("^[A-Za-z0-9/]+$"));
    WholeQsoLookup l{r.logbook_id().trimmed(), r.get(u"call").trimmed(),
                     QDate::fromString(r.get(u"qso_date").trimmed(), u"yyyyMMdd")};
    if (l.logid.isEmpty() || !CALL.match(l.call).hasMatch() || !l.day.isValid()) return std::nullopt;
    return l;
}

// The QSO-sent change made to a copy of the whole record.
QString qsl_changed_adif(const LogbookRecord& whole, const QString& new_status, const OptText& qslsdate) {
    // The caller's record must keep its old values until QRZ has answered, so the change goes into
    // a copy. A null qslsdate leaves the date the copy already has.
    LogbookRecord copy = whole;
    copy.set(u"qsl_sent", new_status);
    if (qslsdate) copy.set(u"qslsdate", *qslsdate);
    return build_adif_record_from_fields(copy);
}

}  // namespace

LogbookQsl::LogbookQsl(SortableTable* qrz_logbook_view, std::function<QString()> api_key, QrzEndpoint endpoint,
                       std::function<RecordPtr(RowId)> record_of,
                       std::function<bool(const LogbookRecord*)> is_full_record)
    : _table(qrz_logbook_view),
      _api_key(std::move(api_key)),
      _endpoint(std::move(endpoint)),
      _record_of(std::move(record_of)),
      _is_full_record(std::move(is_full_record)) {}

LogbookQsl::~LogbookQsl() = default;

QString LogbookQsl::qsl_menu_title(const LogbookRecord& record) {
    return record.get(u"qsl_sent").trimmed().toUpper() == u"Y" ? tr("Mark QSL as NOT sent")
                                                               : tr("Mark QSL as sent");
}

void LogbookQsl::on_logbook_right_click(RowId row, const QPoint& global_pos) {
    if (row == NO_ROW) return;
    RecordPtr record = _record_of(row);
    if (!record) return;
    _table->select_row(row);
    QMenu menu(_table->window());
    menu.setObjectName(QStringLiteral("menu_logbook_qsl"));
    QAction* action = menu.addAction(qsl_menu_title(*record));
    // The action keeps the RecordPtr and not the row id, so a reload of the table while the menu
    // is open cannot make it act on another QSO.
    connect(action, &QAction::triggered, this, [this, record] {
        guarded("_toggle_qsl_sent", [&] { toggle_qsl_sent(record); });
    });
    menu.exec(global_pos);
}

void LogbookQsl::toggle_qsl_sent(const RecordPtr& record) {
    if (!record || _qsl_toggle_in_progress) return;
    const QString title = tr("Update QRZ QSL status");
    // A record restored from the cache or added after an upload holds only a
    // few fields; resubmitting it with REPLACE would overwrite the full QSO
    // on QRZ with them. Records of a fetch carry the whole QSO; for one of
    // the cache, QRZ is asked for the whole QSO first (its call on its day,
    // the record with its logbook id).
    const bool whole = _is_full_record && _is_full_record(record.get());
    const std::optional<WholeQsoLookup> lookup = whole ? std::nullopt : whole_qso_lookup(*record);
    // Past this check either the record is whole or lookup is set, so the job has a source for the
    // full QSO in both cases.
    if (!whole && !lookup) {
        QMessageBox::information(_table->window(), title,
                                 tr("The full record of this QSO has not been loaded from QRZ yet.\n\n"
                                    "Please load the QRZ logbook first and try again."));
        return;
    }
    const QString key = _api_key();
    if (key.isEmpty()) {
        warn_no_api_key(_table->window());
        return;
    }
    // The same test as in qsl_menu_title, so the menu entry and its effect agree: " y " becomes N,
    // while an empty field or "N" becomes Y.
    const QString new_status = record->get(u"qsl_sent").trimmed().toUpper() == u"Y" ? QStringLiteral("N")
                                                                                    : QStringLiteral("Y");
    const QString call = qsl_call(*record);
    const QString state = new_status == u"Y" ? tr("sent") : tr("not sent");
    const QString question =
        tr("Mark QSL as %1 for %2 on QRZ?").arg(state, call) + QStringLiteral("\n\n") +
        tr("This resubmits the full QSO record to QRZ (ACTION=INSERT, OPTION=REPLACE) with just this field changed.");
    if (QMessageBox::question(_table->window(), title, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;

    // Marking as sent stamps the current UTC day, such as 20240305. Marking as not sent carries
    // along the date the record has, or null if it has none; the old date is not erased.
    const OptText qslsdate =
        new_status == u"Y" ? OptText(QDateTime::currentDateTimeUtc().date().toString(QStringLiteral("yyyyMMdd")))
        : record->contains(u"qslsdate") ? OptText(record->get(u"qslsdate"))
                                        : std::nullopt;
    const QString adif = whole ? qsl_changed_adif(*record, new_status, qslsdate) : QString();

    _qsl_toggle_in_progress = true;
    // Everything the worker needs is captured by value, without this, so the job does not depend
    // on the object while it runs.
    auto update = [key, adif, lookup, endpoint = _endpoint, record, new_status, qslsdate] {
        QslToggleAnswer ev;
        std::optional<QString> failure = run_job<QrzApiError>("QSL update", [&] {
            const QrzClient client = make_qrz_client(key, endpoint);
            QString sent = adif;
            if (lookup) {
                // One call can have several QSOs on the same day, so the logbook id picks the
                // right one. If none matches, sent stays empty and the job ends before the insert.
                for (const RecordPtr& found : client.find_qsos(lookup->call, lookup->day))
                    if (found && found->get(u"app_qrzlog_logid").trimmed() == lookup->logid)
                        sent = qsl_changed_adif(*found, new_status, qslsdate);
                if (sent.isEmpty()) {
                    ev.detail = QStringLiteral("QRZ no longer holds this QSO (LOGID %1).").arg(lookup->logid);
                    return;
                }
            }
            client.insert_qso(sent, true);
        });
        // A QSO that was not found leaves the job by a plain return with only detail set. Without
        // this line it would count as a success although nothing was sent.
        if (!failure && !ev.detail.isEmpty()) failure = ev.detail;
        ev.ok = !failure;
        if (failure) {
            ev.detail = *failure;
        } else {
            ev.record = record;
            ev.new_status = new_status;
            ev.qslsdate = qslsdate;
        }
        return ev;
    };
    try {
        start_job(this, "the QSL update's answer", std::move(update),
                  [](LogbookQsl& self, const QslToggleAnswer& answer) { self.on_qsl_toggle_result(answer); });
    } catch (...) {
        // No answer will come from a job that did not start, so the flag is cleared here;
        // otherwise later toggles would be ignored for good.
        _qsl_toggle_in_progress = false;
        throw;
    }
}

void LogbookQsl::on_qsl_toggle_result(const QslToggleAnswer& ev) {
    _qsl_toggle_in_progress = false;
    if (!ev.ok || !ev.record) {
        QMessageBox::critical(_table->window(), tr("Update failed"),
                              tr("Could not update QSL status on QRZ:\n%1").arg(ev.detail));
        return;
    }
    // The change is made in place on the record the operator clicked. record_updated goes out
    // before the message box, which blocks, so the table can show the new state while the box is
    // still open.
    LogbookRecord& r = *ev.record;
    r.set(u"qsl_sent", ev.new_status);
    if (ev.qslsdate && !ev.qslsdate->isEmpty()) r.set(u"qslsdate", *ev.qslsdate);
    emit record_updated();
    QMessageBox::information(_table->window(), tr("Updated"), tr("QSL status updated on QRZ for %1.").arg(qsl_call(r)));
}

}  // namespace vantrel
