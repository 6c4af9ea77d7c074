#pragma once
// Clock discipline: how far the computer's clock is from an NTP server, and
// asking the operating system's own time service to correct it.
//
// Both calls block (network, child processes, an elevation prompt) and are
// made only from worker threads. The module keeps no state between calls.


#include <QString>
#include <QtGlobal>
#include <stdexcept>

namespace vantrel {

// The module's error kind: one message, shown to the operator unchanged.
class TimeSyncError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit TimeSyncError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

inline constexpr quint16 NTP_PORT = 123;
// A reply whose root dispersion is larger (NTP's MAXDISP) comes from a
// server that does not know its time.
inline constexpr double NTP_MAX_ROOT_DISPERSION_S = 16.0;
// Default NTP server, also the default of the ntp_server setting.
inline constexpr const char* NTP_SERVER = "pool.ntp.org";
// How much a reply's receive time may be later than its transmit time
// (rounding of the two stamps) before the reply is refused.
inline constexpr double NTP_SERVER_TIMES_TOLERANCE_S = 0.001;
// An offset beyond this is not corrected without the operator's word: a
// clock off by more than a day is more likely a broken server's answer.
inline constexpr double CLOCK_OFFSET_SANITY_S = 86400.0;
inline constexpr double NTP_TIMEOUT_S = 5.0;
// Limit for every command the clock correction runs; an authentication
// dialog that pkexec shows counts against it.
inline constexpr double CLOCK_COMMAND_TIMEOUT_S = 20.0;

// One SNTP exchange with `server` (host name or IPv4 address) on `port`.
// Answers the offset in seconds: local clock minus true time, positive when
// the local clock is ahead.
// Throws TimeSyncError: "Could not reach {server}: {error}" (no name
// resolution, send or receive failure, no reply within `timeout_s`),
// "NTP server refused the request ({code})" (a Kiss-o'-Death: stratum 0,
// {code} the four ASCII letters of its reference id, such as RATE or DENY),
// "Malformed NTP response" (reply shorter than 48 bytes, not from a server
// (mode 4), not an answer to this request (originate timestamp), the server
// unsynchronised (leap indicator 3 or stratum above 15), or no transmit
// timestamp), and with the reason after a colon: "Malformed NTP response:
// version {n}" (a version other than 1 to 4), ": no receive timestamp",
// ": root dispersion {d} s (more than 16 s)", ": receive time {s} s after
// transmit time" (more than NTP_SERVER_TIMES_TOLERANCE_S).
// A failure to create the socket itself throws std::runtime_error.
double query_ntp_offset(const QString& server = QString::fromLatin1(NTP_SERVER),
                        double timeout_s = NTP_TIMEOUT_S, quint16 port = NTP_PORT);

// Windows: whether a correction may change the Windows Time service's
// settings for good (start type "on demand", `server` as its only source).
// Only with the operator's consent; elsewhere without meaning.
// What a clock check answers: the offset in seconds (local minus true time)
// when ok, else why it failed.
struct ClockOffsetAnswer {
    bool ok = false;
    double offset = 0.0;
    QString detail;  // with ok false
};

// What a clock correction answers: what was done, or why it failed.
struct ClockSyncAnswer {
    bool ok = false;
    QString detail;
};

enum class TimeServiceSetup { leave_as_is, configure };

// The changes of TimeServiceSetup::configure, as the operator is asked
// about them before the first correction.
QString time_service_changes_text(const QString& server);

// Has the operating system correct the clock from `server` and answers a
// short description of what was done (shown as "Synced: {detail}").
// Linux: timedatectl, then chronyc or ntpdate under pkexec; Windows: the
// Windows Time service through w32tm, elevated when needed (a declined
// administrator prompt is a TimeSyncError that says so). Each command is
// killed after `command_timeout_s`. Throws TimeSyncError; a server name that
// is not a plain host name or address is refused before any command runs.
QString sync_system_clock(const QString& server = QString::fromLatin1(NTP_SERVER),
                          double command_timeout_s = CLOCK_COMMAND_TIMEOUT_S,
                          TimeServiceSetup setup = TimeServiceSetup::leave_as_is);

}  // namespace vantrel
