// Clock correction on Windows through the Windows Time service (w32tm).
// Without administrator rights the resync fails; it is then repeated in an
// elevated cmd.exe, which makes Windows ask the operator for approval.
//
// The service's settings (its start type, its time source) are changed for
// good only when the operator has agreed to it (TimeServiceSetup::configure):
// otherwise the correction starts the service if it is stopped and asks it
// to resync from the source it already has.
//
// The command lists are built on every system (tests read them); running
// them is Windows only.

#include "core/timesync/internal.h"

#ifdef _WIN32
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <atomic>

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#endif

namespace vantrel {

QList<QStringList> _windows_clock_commands(const QString& server, TimeServiceSetup setup) {
    QList<QStringList> commands;
    if (setup == TimeServiceSetup::configure) {
        // The service starts on demand, takes `server` as its only source,
        // and is restarted so that the new configuration counts.
        commands = {
            {"sc", "config", "w32time", "start=", "demand"},
            {"net", "start", "w32time"},
            {"w32tm", "/config", "/manualpeerlist:" + server, "/syncfromflags:manual", "/reliable:YES",
             "/update"},
            {"net", "stop", "w32time"},
            {"net", "start", "w32time"},
        };
    } else {
        // Started for this correction only: its start type and sources stay.
        commands = {{"net", "start", "w32time"}};
    }
    commands.append(QStringList{"w32tm", "/resync", "/force"});
    return commands;
}

QString time_service_changes_text(const QString& server) {
    return QStringLiteral(
               "To correct the clock, Vantrel would change the Windows Time service's settings for good:\n"
               "\n"
               "\u2022 its start type becomes \"manual (on demand)\" (sc config w32time start= demand);\n"
               "\u2022 its only time source becomes %1 (w32tm /config /manualpeerlist:%1 "
               "/syncfromflags:manual /reliable:YES).\n"
               "\n"
               "Each correction needs administrator rights: Windows asks for them.\n"
               "\n"
               "Allow these changes? Without them Vantrel only asks the service to resync from the "
               "source Windows already uses.")
        .arg(server);
}

#ifdef _WIN32

namespace {

std::atomic<int> elevated_counter{0};

}  // namespace

QString _sync_windows(const QString& server, double command_timeout_s, TimeServiceSetup setup) {
    QList<QStringList> commands = _windows_clock_commands(server, setup);
    const QStringList resync = commands.takeLast();
    for (const QStringList& argv : commands) {
        try {
            _run(argv, command_timeout_s);  // exit codes do not matter here
        } catch (const RunError&) {
            break;  // the rest of the preparation is skipped; the resync follows
        }
    }

    RunResult first;
    try {
        first = _run(resync, command_timeout_s);
    } catch (const RunError& e) {
        throw TimeSyncError(QStringLiteral("Could not run w32tm: %1").arg(e.message()));
    }
    if (first.exit_code == 0) {
        const QString out = first.out.trimmed();
        return out.isEmpty() ? QStringLiteral("Clock resynced via w32tm.") : out;
    }
    return _sync_windows_elevated(first, server, setup);
}

QString _sync_windows_elevated(const RunResult& first, const QString& server, TimeServiceSetup setup) {
    const QString log_path = QDir::toNativeSeparators(
        QDir(QDir::tempPath())
            .filePath(QStringLiteral("vantrel_w32tm_result_%1_%2.log")
                          .arg(QCoreApplication::applicationPid())
                          .arg(++elevated_counter)));
    QFile::remove(log_path);

    // cmd.exe /c "<a> & <b> & ... & w32tm /resync /force > "<log>" 2>&1":
    // cmd drops the outer pair of quotes; '&' runs each command after the
    // previous one whatever its exit code; only the resync is redirected.
    // The server name has passed _check_server_name, so it holds no cmd.exe
    // syntax.
    QList<QStringList> commands = _windows_clock_commands(server, setup);
    const QStringList resync = commands.takeLast();
    QStringList lines;
    for (const QStringList& argv : commands) lines << argv.join(' ');
    lines << resync.join(' ') + QStringLiteral(" > \"%1\" 2>&1").arg(log_path);
    const std::wstring parameters = (QStringLiteral("/c \"") + lines.join(" & ") + QLatin1Char('"')).toStdWString();

    // ShellExecuteExW wants COM on the calling thread (a worker thread here).
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = L"runas";
    info.lpFile = L"cmd.exe";
    info.lpParameters = parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    const BOOL started = ShellExecuteExW(&info);
    const DWORD start_error = started ? 0 : GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();

    if (!started || info.hProcess == nullptr) {
        QString detail = first.err.trimmed();
        if (detail.isEmpty()) detail = first.out.trimmed();
        if (start_error == ERROR_CANCELLED)
            throw TimeSyncError(QStringLiteral("w32tm needs administrator rights (%1), and the administrator "
                                               "prompt was declined.")
                                    .arg(detail));
        throw TimeSyncError(QStringLiteral("w32tm failed (%1) and the administrator prompt could not be "
                                           "started (error %2).")
                                .arg(detail)
                                .arg(quint32(start_error)));
    }

    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);

    QString log;
    {
        QFile file(log_path);
        if (file.open(QIODevice::ReadOnly)) log = QString::fromUtf8(file.readAll()).trimmed();
    }
    QFile::remove(log_path);

    if (code == 0) return log.isEmpty() ? QStringLiteral("Clock resynced via an elevated w32tm.") : log;
    throw TimeSyncError(log.isEmpty()
                            ? QStringLiteral("Elevated w32tm exited with code %1.").arg(quint32(code))
                            : log);
}

#endif  // _WIN32

}  // namespace vantrel
