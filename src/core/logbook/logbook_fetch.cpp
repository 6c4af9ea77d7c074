#include "core/logbook/logbook_fetch.h"

#include "core/logbook/logbook_index.h"
#include "core/qrz/book_status.h"
#include "core/qrz/qrz_api.h"
#include "core/store/meta_keys.h"
#include "core/store/storage.h"
#include "core/support/worker.h"

#include <algorithm>
#include <climits>
#include <functional>

namespace vantrel {

namespace {

// QRZ's figures of the book from a STATUS answer into the store's meta
// table, through a connection of the calling worker's own (the next start
// shows them before any request). An answer without figures keeps the
// figures saved before; a store that cannot be written keeps them too.
void save_book_status(const QString& db_path, const QrzResponse& response) {
    const QrzBookStatus book = QrzBookStatus::from_response(response);
    if (book.empty()) return;
    try {
        Storage store(db_path);
        store.set_meta(QString::fromLatin1(META_BOOK_STATUS), book.to_meta_text());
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

QrzTestAnswer run_connection_test(const QString& key, const QrzEndpoint& endpoint, const QString& db_path) {
    QrzTestAnswer ev;
    const std::optional<QString> failure = run_job<QrzApiError>(
        "QRZ connection test", [&] { ev.response = make_qrz_client(key, endpoint).test_connection(); });
    ev.ok = !failure;
    if (failure) ev.detail = *failure;
    if (!failure) save_book_status(db_path, ev.response);
    return ev;
}

FetchAnswer run_fetch(const FetchJob& job) {
    const QString& key = job.api_key;
    const QrzEndpoint& endpoint = job.endpoint;
    const QString& db_path = job.db_path;
    const qint64 limit = job.display_limit;
    const std::optional<QDate>& since = job.since;
    const std::shared_ptr<const LogbookBook>& base = job.base;
    const QString& fingerprint = job.fingerprint;
    FetchAnswer ev;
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
    return ev;
}

}  // namespace vantrel
