// Clock correction on Linux: switch on the system's NTP synchronisation, then
// try to step the clock at once through chronyc or ntpdate under pkexec
// (which asks the operator for authentication).

#include "core/timesync/internal.h"

namespace vantrel {

namespace {

QString detail_of(const RunResult& r) {
    const QString err = r.err.trimmed();
    return err.isEmpty() ? r.out.trimmed() : err;
}

}  // namespace

QString _sync_linux(const QString& server, double command_timeout_s) {
    RunResult enable;
    try {
        enable = _run({"timedatectl", "set-ntp", "true"}, command_timeout_s);
    } catch (const RunError& e) {
        throw TimeSyncError(QStringLiteral("Could not run timedatectl: %1").arg(e.message()));
    }
    if (enable.exit_code != 0)
        throw TimeSyncError(QStringLiteral("timedatectl failed: %1").arg(detail_of(enable)));

    const QStringList step_commands[] = {
        {"pkexec", "chronyc", "makestep"},
        {"pkexec", "ntpdate", "-u", server},
    };
    for (const QStringList& argv : step_commands) {
        RunResult step;
        try {
            step = _run(argv, command_timeout_s);
        } catch (const RunError&) {
            continue;  // not installed, or the prompt was left open too long
        }
        if (step.exit_code != 0) continue;
        const QString out = step.out.trimmed();
        return out.isEmpty() ? QStringLiteral("Clock stepped to NTP time.") : out;
    }
    return QStringLiteral(
        "NTP sync enabled (timedatectl); an immediate step correction was not available.");
}

}  // namespace vantrel
