/*
 * Runs the QRZ connection test and the logbook fetch as worker jobs and turns their answers into
 * label texts and signals. Buttons, the timer and the tab switch all reach _start_sync, and its
 * answer arrives in on_qrz_fetch_result, which keeps the logbook in _book as the base of the next
 * refresh. Records go to the view through records_loaded, and the view reports its counts back
 * through update_logbook_label while the figures of that fetch are still set.
 * _logbook_fetch_in_progress holds off a second fetch until the first has answered.
 */
#include "app/logbook/logbook_sync.h"

#include "app/settings/qrz_key.h"
#include "core/store/meta_keys.h"
#include "app/widgets/constants.h"
#include "core/support/guarded.h"
#include "core/logbook/logbook_fetch.h"
#include "core/logbook/logbook_index.h"
#include "app/widgets/palette.h"
#include "core/qrz/book_status.h"
#include "core/qrz/qrz_api.h"
#include "core/settings/settings.h"
#include "core/store/storage.h"
#include "core/support/worker.h"

#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTabWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <vector>

namespace vantrel {

namespace {

// The summary label may be null. lbl_qrz_status is used without such a check and has to exist.
void set_label(QLabel* label, const QString& text) {
    if (label) label->setText(text);
}

}  // namespace

// The widget pointers are plain copies without ownership, so the labels and the tabs must stay
// alive as long as this object uses them.
LogbookSync::LogbookSync(Storage& store, QString db_path, Widgets widgets, std::function<QString()> api_key,
                         double refresh_minutes, QrzEndpoint endpoint, std::function<qint64()> display_limit)
    : _store(store),
      _db_path(std::move(db_path)),
      _w(widgets),
      _api_key(std::move(api_key)),
      _refresh_minutes(refresh_minutes),
      _endpoint(std::move(endpoint)),
      _display_limit(std::move(display_limit)) {}

LogbookSync::~LogbookSync() = default;

// ---------------------------------------------------------------- connection test

void LogbookSync::test_qrz() {
    const QString key = _api_key();
    if (key.isEmpty()) {
        warn_no_api_key(_w.lbl_qrz_status->window());
        return;
    }
    _w.lbl_qrz_status->setText(tr("testing..."));
    set_text_color(_w.lbl_qrz_status, QString::fromLatin1(STATUS_AMBER));
    start_job(
        this, "the QRZ connection test's answer",
        [key, endpoint = _endpoint, db_path = _db_path] { return run_connection_test(key, endpoint, db_path); },
        [](LogbookSync& self, const QrzTestAnswer& answer) { self.on_qrz_test_result(answer); });
}

void LogbookSync::on_qrz_test_result(const QrzTestAnswer& ev) {
    // Sent before the label is written, so the text set below stands over whatever a directly
    // connected slot puts there.
    if (ev.ok) emit connection_ok();
    if (ev.ok) {
        const QrzBookStatus book = QrzBookStatus::from_response(ev.response);
        // An answer without figures is not passed on, so it cannot blank those already shown.
        if (!book.empty()) emit book_status_answered(book);
    }
    if (ev.ok) {
        _w.lbl_qrz_status->setText(tr("OK (connection successful)"));
        set_text_color(_w.lbl_qrz_status, QString::fromLatin1(STATUS_GREEN));
    } else {
        _w.lbl_qrz_status->setText(tr("Error: %1").arg(ev.detail));
        set_text_color(_w.lbl_qrz_status, QString::fromLatin1(STATUS_RED));
        emit connection_failed(ev.detail);
    }
}

void LogbookSync::show_qrz_unreachable(const QString& waiting) {
    _w.lbl_qrz_status->setText(waiting.isEmpty() ? tr("unreachable") : tr("unreachable \u00b7 %1").arg(waiting));
    set_text_color(_w.lbl_qrz_status, QString::fromLatin1(STATUS_RED));
}

void LogbookSync::show_no_api_key() {
    _w.lbl_qrz_status->setText(tr("no API key"));
    set_text_color(_w.lbl_qrz_status, QString::fromLatin1(STATUS_AMBER));
}

void LogbookSync::show_qrz_reachable() {
    _w.lbl_qrz_status->setText(tr("OK (uploads accepted)"));
    set_text_color(_w.lbl_qrz_status, QString::fromLatin1(STATUS_GREEN));
}

// ---------------------------------------------------------------- fetch

void LogbookSync::fetch_logbook(bool silent) { _start_sync(silent, false); }

void LogbookSync::reload_whole_logbook() { _start_sync(false, true); }

LogbookSyncState LogbookSync::_sync_state() {
    LogbookSyncState state;
    state.last_sync = _store.get_meta(QString::fromLatin1(META_LAST_SYNC));
    state.last_full_sync = _store.get_meta(QString::fromLatin1(META_LAST_FULL_SYNC));
    state.key_fingerprint = _store.get_meta(QString::fromLatin1(META_KEY_FINGERPRINT));
    state.modsince_refused = _store.get_meta(QString::fromLatin1(META_MODSINCE_REFUSED));
    return state;
}

void LogbookSync::_start_sync(bool silent, bool whole) {
    // A request made during a running fetch is dropped, not queued.
    if (_logbook_fetch_in_progress) return;
    const QString key = _api_key();
    if (key.isEmpty()) {
        // Silent syncs come from the timer or a tab switch, so a missing key is told on the
        // summary line instead of in a box.
        if (!silent)
            warn_no_api_key(_w.lbl_qrz_status->window());
        else
            set_label(_w.lbl_logbook_info, tr("No QRZ API key configured"));
        return;
    }
    const QString fingerprint = key_fingerprint(key);
    std::optional<QDate> since;
    // A null since means a whole fetch, either asked for or found due by refresh_since, which
    // compares the fingerprint to notice a changed key. A date limits the fetch to later changes:
    // a last sync on 10 May asks from 9 May.
    if (!whole) since = refresh_since(_sync_state(), fingerprint, QDateTime::currentDateTimeUtc());
    // Without a logbook of this session the refresh merges into the cache.
    std::shared_ptr<const LogbookBook> base = since ? _book : nullptr;
    // Set only after the key check, because the early returns start no job whose answer would
    // clear it.
    _logbook_fetch_in_progress = true;
    set_label(_w.lbl_logbook_info, tr("Loading..."));
    // The limit is read here, so the worker gets a plain number and does not call back into this
    // object.
    const qint64 limit = _display_limit ? _display_limit() : 0;
    FetchJob job{key, _endpoint, _db_path, limit, since, std::move(base), fingerprint};
    start_job(
        this, "the logbook fetch's answer", [job = std::move(job)] { return run_fetch(job); },
        [](LogbookSync& self, FetchAnswer answer) { self.on_qrz_fetch_result(answer); });
}

void LogbookSync::fetch_logbook_clicked() { fetch_logbook(false); }

void LogbookSync::on_qrz_fetch_result(FetchAnswer& ev) {
    // First, so that a failure further down never blocks the next fetch.
    _logbook_fetch_in_progress = false;
    // The records, the counts and _book of the last good sync stay in place; only the line
    // changes, for example to "Sync failed: timeout · Last Sync: never".
    if (!ev.ok) {
        set_label(_w.lbl_logbook_info,
                  tr("Sync failed: %1").arg(ev.detail) + QStringLiteral(" \u00b7 ") + _last_sync_text());
        emit fetch_finished(false);
        return;
    }
    if (ev.refreshed && ev.unchanged) {
        // Nothing changed: the table stays as it is; the line gets the new
        // sync time.
        update_logbook_label(_loaded_count, _shown_count);
        // The signal has to come before the throw, which leaves the method; listeners would
        // otherwise not learn that the fetch has ended.
        if (ev.cache_error) {
            emit fetch_finished(false);
            throw StorageError(ev.cache_error->toStdString());
        }
        _verify_uploaded_qsos();
        emit fetch_finished(true);
        return;
    }
    // The next refresh merges into what is shown now.
    _book = std::make_shared<const LogbookBook>(LogbookBook{ev.records, std::move(ev.logids)});
    if (ev.modsince_refused) {
        // Said once: the refusal is kept, and this key's syncs are whole
        // fetches from now on.
        _w.lbl_qrz_status->setText(tr("QRZ did not take an incremental refresh; fetched the whole logbook"));
        set_text_color(_w.lbl_qrz_status, QString::fromLatin1(STATUS_AMBER));
    }
    // The worker has written the cache already. The view answers with its
    // counts (update_logbook_label). A refresh's COUNT counts its changes.
    if (!ev.refreshed) {
        // After a refresh with 3 changes in a logbook of 5000, these figures would make the line
        // read "5000 QSOs loaded (QRZ reports 3)", so they are taken from whole fetches only.
        _reported_count = ev.count;
        _truncated = ev.truncated;
    }
    emit records_loaded(ev.records, true);
    // Both values served the label update made during the signal. They are cleared so that a later
    // update, say after the view's limit changed, does not show the figures of an old fetch.
    _reported_count.reset();
    _truncated = false;
    // A cache that could not be written is the last error; what was fetched
    // is shown all the same, and the verification uses the previous cache.
    if (ev.cache_error) {
        emit fetch_finished(false);
        throw StorageError(ev.cache_error->toStdString());
    }
    _verify_uploaded_qsos();
    emit fetch_finished(true);
}

void LogbookSync::load_cached_logbook() {
    // _book is not filled from these rows; while it is null, a refresh has the cache as its base.
    const RecordList records = _store.get_qrz_logbook();
    _reported_count.reset();
    emit records_loaded(records, false);
    _verify_uploaded_qsos();
}

// ---------------------------------------------------------------- verification

void LogbookSync::_verify_uploaded_qsos() {
    // Checked against an empty cache, every recent upload would look as if QRZ did not hold it.
    if (_store.count_qrz_logbook() == 0) return;
    emit verification_ready(_store.get_qrz_logbook_logids());
}

// ---------------------------------------------------------------- summary line

QString LogbookSync::_last_sync_text() {
    const OptText stamp = _store.get_meta(QString::fromLatin1(META_LOGBOOK_UPDATED_AT));
    return tr("Last Sync: %1").arg(stamp ? format_timestamp(*stamp) : tr("never"));
}

void LogbookSync::update_logbook_label(qint64 count, qint64 shown) {
    // Kept because a refresh without changes rebuilds the line without asking the view.
    _loaded_count = count;
    _shown_count = shown;
    QString text = tr("%1 QSOs loaded").arg(count);
    // QRZ's count is text, so it is compared with the decimal form of the number: for 1200 loaded,
    // "1200" adds nothing and "1205" adds " (QRZ reports 1205)".
    if (_reported_count && *_reported_count != QString::number(count))
        text += tr(" (QRZ reports %1)").arg(*_reported_count);
    // The product is taken in qint64 so that it cannot overflow an int, and it is printed with
    // English grouping (12,500) whatever the system's locale.
    if (_truncated)
        text += QStringLiteral(" \u00b7 ") +
                tr("only the first %1 were loaded").arg(QLocale(QLocale::English).toString(qint64(FETCH_PAGE_SIZE) * MAX_FETCH_PAGES));
    if (shown < count) text += QStringLiteral(" \u00b7 ") + tr("showing last %1").arg(shown);
    text += QStringLiteral(" \u00b7 ") + _last_sync_text();
    set_label(_w.lbl_logbook_info, text);
}

bool LogbookSync::holds_whole_qso(const LogbookRecord& record) {
    // After a refresh one list can mix both kinds of record, so this has to be asked for each
    // record and not once for each fetch.
    return record.kind(u"id") != LogbookRecord::Kind::Integer;
}

QString LogbookSync::format_timestamp(const QString& stamp) {
    // Date, then optionally a time after "T" or a space (hours, minutes,
    // seconds, fraction) and an offset.
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2})(?::(\\d{2})(?::(\\d{2})(?:[.,]\\d+)?)?)?"
        "(?:Z|[+-]\\d{2}(?::?\\d{2}(?::\\d{2}(?:\\.\\d+)?)?)?)?)?$"));
    // An offset is accepted but not applied: "2024-03-05T14:07:09.5+02:00" gives "2024-03-05
    // 14:07:09 UTC". A date alone gets the time 00:00:00.
    const QRegularExpressionMatch m = re.match(stamp);
    if (!m.hasMatch()) return stamp;
    const int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
    // The pattern checks only the shape. "2024-02-30", or an hour of 24 further down, matches it
    // and is still returned unchanged.
    if (!QDate::isValid(y, mo, d) || y < 1) return stamp;
    const QString hh = m.captured(4).isEmpty() ? QStringLiteral("00") : m.captured(4);
    const QString mm = m.captured(5).isEmpty() ? QStringLiteral("00") : m.captured(5);
    const QString ss = m.captured(6).isEmpty() ? QStringLiteral("00") : m.captured(6);
    if (hh.toInt() > 23 || mm.toInt() > 59 || ss.toInt() > 59) return stamp;
    return QStringLiteral("%1-%2-%3 %4:%5:%6 UTC")
        .arg(m.captured(1), m.captured(2), m.captured(3), hh, mm, ss);
}

