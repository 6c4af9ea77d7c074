#pragma once
// The logbook's two jobs on a worker: the connection test (QRZ's STATUS),
// and the sync that brings the logbook current (the records changed since
// the last sync merged into the logbook in hand, or the whole logbook) and
// writes the logbook cache. Both get plain values, touch nothing of the
// application and answer exactly once.

#include "core/adif/logbook_record.h"
#include "core/qrz/qrz_api.h"
#include "core/qrz/qrz_endpoint.h"
#include "core/store/logbook_refresh.h"
#include "core/support/opt_text.h"

#include <QDate>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel {

// What one connection test answers.
struct QrzTestAnswer {
    bool ok = false;
    QString detail;                  // with ok false: the error text
    QMap<QString, QString> response; // with ok true: the parsed STATUS answer
};

// Asks QRZ for the book's STATUS with `key`; QRZ's figures of the book go
// to the meta table of the store at `db_path` (a connection of the
// worker's own; a store that cannot be written keeps the figures it had).
QrzTestAnswer run_connection_test(const QString& key, const QrzEndpoint& endpoint, const QString& db_path);

// What one sync gets, as values taken on the GUI thread.
struct FetchJob {
    QString api_key;
    QrzEndpoint endpoint;
    QString db_path;        // the store: the cache is written there
    qint64 display_limit = 0;  // the logbook table's (0 or less: none)
    // A refresh from this day; nullopt: the whole logbook.
    std::optional<QDate> since;
    // The logbook of the last sync a refresh merges into (null: the
    // cache's). Shared with the GUI thread, never changed.
    std::shared_ptr<const LogbookBook> base;
    QString fingerprint;    // key_fingerprint of api_key
};

// What one sync answers.
struct FetchAnswer {
    bool ok = false;
    RecordList records;  // with ok true
    OptText count;       // with ok true: COUNT as QRZ reported it, or null
    // with ok true: the page limit ended the fetch and the logbook holds
    // more records than `records` (QrzLogbook::truncated)
    bool truncated = false;
    QString detail;      // with ok false
    // with ok true: the worker could not write the logbook cache (the
    // store's message); the records are shown all the same
    OptText cache_error;
    // with ok true: records[i]->logbook_id(), worked out by the worker
    std::vector<QString> logids;
    // with ok true: a refresh merged the records changed since the last
    // sync into the logbook (count and truncated are not set); false: the
    // whole logbook was fetched
    bool refreshed = false;
    // with refreshed: nothing changed since the last sync and the logbook
    // in hand stays as it is (records is empty)
    bool unchanged = false;
    // QRZ refused the refresh's MODSINCE request, and the whole logbook was
    // fetched instead (ok says how that went)
    bool modsince_refused = false;
};

// The sync: pages parsed as they arrive, the search texts of the records
// the display limit will show made here (so that the GUI thread never
// waits for the first search), the cache and the sync dates written in one
// transaction. Never throws.
FetchAnswer run_fetch(const FetchJob& job);

}  // namespace vantrel
