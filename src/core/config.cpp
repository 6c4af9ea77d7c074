/*
 * Reads, merges and writes the JSON settings file in the user's home folder. load_config starts
 * from a copy of DEFAULTS and lays the file's values over it, so a partial file still gives a full
 * set of known keys; a file that yields no object is renamed out of the way first. save_config
 * turns the map into text and replaces the file as a whole. Both begin with ensure_config_dir, so
 * the folder is there before a file in it is touched.
 */
#include "core/config.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantrel {

QString CONFIG_DIR() { return QDir::homePath() + QStringLiteral("/.vantrel"); }
QString CONFIG_FILE() { return CONFIG_DIR() + QStringLiteral("/config.json"); }
QString DB_FILE() { return CONFIG_DIR() + QStringLiteral("/qsos.db"); }

const Settings& DEFAULTS() {
    // Built on the first call and shared from then on; load_config works on a copy, so merging
    // never changes the defaults.
    static const Settings defaults = [] {
        Settings d = Settings::object();
        d["qrz_api_key"] = "";
        d["wsjtx_host"] = "127.0.0.1";
        d["wsjtx_port"] = 2237;
        d["reply_heartbeat"] = true;
        d["qrz_logbook_refresh_minutes"] = 60;
        d["qso_sort"] = Settings{{"col", "date"}, {"desc", true}};
        d["logbook_sort"] = Settings{{"col", "date"}, {"desc", true}};
        d["clock_autosync_enabled"] = false;
        d["qso_notifications_enabled"] = true;
        d["qrz_logbook_display_limit"] = 100;
        d["ntp_server"] = NTP_SERVER;
        return d;
    }();
    return defaults;
}

void ensure_config_dir() {
    const std::filesystem::path dir = CONFIG_DIR().toStdString();
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) {
#ifndef _WIN32
        // The folder holds the API key and the log: owner only, also when an
        // earlier version or the operator left it open to others.
        struct stat st {};
        const QByteArray native = QFile::encodeName(CONFIG_DIR());
        // The mask 077 picks the bits of group and others: mode 0755 leaves 055 and is cut to
        // 0700, while 0700 leaves 0 and is not touched.
        if (::stat(native.constData(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(native.constData(), 0700);
#endif
        return;
    }
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        throw ConfigError("Could not create the settings folder " + dir.string() + ": " +
                          (ec ? ec.message() : std::string("not a folder")));
    }
    // The process umask had a say in the new folder's mode; replace sets it to owner only whatever
    // that was.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
}

namespace {

// Renames the unusable settings file to config.json.bad-{UTC time}
// (-2, -3, ... added when that name is taken) and answers what to tell the
// operator.
QString keep_aside(const QString& path) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = path + QStringLiteral(".bad-") + stamp;
    QString target = base;
    // Two bad files within one second share a stamp, hence the counter. Should all the names be
    // taken, the rename below fails, since QFile::rename does not overwrite an existing file.
    for (int n = 2; QFileInfo::exists(target) && n < 1000; ++n) target = base + QStringLiteral("-%1").arg(n);
    QFile file(path);
    if (!file.rename(target)) {
        return QStringLiteral("Settings file was unreadable and could not be kept aside: %1").arg(file.errorString());
    }
    return QStringLiteral("Settings file was unreadable; kept as %1").arg(QFileInfo(target).fileName());
}

}  // namespace

Settings load_config() { return load_config(nullptr); }

Settings load_config(QString* problem) {
    if (problem) problem->clear();
    ensure_config_dir();
    Settings settings = DEFAULTS();
    const QString path = CONFIG_FILE();
    if (!QFileInfo::exists(path)) return settings;
    // Starts as JSON null, so a file that cannot be opened fails the is_object test just as one
    // that does not parse.
    Settings parsed;
    {
        // The block ends the life of the QFile, so the file is closed before keep_aside renames
        // it.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            try {
                parsed = Settings::parse(bytes.constData(), bytes.constData() + bytes.size());
            } catch (const std::exception&) {
                parsed = Settings();  // null: not an object
            }
        }
    }
    if (!parsed.is_object()) {
        const QString told = keep_aside(path);
        if (problem) *problem = told;
        return settings;
    }
    // A known key keeps its place and an unknown one is added at the end. The merge is one level
    // deep: a file with only "col" inside qso_sort replaces that whole object, and "desc" is then
    // absent.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) settings[it.key()] = it.value();
    return settings;
}

std::string dump_settings(const Settings& settings) {
    // With the replace handler, invalid UTF-8 in a value becomes the replacement character; the
    // default handler would throw and stop the save.
    return settings.dump(2, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

void save_config(const Settings& settings) {
    ensure_config_dir();
    const std::string text = dump_settings(settings);
    const QString target = CONFIG_FILE();
#ifndef _WIN32
    // Write a private temporary file beside the target, flush it to disk and
    // rename it over the old file: a crash at any point leaves either the old
    // file or the new one, never a torn one.
    QByteArray tmpl = (target + QStringLiteral(".XXXXXX")).toLocal8Bit();
    // mkstemp writes the chosen name into the buffer, so tmpl names the real file from here on. It
    // lies in the target's folder because rename cannot cross file systems.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        throw ConfigError("Could not write " + target.toStdString() + ": " + std::strerror(errno));
    }
    ::fchmod(fd, 0600);
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    // write may take only part of the text, so p and left advance by what was taken; a call
    // interrupted by a signal is simply repeated.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    const int saved_errno = errno;
    if (ok && ::fsync(fd) != 0) ok = false;
    ::close(fd);
    if (!ok || ::rename(tmpl.constData(), target.toLocal8Bit().constData()) != 0) {
        const int err = ok ? errno : saved_errno;
        ::unlink(tmpl.constData());
        throw ConfigError("Could not write " + target.toStdString() + ": " + std::strerror(err));
    }
#else
    // QSaveFile also writes to a temporary file, and the target is replaced only by commit; on an
    // earlier failure the old settings stay.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        throw ConfigError("Could not write " + target.toStdString() + ": " +
                          file.errorString().toStdString());
    }
#endif
}

QString settings_text(const Settings& s, const char* key, const QString& fallback) {
    auto it = s.find(key);
    // Only a missing or null value gives the fallback; an empty string is returned as it is. Other
    // types come back as JSON text, so the number 2237 gives "2237" and true gives "true".
    if (it == s.end() || it->is_null()) return fallback;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

}  // namespace vantrel
