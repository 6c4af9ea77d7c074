// The clock correction: which operating system does it, and the server name
// check that comes before any command runs.

#include "core/timesync/internal.h"

#include <QSysInfo>

namespace vantrel {

// The server name ends up as a command's argument, where a leading '-' could be read as an option.
// The colon is allowed so that IPv6 addresses pass.
void _check_server_name(const QString& server) {
    bool ok = !server.isEmpty() && !server.startsWith(QLatin1Char('-'));
    for (const QChar c : server) {
        if (!ok) break;
        const char16_t u = c.unicode();
        // Plain ranges are used because QChar::isLetter() would also accept letters outside ASCII.
        // The first character that does not fit ends the loop: "a b" stops at the space.
        ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
             u == '.' || u == '-' || u == ':';
    }
    if (!ok)
        throw TimeSyncError(
            QStringLiteral("\"%1\" is not a valid host name or address for an NTP server").arg(server));
}

QString _system_name() {
#if defined(_WIN32)
    return QStringLiteral("Windows");
#elif defined(__linux__)
    return QStringLiteral("Linux");
#elif defined(__APPLE__)
    return QStringLiteral("Darwin");
#else
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("freebsd")) return QStringLiteral("FreeBSD");
    if (kernel == QLatin1String("netbsd")) return QStringLiteral("NetBSD");
    if (kernel == QLatin1String("openbsd")) return QStringLiteral("OpenBSD");
    if (kernel.isEmpty()) return QStringLiteral("unknown");
    // Other kernel names only get a capital first letter, so "abc" would become "Abc".
    return kernel.left(1).toUpper() + kernel.mid(1);
#endif
}

QString _sync_for_system(const QString& system, const QString& server, double command_timeout_s,
                         TimeServiceSetup setup) {
    // This branch is compiled on every platform, while the Windows one exists only in Windows
    // builds; elsewhere "Windows" falls through to the throw at the end. The name is checked
    // inside each branch, so an unsupported system is reported as such even when the server name
    // is bad too.
    if (system == QLatin1String("Linux")) {
        _check_server_name(server);
        return _sync_linux(server, command_timeout_s);
    }
#ifdef _WIN32
    if (system == QLatin1String("Windows")) {
        _check_server_name(server);
        return _sync_windows(server, command_timeout_s, setup);
    }
#else
    Q_UNUSED(setup);
#endif
    throw TimeSyncError(QStringLiteral("Clock correction is not implemented for %1").arg(system));
}

QString sync_system_clock(const QString& server, double command_timeout_s, TimeServiceSetup setup) {
    return _sync_for_system(_system_name(), server, command_timeout_s, setup);
}

}  // namespace vantrel
