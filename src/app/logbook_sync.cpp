#include "app/logbook_sync.h"

#include "app/constants.h"
#include "app/guarded.h"
#include "app/logbook_index.h"
#include "app/palette.h"
#include "core/qrz/book_status.h"
#include "core/qrz/qrz_api.h"
#include "core/settings.h"
#include "core/storage.h"
#include "core/worker.h"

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

void set_label(QLabel* label, const QString& text) {
    if (label) label->setText(text);
}

// QRZ's figures of the book from a STATUS answer into the store's meta
// table, through a connection of the calling worker's own (the next start
// shows them before any request). An answer without figures keeps the
// figures saved before; a store that cannot be written keeps them too.
void save_book_status(const QString& db_path, const QrzResponse& response) {
    const QrzBookStatus book = QrzBookStatus::from_response(response);
    if (book.empty()) return;
    try {
        Storage store(db_path);
        store.set_meta(QString::fromLatin1(BOOK_STATUS_META_KEY), book.to_meta_text());
    } catch (const std::exception&) {
    }
}

// The search texts of the changed records that the display limit will show
// (the limit keeps the highest logbook ids), known from the ids alone.
void prepare_changes_kept(const std::vector<QString>& merged_ids, const RecordList& changes, qint64 limit) {
    auto id_value = [](const QString& id) {
        bool ok = false;
        const qint64 v = id.toLongLong(&ok);
        return ok ? v : qint64(-1);
    };
    qint64 threshold = LLONG_MIN;
    if (limit > 0 && qint64(merged_ids.size()) > limit) {
        std::vector<qint64> ids;
        ids.reserve(merged_ids.size());
        for (const QString& id : merged_ids) ids.push_back(id_value(id));
        const auto nth = ids.begin() + (limit - 1);
        std::nth_element(ids.begin(), nth, ids.end(), std::greater<qint64>());
        threshold = *nth;
    }
    for (const RecordPtr& record : changes) {
        if (threshold == LLONG_MIN || id_value(record->logbook_id()) >= threshold) record->search_text();
    }
}

}  // namespace

LogbookSync::LogbookSync(Storage& store, QString db_path, Widgets widgets, std::function<QString()> api_key,
                         double refresh_minutes, QrzEndpoint endpoint, EventQueue& queue,
                         std::function<qint64()> display_limit)
    : _store(store),
      _db_path(std::move(db_path)),
      _w(widgets),
      _api_key(std::move(api_key)),
      _refresh_minutes(refresh_minutes),
      _endpoint(std::move(endpoint)),
      _display_limit(std::move(display_limit)),
      _results(std::make_shared<ResultSink>(&queue)) {}

LogbookSync::~LogbookSync() { _results->detach(); }

// ---------------------------------------------------------------- connection test

void LogbookSync::test_qrz() {
    const QString key = _api_key();
    if (key.isEmpty()) {
        QMessageBox::warning(_w.lbl_qrz_status->window(), tr("No API key"), tr("Please enter a QRZ API key first."));
        return;
    }
    _w.lbl_qrz_status->setText(tr("testing..."));
    set_text_color(_w.lbl_qrz_status, QString::fromLatin1(STATUS_AMBER));
    start_worker([queue = _results, key, endpoint = _endpoint, db_path = _db_path] {
        QrzTestEvent ev;
        const std::optional<QString> failure = run_job<QrzApiError>(
            "QRZ connection test", [&] { ev.response = make_qrz_client(key, endpoint).test_connection(); });
        ev.ok = !failure;
        if (failure) ev.detail = *failure;
        if (!failure) save_book_status(db_path, ev.response);
        queue->put(std::move(ev));
    });
}

