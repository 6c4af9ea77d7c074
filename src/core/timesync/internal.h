#pragma once
// Inside the timesync module: shared by its source files and its tests.

#include "core/timesync/timesync.h"

#include <QStringList>
#include <QtGlobal>
#include <stdexcept>

namespace vantrel {

inline constexpr quint32 NTP_UNIX_EPOCH_DELTA = 2208988800u;

// An NTP timestamp (seconds since 1900, fraction in 2^-32 s) as seconds
// since 1970. The seconds field is used as it is, without era handling.
double _ntp_to_unix(quint32 seconds, quint32 fraction);

// Local clock minus true time from the four times of one exchange
// (t0 sent, t1 server received, t2 server sent, t3 received).
double _offset_from_times(double t0, double t1, double t2, double t3);

// A command that could not be started or ran past its time-out.
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    QString message() const { return QString::fromUtf8(what()); }
};

struct RunResult {
    int exit_code = 0;  // -1 when the program crashed or was killed by a signal
    QString out;        // standard output, in the system's default encoding
    QString err;        // standard error, likewise
};

// Starts argv[0] directly (never through a shell) with the rest as its
// arguments and waits at most `timeout_s` for it to end; past that it is
// killed. Throws RunError when it cannot be started or times out. A non-zero
// exit code is not an error. On Windows no console window is shown.
RunResult _run(const QStringList& argv, double timeout_s = CLOCK_COMMAND_TIMEOUT_S);

// Throws TimeSyncError unless `server` is non-empty, only ASCII letters,
// digits, '.', '-' and ':', and does not begin with '-'.
void _check_server_name(const QString& server);

// The operating system's name as the platform reports it ("Linux",
// "Windows", "Darwin", ...).
QString _system_name();

// The correction as done on `system`: the seam that lets tests drive the
// "other system" branch.
QString _sync_for_system(const QString& system, const QString& server, double command_timeout_s,
                         TimeServiceSetup setup = TimeServiceSetup::leave_as_is);

// The commands of a correction on Windows, in order; the last one is the
// resync, which is repeated elevated when it fails for want of rights.
QList<QStringList> _windows_clock_commands(const QString& server, TimeServiceSetup setup);

QString _sync_linux(const QString& server, double command_timeout_s);
#ifdef _WIN32
QString _sync_windows(const QString& server, double command_timeout_s, TimeServiceSetup setup);
QString _sync_windows_elevated(const RunResult& first, const QString& server, TimeServiceSetup setup);
#endif

}  // namespace vantrel
