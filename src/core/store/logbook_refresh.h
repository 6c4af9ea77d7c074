#pragma once
// How the logbook cache stays current: what decides between a whole fetch
// and a refresh of the records changed since the last sync (the sync dates
// and the key's fingerprint kept in the store's meta table), and the merge
// of a refresh's records into the logbook in hand.
//
// A refresh asks QRZ for the records modified since the day before the last
// sync (the day in UTC, one day earlier so that no time zone of QRZ's and
// no record changed while the last sync ran is missed) and merges them by
// logbook id. It cannot see deletions: the whole logbook is fetched again
// when the last whole fetch is older than FULL_FETCH_DAYS.

#include "core/adif/logbook_record.h"
#include "core/store/meta_keys.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace vantrel {

// Days after which a whole fetch picks up the records deleted on QRZ.
inline constexpr int FULL_FETCH_DAYS = 7;

// The first 16 hex digits of the SHA-256 of the key: tells keys apart
// without keeping the key.
QString key_fingerprint(const QString& api_key);

// What the meta table holds about the cache (null: never written).
struct LogbookSyncState {
    std::optional<QString> last_sync;
    std::optional<QString> last_full_sync;
    std::optional<QString> key_fingerprint;
    std::optional<QString> modsince_refused;
};

// The MODSINCE day of the next sync, or nullopt when it must fetch the
// whole logbook: no sync yet, another key (fingerprint), QRZ refused
// MODSINCE for this key, or the last whole fetch is more than
// FULL_FETCH_DAYS old (or unreadable, or more than a day in the future).
std::optional<QDate> refresh_since(const LogbookSyncState& state, const QString& fingerprint,
                                   const QDateTime& now_utc);

// A logbook in hand with the logbook id of each record (logids[i] is
// records[i]->logbook_id(), worked out while the records were one thread's
// own), so that a merge on another thread never reads the records.
struct LogbookBook {
    RecordList records;
    std::vector<QString> logids;
};

std::vector<QString> logbook_ids(const RecordList& records);

// The base with the changes merged: a record of the base whose logbook id a
// change carries is replaced by that change in its place; the other changes
// (new ids, or none) follow in their order; every other record stays. Of
// several changes with one id, the last counts. The base's records are
// shared, never read.
LogbookBook merge_logbook(const LogbookBook& base, const RecordList& changes);

}  // namespace vantrel
