#pragma once
// Whether two records describe the same QSO, as QRZ's logbook tells its
// entries apart: the same callsign, band and mode (any case) on the same
// day and minute of time_on.

#include "core/adif/logbook_record.h"

#include <QString>
#include <optional>

namespace vantrel {

struct QsoIdentity {
    QString call;
    QString band;
    QString mode;       // its mode_key
    QString qso_date;   // YYYYMMDD
    QString time_hhmm;  // HHMM of time_on
};

// The identity of a record's QSO; nullopt without a callsign, a date of
// eight characters or a time of at least four.
std::optional<QsoIdentity> qso_identity(const LogbookRecord& record);

// The mode as QSOs are compared: upper case; MFSK and PSK by their submode
// when one is given ("MFSK"+"FT4" -> "FT4", "FT8" -> "FT8", "SSB"+"USB" ->
// "SSB"), so a QSO logged as FT4 and its logbook entry as MFSK/FT4 match.
QString mode_key(QStringView mode, QStringView submode = {});

// Whether the mode keys name the same mode (any case).
bool same_mode(const QString& a, const QString& b);

// Whether the record is that QSO.
bool is_same_qso(const QsoIdentity& qso, const LogbookRecord& record);

}  // namespace vantrel