void LogbookSync::on_qrz_test_result(const QrzTestEvent& ev) {
    if (ev.ok) emit connection_ok();
    if (ev.ok) {
        const QrzBookStatus book = QrzBookStatus::from_response(ev.response);
        if (!book.empty()) emit book_status_answered(book);
    }
    if (ev.ok) {
        _w.lbl_qrz_status->setText(tr("OK (connection successful)"));
        set_text_color(_w.lbl_qrz_status, QString::fromLatin1(STATUS_GREEN));
    } else {
        _w.lbl_qrz_status->setText(tr("Error: %1").arg(ev.detail));
        set_text_color(_w.lbl_qrz_status, QString::fromLatin1(STATUS_RED));
    }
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
    if (_logbook_fetch_in_progress) return;
    const QString key = _api_key();
    if (key.isEmpty()) {
        if (!silent)
            QMessageBox::warning(_w.lbl_qrz_status->window(), tr("No API key"), tr("Please enter a QRZ API key first."));
        else
            set_label(_w.lbl_logbook_info, tr("No QRZ API key configured"));
        return;
    }
    const QString fingerprint = key_fingerprint(key);
    std::optional<QDate> since;
    if (!whole) since = refresh_since(_sync_state(), fingerprint, QDateTime::currentDateTimeUtc());
    // Without a logbook of this session the refresh merges into the cache.
    std::shared_ptr<const LogbookBook> base = since ? _book : nullptr;
    _logbook_fetch_in_progress = true;
    set_label(_w.lbl_logbook_info, tr("Loading..."));
    const qint64 limit = _display_limit ? _display_limit() : 0;
    start_worker([queue = _results, key, endpoint = _endpoint, db_path = _db_path, limit, since,
                  base = std::move(base), fingerprint] {
        QrzFetchEvent ev;
        const QString started = _iso_utc_now();
        // The records a refresh brought, for the cache.
        RecordList changes;
        // The pages are parsed here, one at a time as they arrive. The
        // records the display limit will show get their search texts here
        // too (without a limit, page by page while the next page is on the
        // wire), so that the GUI thread never waits for the first search;
        // should the limit change meanwhile, the view makes the missing ones.
        QrzClient::PrepareRecords prepare;
        if (limit <= 0) {
            prepare = [](const RecordList& page) {
                for (const RecordPtr& record : page) record->search_text();
            };
        }
        const std::optional<QString> failure = run_job<QrzApiError>("QRZ logbook fetch", [&] {
            const QrzClient client = make_qrz_client(key, endpoint);
            if (since) {
                // A refresh. The records of the logbook in hand are shared
                // with the GUI thread and never read here: their ids come
                // with them.
                std::optional<QrzLogbook> changed = client.fetch_modified_since(*since, FETCH_PAGE_SIZE);
                if (!changed) {
                    ev.modsince_refused = true;
                } else if (base && changed->records.empty()) {
                    ev.refreshed = ev.unchanged = true;
                    return;
                } else if (!changed->truncated) {
                    LogbookBook from_cache;
                    const LogbookBook* into = base.get();
                    if (!into) {
                        Storage cache(db_path);
                        from_cache.records = cache.get_qrz_logbook();
                        from_cache.logids = logbook_ids(from_cache.records);
                        into = &from_cache;
                    }
                    LogbookBook merged = merge_logbook(*into, changed->records);
                    if (!base) {
                        // Every record is this worker's own.
                        const RecordList kept = limit > 0 ? LogbookIndex::kept_by_limit(merged.records, limit)
                                                          : merged.records;
                        for (const RecordPtr& record : kept) record->search_text();
                    } else {
                        prepare_changes_kept(merged.logids, changed->records, limit);
                    }
                    changes = std::move(changed->records);
                    ev.records = std::move(merged.records);
                    ev.logids = std::move(merged.logids);
                    ev.refreshed = true;
                    return;
                }
                // Refused, or more changes than the page limit holds: the
                // whole logbook instead.
            }
            QrzLogbook book = client.fetch_logbook_records(FETCH_PAGE_SIZE, prepare);
            // The cache is emptied only on QRZ's word that the logbook is
            // empty (COUNT=0), never by an answer that merely lacks records.
            if (book.records.empty() && book.count.value_or(QString()).trimmed() != u"0") {
                throw QrzApiError(QStringLiteral("QRZ answered the logbook fetch without records or COUNT=0"));
            }
            ev.records = std::move(book.records);
            ev.count = std::move(book.count);
            ev.truncated = book.truncated;
            ev.logids = logbook_ids(ev.records);
            if (limit > 0) {
                for (const RecordPtr& record : LogbookIndex::kept_by_limit(ev.records, limit)) record->search_text();
            }
        });
        ev.ok = !failure;
        if (failure) {
            ev.records.clear();
            ev.logids.clear();
            ev.count.reset();
            ev.refreshed = false;
            ev.detail = *failure;
        } else {
            // The cache (100,000 rows and more) is written here, through a
            // connection of this worker's own, so that the GUI thread never
            // waits on the write or on another program's lock of the file.
            // The sync dates go in the same transaction: a sync that could
            // not be written is asked for again from the earlier date.
            try {
                Storage cache(db_path);
                Storage::MetaValues meta{{QString::fromLatin1(META_LAST_SYNC), started},
                                         {QString::fromLatin1(META_KEY_FINGERPRINT), fingerprint}};
                if (ev.refreshed) {
                    cache.merge_qrz_logbook(changes, meta);
                } else {
                    meta.emplace_back(QString::fromLatin1(META_LAST_FULL_SYNC), started);
                    if (ev.modsince_refused) meta.emplace_back(QString::fromLatin1(META_MODSINCE_REFUSED), fingerprint);
                    cache.replace_qrz_logbook(ev.records, meta);
                }
            } catch (const std::exception& e) {
                ev.cache_error = QString::fromUtf8(e.what());
            }
        }
        queue->put(std::move(ev));
    });
}

