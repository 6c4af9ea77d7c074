/*
 * Takes each logged QSO from the WSJT-X message to a stored row, a table row, a notification and
 * an upload, then writes the upload's outcome back to store and table. Rows are known by a key:
 * the store's positive id or, while the store cannot be written, a temporary negative number. A
 * timer repeats failed writes and moves what hangs on the temporary key over to the real id. The
 * upload queue reports through signals, whose handlers store the outcome before they touch the
 * row. The start-up code rebuilds the same state from the store, and the closing code writes what
 * is still in memory.
 */
#include "app/uploads/qso_pipeline.h"

#include "core/store/meta_keys.h"
#include "core/support/guarded.h"
#include "app/widgets/last_error.h"
#include "app/settings/live_values.h"
#include "core/support/table_columns.h"
#include "core/adif/adif.h"
#include "core/adif/bands_countries.h"
#include "core/dxcc/countries.h"
#include "core/support/error_kind.h"
#include "core/qrz/book_status.h"
#include "core/qrz/qrz_api.h"
#include "core/store/storage.h"
#include "core/support/worker.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace vantrel {

namespace {

const QString STATUS_SENDING = QStringLiteral("sending...");
const QString STATUS_RETRYING = QStringLiteral("retrying...");
const QString STATUS_RETRYING_REPLACE = QStringLiteral("retrying (replacing duplicate)...");
const QString STATUS_FAILED = QStringLiteral("FAILED");
const QString STATUS_PENDING = QStringLiteral("pending");
const QString STATUS_WAITING = QStringLiteral("PENDING");
const QString STATUS_REPEAT = QStringLiteral("repeat");
// The detail of a QSO whose store write failed and is tried again.
const QString NOT_SAVED = QStringLiteral("not saved yet, retrying: ");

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

// The band of a logged QSO from its frequency, into the message.
void fill_band(QsoLogged& q) {
    // The frequency is unsigned, so a value above the signed maximum would turn negative in the
    // cast; it is capped first.
    const auto hz = static_cast<std::int64_t>(
        std::min<quint64>(q.tx_frequency_hz, static_cast<quint64>(std::numeric_limits<std::int64_t>::max())));
    q.band = band_from_freq_hz(hz);
}

QString country_cell(const Country& c) { return c.name.isEmpty() ? QString() : COUNTRY_INDENT + c.name; }

}  // namespace

