// Running one system command for the clock correction: an argument list,
// never a command interpreter, with its output captured and a time limit.

#include "core/timesync/internal.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <cmath>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantrel {

namespace {

QString seconds_text(double s) { return QString::number(s, 'g', 6); }

}  // namespace

RunResult _run(const QStringList& argv, double timeout_s) {
    if (argv.isEmpty()) throw RunError("no program given");
    const QString program = argv.first();

    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(argv.mid(1));
    // A command that asks for input reads end of file at once instead of waiting until the time
    // limit.
    proc.setStandardInputFile(QProcess::nullDevice());
#ifdef _WIN32
    proc.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif

    const qint64 timeout_ms = std::max<qint64>(0, std::llround(timeout_s * 1000.0));
    // One deadline covers both starting and running, so a slow start leaves less time for the
    // command itself.
    const QDeadlineTimer deadline(timeout_ms);
    proc.start(QIODevice::ReadOnly);
    // The floor of 1 ms still gives the process a brief chance when the deadline has passed, even
    // with a time limit of zero.
    if (!proc.waitForStarted(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
        // A process still in the Starting state ran out of time; any other state means the start
        // itself failed, and errorString() tells why.
        const bool started_late = proc.state() == QProcess::Starting;
        if (started_late) {
            proc.kill();
            proc.waitForFinished(-1);
            throw RunError(QStringLiteral("%1 did not start within %2 s")
                               .arg(program, seconds_text(timeout_s))
                               .toStdString());
        }
        throw RunError(QStringLiteral("%1: %2").arg(program, proc.errorString()).toStdString());
    }
    if (!proc.waitForFinished(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
        // waitForFinished() also returns false when the process has already ended, so only one
        // still running counts as timed out.
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            // After the kill this waits without a limit, so the process has ended before the
            // exception destroys proc.
            proc.waitForFinished(-1);
            throw RunError(QStringLiteral("%1 timed out after %2 s and was stopped")
                               .arg(program, seconds_text(timeout_s))
                               .toStdString());
        }
    }

    RunResult r;
    // exitCode() means something only after a normal exit, hence the separate -1 for a crash.
    r.exit_code = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    r.out = QString::fromLocal8Bit(proc.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(proc.readAllStandardError());
    return r;
}

}  // namespace vantrel