void LogbookSync::fetch_logbook_clicked() { fetch_logbook(false); }

void LogbookSync::on_qrz_fetch_result(QrzFetchEvent& ev) {
    // First, so that a failure further down never blocks the next fetch.
    _logbook_fetch_in_progress = false;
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
        _reported_count = ev.count;
        _truncated = ev.truncated;
    }
    emit records_loaded(ev.records, true);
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
    const RecordList records = _store.get_qrz_logbook();
    _reported_count.reset();
    emit records_loaded(records, false);
    _verify_uploaded_qsos();
}

// ---------------------------------------------------------------- verification

void LogbookSync::_verify_uploaded_qsos() {
    if (_store.count_qrz_logbook() == 0) return;
    emit verification_ready(_store.get_qrz_logbook_logids());
}

// ---------------------------------------------------------------- summary line

QString LogbookSync::_last_sync_text() {
    const OptText stamp = _store.get_meta(QStringLiteral("qrz_logbook_updated_at"));
    return tr("Last Sync: %1").arg(stamp ? format_timestamp(*stamp) : tr("never"));
}

void LogbookSync::update_logbook_label(qint64 count, qint64 shown) {
    _loaded_count = count;
    _shown_count = shown;
    QString text = tr("%1 QSOs loaded").arg(count);
    if (_reported_count && *_reported_count != QString::number(count))
        text += tr(" (QRZ reports %1)").arg(*_reported_count);
    if (_truncated)
        text += QStringLiteral(" \u00b7 ") +
                tr("only the first %1 were loaded").arg(QLocale(QLocale::English).toString(qint64(FETCH_PAGE_SIZE) * MAX_FETCH_PAGES));
    if (shown < count) text += QStringLiteral(" \u00b7 ") + tr("showing last %1").arg(shown);
    text += QStringLiteral(" \u00b7 ") + _last_sync_text();
    set_label(_w.lbl_logbook_info, text);
}

bool LogbookSync::holds_whole_qso(const LogbookRecord& record) {
    return record.kind(u"id") != LogbookRecord::Kind::Integer;
}

QString LogbookSync::format_timestamp(const QString& stamp) {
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

qint64 LogbookSync::logbook_refresh_interval_ms(double minutes) {
    if (!std::isfinite(minutes) || !(minutes > 0)) minutes = Settings{}.qrz_logbook_refresh_minutes.value().value;
    const double ms = std::floor(minutes * 60.0 * 1000.0);
    // Intervals past what a timer can hold are clamped (about 24.8 days).
    if (ms >= double(INT_MAX)) return INT_MAX;
    return qint64(ms);
}

void LogbookSync::schedule_logbook_autorefresh() {
    _autorefresh_job.arm(logbook_refresh_interval_ms(_refresh_minutes), [this] { auto_refresh_logbook(); });
}

void LogbookSync::auto_refresh_logbook() {
    guarded("_auto_refresh_logbook", [this] { fetch_logbook(true); });
    schedule_logbook_autorefresh();
}

void LogbookSync::schedule_qrz_test_autorun() {
    _qrz_test_job.arm(qint64(QRZ_TEST_INTERVAL_MIN) * 60 * 1000, [this] { auto_test_qrz_tick(); });
}

void LogbookSync::auto_test_qrz_tick() {
    guarded("_auto_test_qrz_tick", [this] {
        if (!_api_key().isEmpty()) test_qrz();
    });
    schedule_qrz_test_autorun();
}

// ---------------------------------------------------------------- tab switch

void LogbookSync::on_tab_changed(int index) {
    if (index < 0) return;
    if (_w.notebook->tabText(index) == u"QRZ Logbook") _maybe_autofetch_logbook();
}

void LogbookSync::_maybe_autofetch_logbook() {
    if (_store.count_qrz_logbook() == 0) fetch_logbook(true);
}

}  // namespace vantrel
