/*
 * Works out from which date a logbook can be refreshed by changes alone, and merges such changes
 * into the records already held. refresh_since answers nullopt unless the stored state belongs to
 * the same key and both its sync stamps can be read. merge_logbook matches rows by logbook id and
 * keeps records and logids parallel, index for index. Nothing here holds state between calls.
 */
#include "core/store/logbook_refresh.h"

#include <QCryptographicHash>
#include <QHash>

namespace vantrel {

namespace {

// "YYYY-MM-DDTHH:MM:SS..." as written by the store (UTC); invalid otherwise.
QDateTime stamp_utc(const std::optional<QString>& stamp) {
    if (!stamp || stamp->size() < 19) return {};
    const QDateTime t = QDateTime::fromString(stamp->left(19), Qt::ISODate);
    if (!t.isValid()) return {};
    // The parsed text carries no zone and would count as local time; its date and time are
    // relabelled as UTC, not converted.
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

}  // namespace

QString key_fingerprint(const QString& api_key) {
    const QByteArray digest = QCryptographicHash::hash(api_key.trimmed().toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(16));
}

std::optional<QDate> refresh_since(const LogbookSyncState& state, const QString& fingerprint,
                                   const QDateTime& now_utc) {
    if (!state.key_fingerprint || *state.key_fingerprint != fingerprint) return std::nullopt;
    if (state.modsince_refused && *state.modsince_refused == fingerprint) return std::nullopt;
    const QDateTime last = stamp_utc(state.last_sync);
    const QDateTime full = stamp_utc(state.last_full_sync);
    if (!last.isValid() || !full.isValid()) return std::nullopt;
    const qint64 full_age = full.secsTo(now_utc);
    // An age below minus one day means the clock was set back since the last full sync, so the age
    // proves nothing.
    if (full_age > qint64(FULL_FETCH_DAYS) * 86400 || full_age < -86400) return std::nullopt;
    // One day of overlap: a last sync on 10 March asks from 9 March. Records fetched twice replace
    // their own rows in merge_logbook.
    return last.date().addDays(-1);
}

std::vector<QString> logbook_ids(const RecordList& records) {
    std::vector<QString> ids;
    ids.reserve(records.size());
    // A null record still gets an empty id, which keeps the indexes aligned.
    for (const RecordPtr& record : records) ids.push_back(record ? record->logbook_id() : QString());
    return ids;
}

LogbookBook merge_logbook(const LogbookBook& base, const RecordList& changes) {
    const std::vector<QString> change_ids = logbook_ids(changes);
    // id -> the change that counts (the last with that id)
    QHash<QString, std::size_t> by_id;
    by_id.reserve(qsizetype(changes.size()));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (!change_ids[i].isEmpty()) by_id.insert(change_ids[i], i);
    }
    std::vector<bool> placed(changes.size(), false);
    LogbookBook merged;
    merged.records.reserve(base.records.size() + changes.size());
    merged.logids.reserve(base.records.size() + changes.size());
    for (std::size_t i = 0; i < base.records.size(); ++i) {
        const QString& id = i < base.logids.size() ? base.logids[i] : QString();
        const auto it = id.isEmpty() ? by_id.constEnd() : by_id.constFind(id);
        if (it == by_id.constEnd()) {
            merged.records.push_back(base.records[i]);
            merged.logids.push_back(id);
            continue;
        }
        // One row per id: a second base row with an id already replaced goes.
        if (placed[*it]) continue;
        placed[*it] = true;
        merged.records.push_back(changes[*it]);
        merged.logids.push_back(id);
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (placed[i]) continue;
        // With change ids A, B, A, by_id holds 2 for A, so index 0 is dropped. Changes without an
        // id are all appended.
        if (!change_ids[i].isEmpty() && by_id.value(change_ids[i]) != i) continue;  // a later one counts
        merged.records.push_back(changes[i]);
        merged.logids.push_back(change_ids[i]);
    }
    return merged;
}

}  // namespace vantrel
