// Clock correction on Windows through the Windows Time service (w32tm).
// Without administrator rights the resync fails; it is then repeated in an
// elevated cmd.exe, which makes Windows ask the operator for approval.

#ifdef _WIN32

#include "core/timesync/internal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <atomic>

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace vantrel {

namespace {

// The preparation: the service starts on demand, takes `server` as its only
// source, and is restarted so that the new configuration counts.
QList<QStringList> preparatory_commands(const QString& server) {
    return {
        {"sc", "config", "w32time", "start=", "demand"},
        {"net", "start", "w32time"},
        {"w32tm", "/config", "/manualpeerlist:" + server, "/syncfromflags:manual", "/reliable:YES",
         "/update"},
        {"net", "stop", "w32time"},
        {"net", "start", "w32time"},
    };
}

const QStringList RESYNC_COMMAND = {"w32tm", "/resync", "/force"};

std::atomic<int> elevated_counter{0};

}  // namespace

QString _sync_windows(const QString& server, double command_timeout_s) {
    for (const QStringList& argv : preparatory_commands(server)) {
        try {
            _run(argv, command_timeout_s);  // exit codes do not matter here
        } catch (const RunError&) {
            break;  // the rest of the preparation is skipped; the resync follows
        }
    }

    RunResult first;
    try {
        first = _run(RESYNC_COMMAND, command_timeout_s);
    } catch (const RunError& e) {
        throw TimeSyncError(QStringLiteral("Could not run w32tm: %1").arg(e.message()));
    }
    if (first.exit_code == 0) {
        const QString out = first.out.trimmed();
        return out.isEmpty() ? QStringLiteral("Clock resynced via w32tm.") : out;
    }
    return _sync_windows_elevated(first, server);
}

QString _sync_windows_elevated(const RunResult& first, const QString& server) {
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
    QStringList lines;
    for (const QStringList& argv : preparatory_commands(server)) lines << argv.join(' ');
    lines << RESYNC_COMMAND.join(' ') + QStringLiteral(" > \"%1\" 2>&1").arg(log_path);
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
    if (SUCCEEDED(com)) CoUninitialize();

    if (!started || info.hProcess == nullptr) {
        QString detail = first.err.trimmed();
        if (detail.isEmpty()) detail = first.out.trimmed();
        throw TimeSyncError(QStringLiteral("w32tm failed (%1) and the elevation prompt could not be "
                                           "started (it may have been cancelled).")
                                .arg(detail));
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

}  // namespace vantrel

#endif  // _WIN32
