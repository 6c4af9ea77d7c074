#pragma once
// WSJT-X reports every logged QSO twice: QSOLogged (type 5) with typed
// fields and LoggedADIF (type 12) with the ADIF record it writes to its own
// log. Either datagram may be lost, so a QSO is stored from its QSOLogged
// and, failing that, from its LoggedADIF; LoggedQsoPairs decides which
// datagram makes the row so that no QSO is stored twice.

#include "core/wsjtx/messages.h"

#include <QString>
#include <deque>
#include <optional>
#include <vector>

namespace vantrel {

// A QSO read from a LoggedADIF.
struct AdifQso {
    // A QSOLogged message (same id and sender as the LoggedADIF) whose
    // fields come from the record; its band is filled in.
    WsjtxMessage message;
    // The record as WSJT-X wrote it, field for field in its order, each
    // length counting the UTF-8 bytes of its value (as every record we
    // upload), ending in "<eor>".
    QString adif;
};

// The QSO of a LoggedADIF message: the first record after the header
// (WSJT-X sends Latin-1 text). std::nullopt when the message holds no
// record with a call.
std::optional<AdifQso> qso_from_logged_adif(const WsjtxMessage& logged_adif);

// What makes two reports the same QSO: the WSJT-X instance that sent them,
// the call, the start time to the minute, the band and the mode.
struct LoggedQsoKey {
    QString instance;
    QString call;          // upper case
    QString start_minute;  // "yyyyMMddHHmm", UTC
    QString band;          // lower case, "20m"
    QString mode;          // comparable_mode
    bool operator==(const LoggedQsoKey&) const = default;
};

// A mode as both reports can be compared: the submode when there is one
// (ADIF writes FT4 as MODE MFSK, SUBMODE FT4; QSOLogged says "FT4"), else
// the mode, in upper case.
QString comparable_mode(const QString& mode, const QString& submode = QString());

// The key of a QSOLogged message whose band is filled in.
LoggedQsoKey logged_qso_key(const WsjtxMessage& qso_logged);

// Pairs the two reports of each QSO. A QSOLogged is stored unless the QSO
// was stored from its LoggedADIF already. A LoggedADIF that pairs with a
// QSOLogged (or repeats one held or stored) is passed over; any other is
// held for HOLD_S seconds, waiting for its QSOLogged, and is stored from its
// record when none came. Each report pairs at most once, so a QSO logged
// twice in WSJT-X is stored twice. Times are seconds on a steady clock.
class LoggedQsoPairs {
public:
    static constexpr double HOLD_S = 5.0;
    // How long a report is remembered for its pair.
    static constexpr double MEMORY_S = 600.0;
    // Reports remembered at most (a flood of invented QSOs from outside
    // cannot grow the memory beyond it); held ones are never forgotten.
    static constexpr std::size_t MAX_REMEMBERED = 10000;

    // A QSOLogged arrived: whether to store it.
    bool take_qso_logged(const LoggedQsoKey& key, double now);
    // A LoggedADIF arrived: whether it is held (false: its QSO is stored
    // from, or waits for, another report).
    bool hold_adif(const LoggedQsoKey& key, AdifQso qso, double now);
    // The held QSOs whose time is up (to be stored now), oldest first.
    std::vector<AdifQso> take_due(double now);
    // Closing: every held QSO, oldest first.
    std::vector<AdifQso> take_all();
    std::size_t held() const;

private:
    struct Report {
        LoggedQsoKey key;
        double time = 0;
        bool has_qso_logged = false;
        bool has_adif = false;
        bool stored_from_adif = false;
        std::optional<AdifQso> held;  // waiting for its QSOLogged
    };
    void _forget_old(double now);

    std::deque<Report> _reports;  // in order of arrival
};

}  // namespace vantrel
