/*
 * Boils a logbook record down to the few values that tell one contact from another and compares
 * two such identities; is_same_qso sends the stored record through the same qso_identity, so both
 * sides are trimmed and cut alike.
 */
#include "core/adif/qso_match.h"

namespace vantrel {

std::optional<QsoIdentity> qso_identity(const LogbookRecord& record) {
    QsoIdentity q;
    q.call = record.get(u"call").trimmed();
    q.band = record.get(u"band").trimmed();
    q.mode = mode_key(record.get(u"mode"), record.get(u"submode"));
    q.qso_date = record.get(u"qso_date").trimmed();
    // Seconds are dropped: 142359 becomes 1423 and matches an entry logged as 1423.
    q.time_hhmm = record.get(u"time_on").trimmed().left(4);
    if (q.call.isEmpty() || q.qso_date.size() != 8 || q.time_hhmm.size() != 4) return std::nullopt;
    return q;
}

QString mode_key(QStringView mode, QStringView submode) {
    const QString m = mode.trimmed().toString().toUpper();
    if ((m == u"MFSK" || m == u"PSK") && !submode.trimmed().isEmpty()) return submode.trimmed().toString().toUpper();
    return m;
}

bool same_mode(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool is_same_qso(const QsoIdentity& qso, const LogbookRecord& record) {
    const std::optional<QsoIdentity> other = qso_identity(record);
    // A record without an identity matches nothing; testing `other` first also guards the
    // dereferences after it.
    return other && other->call.compare(qso.call, Qt::CaseInsensitive) == 0 && other->qso_date == qso.qso_date &&
           other->time_hhmm == qso.time_hhmm && other->band.compare(qso.band, Qt::CaseInsensitive) == 0 &&
           same_mode(other->mode, qso.mode);
}

}  // namespace vantrel