// ---------------------------------------------------------------- timers

qint64 LogbookSync::logbook_refresh_interval_ms(double minutes) {
    if (!std::isfinite(minutes) || !(minutes > 0)) minutes = Settings{}.qrz_logbook_refresh_minutes.value().value;
    // 15 minutes give 900000 ms and 0.5 give 30000. The clamp compares doubles before the cast,
    // since converting a double too large for the integer type is undefined.
    const double ms = std::floor(minutes * 60.0 * 1000.0);
    // Intervals past what a timer can hold are clamped (about 24.8 days).
    if (ms >= double(INT_MAX)) return INT_MAX;
    return qint64(ms);
}

void LogbookSync::schedule_logbook_autorefresh() {
    // The interval is read at each arming, so a changed one takes effect here and not in a timer
    // already running.
    _autorefresh_job.arm(logbook_refresh_interval_ms(_refresh_minutes), [this] { auto_refresh_logbook(); });
}

void LogbookSync::auto_refresh_logbook() {
    // This only starts the worker, so the next interval counts from the start of the fetch and not
    // from its answer. With no key or a fetch still running it returns at once, and the chain of
    // timers goes on.
    guarded("_auto_refresh_logbook", [this] { fetch_logbook(true); });
    schedule_logbook_autorefresh();
}

void LogbookSync::schedule_qrz_test_autorun() {
    _qrz_test_job.arm(qint64(QRZ_TEST_INTERVAL_MIN) * 60 * 1000, [this] { auto_test_qrz_tick(); });
}

void LogbookSync::auto_test_qrz_tick() {
    guarded("_auto_test_qrz_tick", [this] {
        // Without this check test_qrz would open its warning box at each tick while no key is set.
        if (!_api_key().isEmpty()) test_qrz();
    });
    schedule_qrz_test_autorun();
}

// ---------------------------------------------------------------- tab switch

void LogbookSync::on_tab_changed(int index) {
    // QTabWidget reports -1 when no tab is left.
    if (index < 0) return;
    // The tab is known by its visible title, which must stay exactly this text for the automatic
    // fetch to work.
    if (_w.tabs->tabText(index) == u"QRZ Logbook") _maybe_autofetch_logbook();
}

void LogbookSync::_maybe_autofetch_logbook() {
    // Only an empty cache triggers the fetch, so each visit tries again until a sync has stored
    // rows.
    if (_store.count_qrz_logbook() == 0) fetch_logbook(true);
}

}  // namespace vantrel