// auto_retry is copied into _auto_retry and then moved into the queue. Members are initialised in
// the order of their declaration, so _auto_retry has to stay declared before _queue, or it would
// copy an emptied function.
QsoPipeline::QsoPipeline(Storage& store, SortableTable* qso_view, const LiveBool& notifications,
                         std::function<QString()> saved_api_key, std::function<bool()> auto_retry,
                         QrzEndpoint endpoint, LastError& last_error)
    : _store(store),
      _table(qso_view),
      _notifications(notifications),
      _auto_retry(auto_retry),
      _last_error(last_error),
      _queue(std::make_unique<UploadQueue>(store, std::move(saved_api_key), std::move(auto_retry),
                                           std::move(endpoint))) {
    connect(_queue.get(), &UploadQueue::started, this, [this](qint64 key, bool replace) {
        guarded("upload started", [&] { _on_started(key, replace); });
    });
    connect(_queue.get(), &UploadQueue::waiting, this, [this](qint64 key, const QString& detail) {
        guarded("upload waiting", [&] { _on_waiting(key, detail); });
    });
    connect(_queue.get(), &UploadQueue::uploaded, this, [this](qint64 key, const OptText& logid, bool already) {
        guarded("upload done", [&] { _on_uploaded(key, logid, already); });
    });
    connect(_queue.get(), &UploadQueue::refused, this, [this](qint64 key, const QString& reason, Refusal kind) {
        guarded("upload refused", [&] { _on_refused(key, reason, kind); });
    });
    connect(_queue.get(), &UploadQueue::summary_changed, this, &QsoPipeline::upload_summary_changed);
    // No is the default button, so pressing Enter by habit does not overwrite a record on QRZ.
    // Both this and steady_seconds are plain function members that can be replaced.
    ask = [this](const QString& title, const QString& text) {
        return QMessageBox::question(_table->window(), title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    // A steady clock measures how long a LoggedADIF record has been held; the wall clock could
    // jump when it is set and release records too early or too late.
    steady_seconds = [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
    _adif_hold.setInterval(ADIF_HOLD_TICK_MS);
    connect(&_adif_hold, &QTimer::timeout, this,
            [this] { guarded("storing LoggedADIF QSOs", [this] { store_due_adif_qsos(); }); });
    // Not started here: a failed write starts it, and it stops itself once _retry_writes() reports
    // that nothing is left.
    _write_retry.setInterval(WRITE_RETRY_MS);
    connect(&_write_retry, &QTimer::timeout, this, [this] {
        guarded("writing kept QSOs", [this] {
            if (_retry_writes()) _write_retry.stop();
        });
    });
}

// The menu is a child of the table and could outlive this object. The guarded pointer is null if
// it has already closed.
QsoPipeline::~QsoPipeline() {
    if (_menu) delete _menu.data();
}

// ---------------------------------------------------------------- a logged QSO

void QsoPipeline::on_qso_logged(const WsjtxMessage& logged) {
    // WSJT-X can report one QSO in two messages, QSOLogged and LoggedADIF. This one is used at
    // once, on a copy because the band is filled in; _pairs remembers its key so that the two make
    // one row. station_logged goes out even when the row exists already.
    if (!logged.qso_logged()) return;
    WsjtxMessage msg = logged;
    QsoLogged* q = msg.qso_logged();
    // The band, into the message: the store and the table read it there.
    fill_band(*q);
    // Its LoggedADIF, held no longer, made the row already.
    if (_pairs.take_qso_logged(logged_qso_key(msg), steady_seconds())) _log_qso(msg, build_adif_record(msg));
    // That station is no longer new.
    emit station_logged(q->dx_call.value_or(QString()), q->band.value_or(QString()), q->mode.value_or(QString()),
                        q->dx_grid.value_or(QString()));
}

void QsoPipeline::on_logged_adif(const WsjtxMessage& msg) {
    std::optional<AdifQso> qso = qso_from_logged_adif(msg);
    if (!qso) return;  // no record with a call: nothing to store
    const LoggedQsoKey key = logged_qso_key(qso->message);
    // The record is held back to give the matching QSOLogged time to arrive. The tick runs only
    // while something is held; store_due_adif_qsos() stops it again.
    if (_pairs.hold_adif(key, std::move(*qso), steady_seconds()) && !_adif_hold.isActive()) _adif_hold.start();
}

void QsoPipeline::store_due_adif_qsos() {
    // These are the records whose waiting time ended without a matching QSOLogged, so they become
    // QSOs themselves, with WSJT-X's own ADIF text instead of one built here.
    for (AdifQso& qso : _pairs.take_due(steady_seconds())) {
        _log_qso(qso.message, qso.adif);
        if (const QsoLogged* q = qso.message.qso_logged())
            emit station_logged(q->dx_call.value_or(QString()), q->band.value_or(QString()),
                                  q->mode.value_or(QString()), q->dx_grid.value_or(QString()));
    }
    if (_pairs.held() == 0) _adif_hold.stop();
}

// The order matters: storing yields the key that the row, the repeat check and the upload all use,
// and the row must be in the table before the queue is told, because add() can emit started or
// waiting at once and the handlers look the row up.
void QsoPipeline::_log_qso(WsjtxMessage& msg, const QString& adif) {
    QsoLogged* q = msg.qso_logged();
    if (!q) return;
    const QString band = q->band.value_or(QString());

    // The PENDING row. A QSO whose write fails is kept in memory and
    // written again later; it is shown and uploaded all the same.
    const qint64 row_id = _store_qso(msg, adif);

    // The row's cells.
    const std::optional<QDateTime> start = start_time(*q);
    const QString call = text_or_empty(q->dx_call);
    const Country country = country_of_call(call);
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
    // A negative key means the write failed. The row says so in its detail, and the upload goes
    // ahead under the temporary key.
    if (row_id < 0) {
        cells[QsoColumn::status] = STATUS_WAITING;
        cells[QsoColumn::detail] = _not_saved_text(row_id);
    }

    // Appended with its tag and flag (the placeholder when no country
    // was found), and entered in both maps.
    TableRow row;
    row.cells = cells.list();
    row.tag = RowTag::Pending;
    row.flag = country.code;
    _append_row(row_id, std::move(row));

    // Re-sort by qso_sort.
    _table->apply_sort();

    // The notification: "{call}  {band}  {mode}".
    const QString toast_call = call.isEmpty() ? QStringLiteral("?") : call;
    _show_qso_toast((toast_call + QStringLiteral("  ") + band + QStringLiteral("  ") + text_or_empty(q->mode))
                        .trimmed());

    // The QSO is over: blank the radio bar's message, neutral colours.
    emit qso_logged();

    // Logged a second time: shown as the repeat it is, not sent again.
    if (_mark_if_repeat(row_id, call, band, text_or_empty(q->mode), start)) return;

    // Upload, not replacing duplicates.
    UploadQueue::Item item;
    item.key = row_id;
    item.adif = adif;
    _queue->add(std::move(item));
}

bool QsoPipeline::_mark_if_repeat(qint64 key, const QString& call, const QString& band, const QString& mode,
                                  const std::optional<QDateTime>& start) {
    // The search needs the QSO's own store id, which an unsaved one does not have, and a start
    // time to compare. Without them the QSO counts as new.
    if (key <= 0 || !start) return false;
    std::optional<Storage::StoredStart> earlier;
    try {
        earlier = _store.find_earlier_same_qso(key, call, band, mode, *start, REPEAT_WINDOW_S);
    } catch (const std::exception& e) {
        // Not knowing, the QSO goes to QRZ, which refuses a real duplicate.
        write_trace("looking for an earlier copy of a QSO", e);
        return false;
    }
    if (!earlier) return false;
    const QString detail = QStringLiteral("already logged at %1 (%2 %3); not sent to QRZ again")
                               .arg(earlier->start.time().toString(u"HH:mm"),
                                    earlier->start.date().toString(u"yyyy-MM-dd"), call);
    // The store keeps a repeat as a failure of its own kind. The row gets no colour tag, so this
    // entry is what lets offers_retry() and the menu recognise it later.
    _refusals.insert(key, Refusal::repeat);
    _write_outcome(key, Outcome{UploadState::fail, std::nullopt, detail, Refusal::repeat});
    _set_row(key, STATUS_REPEAT, detail, RowTag::None);
    return true;
}

RowId QsoPipeline::_append_row(qint64 row_id, TableRow row) {
    row.key = row_id;
    const RowId iid = _table->table_model()->append_row(std::move(row));
    // Both directions are kept: results arrive by key and must find the row, while clicks arrive
    // by row and must find the key.
    _table_row_of.insert(row_id, iid);
    _store_id_of.insert(iid, row_id);
    return iid;
}

qint64 QsoPipeline::_store_qso(const WsjtxMessage& msg, const QString& adif) {
    QString error;
    try {
        return _store.add_qso(msg, adif);
    } catch (const std::exception& e) {
        _note_write_failure(e);
        error = kind_and_message(e);
    }
    // Each failed write takes the next lower negative number, so temporary keys collide neither
    // with each other nor with store ids, and the sign alone tells the two kinds apart.
    const qint64 key = _next_temp_key--;
    _unsaved[key] = Unsaved{msg, adif, error};
    _write_retry.start();
    return key;
}

void QsoPipeline::_note_write_failure(const std::exception& e) {
    write_trace("storing a QSO", e);
    _last_error.set(kind_and_message(e));
}

// A negative key has no store row to update, so its outcome waits in _outcomes until the QSO is
// written. One outcome is kept per key and a newer one replaces it; a successful write also erases
// the older one, or the next retry would put the stale state back.
void QsoPipeline::_write_outcome(qint64 key, const Outcome& outcome) {
    if (key > 0) {
        try {
            _store.update_status(key, outcome.status, outcome.logid, outcome.reason, outcome.refusal);
            _outcomes.erase(key);
            return;
        } catch (const std::exception& e) {
            _note_write_failure(e);
        }
    }
    _outcomes[key] = outcome;
    _write_retry.start();
}

// Works in two passes. The first writes the unsaved QSOs and moves what is filed under the
// temporary key to the new id; the second writes the kept outcomes. In this order a QSO stored now
// can have its outcome stored in the same round. For example, a QSO under -3 that gets id 812 has
// its outcome moved to 812, which the second pass then writes.
bool QsoPipeline::_retry_writes() {
    for (auto it = _unsaved.begin(); it != _unsaved.end();) {
        const qint64 temp = it->first;
        qint64 id = 0;
        try {
            id = _store.add_qso(it->second.msg, it->second.adif);
        } catch (const std::exception&) {
            ++it;
            continue;  // still locked or full: the next round
        }
        it = _unsaved.erase(it);
        _queue->rekey(temp, id);
        // take() removes the temporary key from the map. The row itself stays, so its id in the
        // table does not change and only its key does.
        if (const RowId iid = _table_row_of.take(temp); iid != NO_ROW) {
            _table_row_of.insert(id, iid);
            _store_id_of.insert(iid, id);
            SortableTableModel* model = _table->table_model();
            model->set_key(iid, id);
            const QString detail = model->cell(iid, col(QsoColumn::detail));
            if (detail.startsWith(NOT_SAVED)) {
                // What followed the write failure stays (e.g. "; retry 2 ...").
                const qsizetype rest = detail.indexOf(QStringLiteral("; "));
                model->set_cell(iid, col(QsoColumn::detail), rest < 0 ? QString() : detail.mid(rest + 2));
            }
        }
        if (auto o = _outcomes.find(temp); o != _outcomes.end()) {
            _outcomes[id] = o->second;
            _outcomes.erase(o);
        }
        if (const auto r = _refusals.constFind(temp); r != _refusals.constEnd()) {
            _refusals.insert(id, *r);
            _refusals.remove(temp);
        }
        if (_manual_retry.remove(temp)) _manual_retry.insert(id);
    }
    for (auto it = _outcomes.begin(); it != _outcomes.end();) {
        // Its QSO is still unsaved, so there is no store row to update yet.
        if (it->first < 0) {
            ++it;
            continue;
        }
        try {
            _store.update_status(it->first, it->second.status, it->second.logid, it->second.reason,
                                 it->second.refusal);
            it = _outcomes.erase(it);
        } catch (const std::exception&) {
            ++it;
        }
    }
    return _unsaved.empty() && _outcomes.empty();
}

void QsoPipeline::store_everything_before_close(std::vector<WsjtxMessage> messages, int limit_ms) {
    // Both timers are stopped because this function now does their work itself. The messages not
    // yet handled go through the same pairing as in normal running, but get no table row and no
    // upload: they are put straight into _unsaved for _retry_writes() to store.
    _write_retry.stop();
    _adif_hold.stop();
    for (WsjtxMessage& m : messages) {
        if (m.type == MessageType::logged_adif) {
            if (std::optional<AdifQso> a = qso_from_logged_adif(m)) {
                const LoggedQsoKey key = logged_qso_key(a->message);  // before the QSO moves
                _pairs.hold_adif(key, std::move(*a), steady_seconds());
            }
            continue;
        }
        QsoLogged* q = m.qso_logged();
        if (!q) continue;
        fill_band(*q);
        // False means that its LoggedADIF already made a row; adding it again would store the QSO
        // twice.
        if (!_pairs.take_qso_logged(logged_qso_key(m), steady_seconds())) continue;
        _unsaved[_next_temp_key--] = Unsaved{m, build_adif_record(m), QString()};
    }
    // The LoggedADIF QSOs still waiting: their QSOLogged will not come now.
    for (AdifQso& a : _pairs.take_all()) _unsaved[_next_temp_key--] = Unsaved{a.message, a.adif, QString()};
    // At least one attempt is made, even with a limit of 0. The limit is checked between attempts,
    // so a slow write can run past it, and the calling thread is blocked meanwhile.
    QElapsedTimer t;
    t.start();
    while (!_retry_writes() && t.elapsed() < limit_ms) QThread::msleep(50);
    if (!_unsaved.empty() || !_outcomes.empty()) {
        write_trace("closing",
                    QStringLiteral("StorageError: %1 QSO(s) and %2 upload outcome(s) could not be stored before closing")
                        .arg(_unsaved.size())
                        .arg(_outcomes.size()));
    }
}

// ---------------------------------------------------------------- the result


void QsoPipeline::_set_row(qint64 key, const QString& status, const QString& detail, RowTag tag) {
    // A key without a row is normal, since a stored QSO need not be among those loaded into the
    // table. Such an update is dropped.
    const RowId iid = _table_row_of.value(key, NO_ROW);
    SortableTableModel* model = _table->table_model();
    if (iid == NO_ROW || !model->contains(iid)) return;
    model->set_cell(iid, col(QsoColumn::status), status);
    model->set_cell(iid, col(QsoColumn::detail), detail);
    model->set_tag(iid, tag);
}

void QsoPipeline::_on_started(qint64 key, bool replace) {
    const RowId iid = _table_row_of.value(key, NO_ROW);
    const SortableTableModel* model = _table->table_model();
    if (iid == NO_ROW || !model->contains(iid)) return;
    // A manual retry shows its own text until the answer.
    QString status = STATUS_SENDING;
    // Replacing comes first, as a replacement is also in _manual_retry and would otherwise show
    // the plain retry text.
    if (replace) status = STATUS_RETRYING_REPLACE;
    else if (_manual_retry.contains(key)) status = STATUS_RETRYING;
    _set_row(key, status, _not_saved_text(key), RowTag::Pending);
}

void QsoPipeline::_on_waiting(qint64 key, const QString& detail) {
    // The manual attempt is over. Later automatic tries of this QSO show "sending..." again.
    _manual_retry.remove(key);
    const QString not_saved = _not_saved_text(key);
    _set_row(key, STATUS_WAITING, not_saved.isEmpty() ? detail : not_saved + QStringLiteral("; ") + detail,
             RowTag::Pending);
}

QString QsoPipeline::_grid_of(qint64 key) {
    // An unsaved QSO is looked up in memory first, as the store has no row for its temporary key.
    if (const auto u = _unsaved.find(key); u != _unsaved.end()) {
        const QsoLogged* q = u->second.msg.qso_logged();
        return q ? q->dx_grid.value_or(QString()) : QString();
    }
    try {
        if (const std::optional<QsoRow> row = _store.get_qso(key)) return row->dx_grid;
    } catch (const std::exception& e) {
        // Shown without its grid; the QRZ Logbook tab gets it at the next fetch.
        write_trace("reading a logged QSO's grid", e);
    }
    return QString();
}

void QsoPipeline::_on_uploaded(qint64 key, const OptText& logid, bool already) {
    // Success clears the remembered refusal as well, so that a later look at this key does not
    // take it for a duplicate or a repeat.
    _manual_retry.remove(key);
    _refusals.remove(key);
    // Stored first, whether or not the row is shown.
    _write_outcome(key, Outcome{UploadState::ok, logid, std::nullopt, Refusal::none});
    // The row, if shown; no re-sort.
    const RowId iid = _table_row_of.value(key, NO_ROW);
    SortableTableModel* model = _table->table_model();
    if (iid == NO_ROW || !model->contains(iid)) return;
    QString status = ok_label(logid);
    if (already)
        status = logid && !logid->isEmpty() ? QStringLiteral("OK (LOGID %1, already on QRZ)").arg(*logid)
                                            : QStringLiteral("OK (already on QRZ)");
    // The upload can succeed before the QSO is stored; the row then turns OK but goes on saying
    // that it is not saved.
    _set_row(key, status, _not_saved_text(key), RowTag::Ok);
    // Reported only for an upload that QRZ took just now and gave a LOGID. One that was there
    // already is left out.
    if (logid && !logid->isEmpty() && !already) {
        auto cell = [&](QsoColumn c) { return model->cell(iid, col(c)); };
        emit upload_confirmed(ConfirmedQso{cell(QsoColumn::call), cell(QsoColumn::date), cell(QsoColumn::time),
                                           cell(QsoColumn::band), cell(QsoColumn::mode), cell(QsoColumn::rst_s),
                                           cell(QsoColumn::rst_r), _grid_of(key)},
                              *logid);
    }
}

void QsoPipeline::_on_refused(qint64 key, const QString& reason, Refusal kind) {
    _manual_retry.remove(key);
    // Remembered for the next manual retry: a duplicate makes retry_upload() offer to replace the
    // record, and the other kinds lead to a plain resend.
    _refusals.insert(key, kind);
    _write_outcome(key, Outcome{UploadState::fail, std::nullopt, reason, kind});
    // The store keeps QRZ's own text; the row explains it where it can.
    _set_row(key, STATUS_FAILED, explain_qrz_refusal(reason, _saved_book_status()), RowTag::Fail);
}

std::optional<QrzBookStatus> QsoPipeline::_saved_book_status() {
    // QRZ's figures of the book, as the last STATUS answer left them in the
    // store; a store that cannot answer now explains without them.
    try {
        const OptText saved = _store.get_meta(QString::fromLatin1(META_BOOK_STATUS));
        return saved ? QrzBookStatus::from_meta_text(*saved) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Empty for a stored QSO, so callers can use the result directly as the detail and clear an older
// text with it.
QString QsoPipeline::_not_saved_text(qint64 key) const {
    const auto u = _unsaved.find(key);
    return u == _unsaved.end() ? QString() : NOT_SAVED + u->second.error;
}

void QsoPipeline::retry_waiting_uploads() { _queue->retry_all(); }

void QsoPipeline::logbook_checked() { _queue->set_logbook_checked(); }

QMenu* QsoPipeline::context_menu() const { return _menu.data(); }

bool QsoPipeline::offers_retry(RowId iid) const {
    const TableRow* row = _table->table_model()->row(iid);
    if (!row) return false;
    // Covers refused uploads and also rows that mark_verification() tagged because QRZ does not
    // list them.
    if (row->tag == RowTag::Fail) return true;
    const auto id = _store_id_of.constFind(iid);
    // A repeat can still be sent if the operator wants it on QRZ twice.
    if (id != _store_id_of.constEnd() && _refusals.value(*id) == Refusal::repeat && !_queue->contains(*id))
        return true;
    // An amber row whose upload is not under way right now: waiting for its
    // next try, or restored from a stored "PENDING" state.
    return row->tag == RowTag::Pending && id != _store_id_of.constEnd() && !_queue->in_flight(*id);
}

void QsoPipeline::on_qso_right_click(RowId iid, const QPoint& global_pos) {
    if (iid == NO_ROW || !offers_retry(iid)) return;
    SortableTable* table = _table;
    table->select_row(iid);

    // An earlier menu may still be open, as popup() does not block. WA_DeleteOnClose frees a
    // closed one, and _menu then reads null.
    if (_menu) delete _menu.data();
    auto* menu = new QMenu(table);
    menu->setObjectName(QStringLiteral("qso_context_menu"));
    menu->setTearOffEnabled(false);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto key = _store_id_of.constFind(iid);
    const bool repeat = key != _store_id_of.constEnd() && _refusals.value(*key) == Refusal::repeat;
    QAction* retry = menu->addAction(repeat ? QStringLiteral("Upload to QRZ anyway") : QStringLiteral("Retry upload to QRZ"));
    // Captures the row and not its key: while the menu is open, _retry_writes() may give the row a
    // new key, and retry_upload() looks up the current one.
    connect(retry, &QAction::triggered, this, [this, iid] {
        // A failure (the store cannot be read) ends the retry; it goes to
        // standard error and shows as the last error.
        try {
            retry_upload(iid);
        } catch (const std::exception& e) {
            write_trace("_retry_upload", e);
            _last_error.set(kind_and_message(e));
        }
    });
    _menu = menu;
    // Not modal: the menu closes itself and releases its grab on a click or
    // Escape, and the queue drain goes on meanwhile.
    menu->popup(global_pos);
}

void QsoPipeline::retry_upload(RowId iid) {
    // The row and its key.
    const auto found = _store_id_of.constFind(iid);
    if (found == _store_id_of.constEnd()) return;
    SortableTableModel* model = _table->table_model();
    if (!model->contains(iid)) return;
    const qint64 key = *found;

    // Waiting in the queue: sent at once.
    if (_queue->contains(key)) {
        // Must come before send_now(), which can emit started at once; _on_started() picks its
        // text by this entry.
        _manual_retry.insert(key);
        model->set_cell(iid, col(QsoColumn::status), STATUS_RETRYING);
        _queue->send_now(key);
        return;
    }

    // The QSO's record and how QRZ last refused it: kept in memory, or
    // stored.
    QString adif;
    // What was learned since the program started takes precedence. The stored refusal is used only
    // for a key that has no entry in _refusals, such as a failure loaded at start-up.
    Refusal last_refusal = _refusals.value(key, Refusal::none);
    if (auto u = _unsaved.find(key); u != _unsaved.end()) {
        adif = u->second.adif;
    } else {
        const std::optional<QsoRow> stored = _store.get_qso(key);
        if (stored) {
            adif = stored->adif;
            if (!_refusals.contains(key)) last_refusal = stored->qrz_refusal;
        }
    }
    if (adif.isEmpty()) {
        QMessageBox::warning(_table->window(), QStringLiteral("Retry failed"),
                             QStringLiteral("Could not find the original QSO data to retry."));
        return;
    }

    // Replace on QRZ when the last failure was a duplicate, once the
    // operator agreed: the QSO QRZ holds is overwritten.
    const bool replace = last_refusal == Refusal::duplicate;
    if (replace) {
        auto cell = [&](QsoColumn c) { return model->cell(iid, col(c)).trimmed(); };
        const QString qso = QStringList{cell(QsoColumn::call), cell(QsoColumn::date), cell(QsoColumn::time),
                                        cell(QsoColumn::band), cell(QsoColumn::mode)}
                                .join(u' ')
                                .simplified();
        // With no ask function installed the answer counts as no, so nothing on QRZ is overwritten
        // without consent.
        if (!ask || !ask(QStringLiteral("Replace QSO on QRZ?"),
                         QStringLiteral("QRZ already holds this QSO (%1).\n\nReplace it with this one? "
                                        "The record on QRZ is overwritten.")
                             .arg(qso))) {
            return;
        }
        // The row may have gone while the question was open.
        if (!model->contains(iid)) return;
    }

    // Amber while it runs; the stored state stays until the result.
    model->set_cell(iid, col(QsoColumn::status), replace ? STATUS_RETRYING_REPLACE : STATUS_RETRYING);
    // The old refusal text would otherwise stand beside the new attempt.
    model->set_cell(iid, col(QsoColumn::detail), QString());
    model->set_tag(iid, RowTag::Pending);

    // At the head of the queue.
    _manual_retry.insert(key);
    UploadQueue::Item item;
    item.key = key;
    item.adif = adif;
    // A replacement is asked for only after the question above was answered with yes; the queue
    // hands this flag on to the worker.
    item.replace = replace;
    _queue->add(std::move(item), /*first=*/true);
}

// ---------------------------------------------------------------- start-up

QString QsoPipeline::status_label(const QsoRow& row) {
    // Repeats are not told apart here: they come out as FAILED, so load_existing_qsos() tests for
    // them before it calls this.
    if (row.qrz_status == UploadState::ok) return ok_label(row.qrz_logid);
    if (row.qrz_status == UploadState::fail) return STATUS_FAILED;
    return STATUS_PENDING;
}

void QsoPipeline::load_existing_qsos() {
    // At most 500 QSOs are loaded, and they are appended in the reverse of the order the store
    // lists them in. The book status is read once, before the loop, and serves all rows.
    const std::vector<QsoRow> rows = _store.list_qsos(500);
    const std::optional<QrzBookStatus> book = _saved_book_status();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const QsoRow& r = *it;
        const Country country = country_of_call(r.dx_call);
        Cells cells;
        cells[QsoColumn::date] = r.qso_date;
        cells[QsoColumn::time] = r.time_on;
        cells[QsoColumn::call] = r.dx_call;
        cells[QsoColumn::country] = country_cell(country);
        cells[QsoColumn::band] = r.band;
        cells[QsoColumn::mode] = r.mode;
        cells[QsoColumn::rst_s] = r.rst_sent;
        cells[QsoColumn::rst_r] = r.rst_received;
        const bool repeat = r.qrz_status == UploadState::fail && r.qrz_refusal == Refusal::repeat;
        cells[QsoColumn::status] = repeat ? STATUS_REPEAT : status_label(r);
        // A repeat's reason is the program's own text and is shown as it stands; only QRZ's
        // refusals are explained.
        cells[QsoColumn::detail] = r.qrz_status == UploadState::fail && r.qrz_reason && !repeat
                                       ? explain_qrz_refusal(*r.qrz_reason, book)
                                       : text_or_empty(r.qrz_reason);
        // Repeats have to be put back in memory because offers_retry() looks nowhere else for
        // them. Other refusals can stay in the store, where retry_upload() reads them.
        if (repeat) _refusals.insert(r.id, Refusal::repeat);
        TableRow row;
        row.cells = cells.list();
        row.tag = repeat                              ? RowTag::None
                  : r.qrz_status == UploadState::ok   ? RowTag::Ok
                  : r.qrz_status == UploadState::fail ? RowTag::Fail
                                                      : RowTag::Pending;
        row.flag = country.code;
        _append_row(r.id, std::move(row));
    }
    _table->apply_sort();

    // Every upload that was under way or waiting when the program closed,
    // shown or not.
    if (!_auto_retry()) return;
    // Comes last, so the rows are in the table before the queue takes up the old uploads. With
    // automatic retry off it is not reached, and a pending row waits for a manual retry.
    _queue->restore();
}

// ---------------------------------------------------------------- notification

void QsoPipeline::_show_qso_toast(const QString& message) {
    if (!_notifications.value()) return;
    _toasts.show(_table->window(), message);
}

// ---------------------------------------------------------------- verification

void QsoPipeline::mark_verification(const QSet<QString>& logids) {
    SortableTableModel* model = _table->table_model();
    for (const QsoRow& q : _store.list_qsos(500)) {
        // Only uploads with a LOGID can be compared with the set; an "already on QRZ" success
        // without one keeps its label.
        if (q.qrz_status != UploadState::ok || !q.qrz_logid || q.qrz_logid->isEmpty()) continue;
        const RowId row = row_of(q.id);
        if (row == NO_ROW || !model->contains(row)) continue;
        const QString& logid = *q.qrz_logid;
        if (logids.contains(logid)) {
            model->set_cell(row, col(QsoColumn::status), tr("OK (LOGID %1, verified)").arg(logid));
            model->set_tag(row, RowTag::Ok);
        } else {
            model->set_cell(row, col(QsoColumn::status), tr("OK (LOGID %1, not found on QRZ)").arg(logid));
            // Only the table changes, and the store still says the upload went well. The tag makes
            // offers_retry() accept the row, so the operator can send the QSO again.
            model->set_tag(row, RowTag::Fail);
        }
    }
}

}  // namespace vantrel
