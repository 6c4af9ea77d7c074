#include "core/settings/config.h"

#include "core/support/numbers.h"
#include "core/dxcc/marks.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <climits>
#include <cmath>
#include <filesystem>
#include <tuple>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantrel {

std::filesystem::path native_path(const QString& path) {
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    const QByteArray native = QFile::encodeName(path);
    return std::filesystem::path(std::string(native.constData(), std::size_t(native.size())));
#endif
}

QString CONFIG_DIR() { return QDir::homePath() + QStringLiteral("/.vantrel"); }
QString CONFIG_FILE() { return CONFIG_DIR() + QStringLiteral("/config.json"); }
QString DB_FILE() { return CONFIG_DIR() + QStringLiteral("/qsos.db"); }

void ensure_config_dir() {
    const std::filesystem::path dir = native_path(CONFIG_DIR());
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) {
#ifndef _WIN32
        // The folder holds the API key and the log: closed to group and
        // others, also when an earlier version or the operator left it open.
        // The owner's own rights stay as they are: a folder its owner made
        // read-only stays so (and is reported as unwritable at start-up).
        struct stat st {};
        const QByteArray native = QFile::encodeName(CONFIG_DIR());
        if (::stat(native.constData(), &st) == 0 && (st.st_mode & 077) != 0)
            ::chmod(native.constData(), st.st_mode & 07700);
#endif
        return;
    }
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        throw ConfigError("Could not create the settings folder " +
                          QDir::toNativeSeparators(CONFIG_DIR()).toStdString() + ": " +
                          (ec ? ec.message() : std::string("not a folder")));
    }
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
}

void check_config_dir_writable() {
    const QString dir = CONFIG_DIR();
    // A file made and removed at once: the folder's mode, its owner, a
    // read-only file system and Windows' access lists all have their say.
    QTemporaryFile probe(dir + QStringLiteral("/.write-check-XXXXXX"));
    if (probe.open()) return;
    QString why = probe.errorString();
#ifndef _WIN32
    struct stat st {};
    const QByteArray native = QFile::encodeName(dir);
    if (::stat(native.constData(), &st) == 0) {
        const QString mode = QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0');
        if (st.st_uid != ::geteuid()) {
            why = QStringLiteral("it belongs to another user (uid %1, mode %2): %3").arg(st.st_uid).arg(mode, why);
        } else if ((st.st_mode & S_IWUSR) == 0) {
            why = QStringLiteral("it is read-only (mode %1): give its owner write access, for example with "
                                 "chmod u+w")
                      .arg(mode);
        }
    }
#endif
    throw ConfigError(QStringLiteral("The data folder %1 is not writable: %2")
                          .arg(QDir::toNativeSeparators(dir), why)
                          .toStdString());
}

namespace {

// Renames the unusable settings file to config.json.bad-{UTC time}
// (-2, -3, ... added when that name is taken) and answers what to tell the
// operator.
QString keep_aside(const QString& path) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = path + QStringLiteral(".bad-") + stamp;
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) && n < 1000; ++n) target = base + QStringLiteral("-%1").arg(n);
    QFile file(path);
    if (!file.rename(target)) {
        return QStringLiteral("Settings file was unreadable and could not be kept aside: %1").arg(file.errorString());
    }
    return QStringLiteral("Settings file was unreadable; kept as %1").arg(QFileInfo(target).fileName());
}

}  // namespace

SettingsDocument load_config() { return load_config(nullptr); }

SettingsDocument load_config(QString* problem) {
    if (problem) problem->clear();
    ensure_config_dir();
    SettingsDocument settings = DEFAULTS();
    const QString path = CONFIG_FILE();
    if (!QFileInfo::exists(path)) return settings;
    SettingsDocument parsed;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            try {
                parsed = SettingsDocument::parse(bytes.constData(), bytes.constData() + bytes.size());
            } catch (const std::exception&) {
                parsed = SettingsDocument();  // null: not an object
            }
        }
    }
    if (!parsed.is_object()) {
        const QString told = keep_aside(path);
        if (problem) *problem = told;
        return settings;
    }
    for (auto it = parsed.begin(); it != parsed.end(); ++it) settings[it.key()] = it.value();
    return settings;
}

std::string dump_settings(const SettingsDocument& document) {
    return document.dump(2, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

void save_config(const SettingsDocument& document) {
    ensure_config_dir();
    const std::string text = dump_settings(document);
    const QString target = CONFIG_FILE();
    // QSaveFile writes a temporary file beside the target, flushes it to
    // disk and renames it over the old file: a save cut short leaves either
    // the old file or the new one, never a torn one. The file holds the API
    // key when no credential store does: owner only, also when the old file
    // was open to others.
    // An old file its owner made read-only is replaced all the same.
    const QFileInfo old(target);
    if (old.exists() && !old.isDir() && !old.isWritable())
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QSaveFile file(target);
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.commit();
    if (!written) {
        throw ConfigError("Could not write " + QDir::toNativeSeparators(target).toStdString() + ": " +
                          file.errorString().toStdString());
    }
}

// ---------------------------------------------------------------- typed settings

namespace {

// A value of the file as the settings fields show it: text as it is, an
// integer in decimal, a floating-point number in its shortest form with
// ".0" when whole (60.0), booleans as "True"/"False", null as "None", a list
// or object as its JSON text.
QString shown_text(const SettingsDocument& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    if (v.is_number_integer()) return QString::fromStdString(v.dump());
    if (v.is_number_float()) return shortest_decimal_text(v.get<double>());
    if (v.is_null()) return QStringLiteral("None");
    return QString::fromStdString(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<QString> read_text(const SettingsDocument& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<int> read_port(const SettingsDocument& v) {
    // A whole number is held signed or unsigned (as parsed): both count.
    if (v.is_number_unsigned()) {
        const auto n = v.get<unsigned long long>();
        if (n <= 65535) return int(n);
    } else if (v.is_number_integer()) {
        const auto n = v.get<long long>();
        if (n >= 0 && n <= 65535) return int(n);
    }
    return std::nullopt;
}

bool truth_of(const SettingsDocument& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_null()) return false;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
    if (v.is_number_integer()) return v.get<long long>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get<std::string>().empty();
    return !v.empty();  // list or object
}

std::optional<bool> read_truth(const SettingsDocument& v) { return truth_of(v); }

std::optional<FileNumber> read_minutes(const SettingsDocument& v) {
    std::optional<double> minutes;
    if (v.is_number()) {
        minutes = v.get<double>();
    } else if (v.is_string()) {
        minutes = parse_decimal(QString::fromStdString(v.get<std::string>()));
    }
    if (!minutes || !std::isfinite(*minutes) || !(*minutes > 0)) return std::nullopt;
    return FileNumber{*minutes, v.is_number_integer()};
}

std::optional<qint64> read_limit(const SettingsDocument& v) {
    if (v.is_number_integer()) return v.get<qint64>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9.0e18) return qint64(d);
        return std::nullopt;
    }
    if (v.is_string()) return parse_whole_saturating(QString::fromStdString(v.get<std::string>()));
    return std::nullopt;
}

std::optional<SortState> read_sort(const SettingsDocument& v) {
    if (!v.is_object()) return std::nullopt;
    const auto col = v.find("col");
    if (col == v.end() || !col->is_string()) return std::nullopt;
    const auto desc = v.find("desc");
    return SortState{QString::fromStdString(col->get<std::string>()),
                     desc != v.end() && desc->is_boolean() && desc->get<bool>()};
}

// A list of mark labels: known labels only, each once, in MARK_ORDER.
// Not a list, or a list holding anything but text: the default.
std::optional<QStringList> read_marks_shown(const SettingsDocument& v) {
    if (!v.is_array()) return std::nullopt;
    QStringList given;
    for (const auto& item : v) {
        if (!item.is_string()) return std::nullopt;
        given.append(QString::fromStdString(item.get<std::string>()));
    }
    QStringList labels;
    for (const MarkStyle& style : MARK_STYLES) {
        const QString label = QString::fromLatin1(style.label);
        if (given.contains(label)) labels.append(label);
    }
    return labels;
}

// A list of texts, kept as they are (the receiver reads them); not a list,
// or a list holding anything but text: none.
std::optional<QStringList> read_text_list(const SettingsDocument& v) {
    if (!v.is_array()) return std::nullopt;
    QStringList items;
    for (const auto& item : v) {
        if (!item.is_string()) return std::nullopt;
        items.append(QString::fromStdString(item.get<std::string>()));
    }
    return items;
}

bool is_colour_text(const QString& text) {
    if (text.size() != 7 || text[0] != u'#') return false;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    }
    return true;
}

// An object label -> "#rrggbb": one entry per mark; a mark without an
// entry, or with an odd one, keeps its default colour. Not an object: the
// default.
std::optional<QMap<QString, QString>> read_highlight_colours(const SettingsDocument& v) {
    if (!v.is_object()) return std::nullopt;
    QMap<QString, QString> colours = default_highlight_colours();
    for (const MarkStyle& style : MARK_STYLES) {
        const auto it = v.find(style.label);
        if (it == v.end() || !it->is_string()) continue;
        const QString text = QString::fromStdString(it->get<std::string>());
        if (is_colour_text(text)) colours[QString::fromLatin1(style.label)] = text.toUpper();
    }
    return colours;
}

// A value in the form the file gets when the setting was given it.
SettingsDocument file_value(const QString& text) { return text.toStdString(); }
SettingsDocument file_value(int n) { return n; }
SettingsDocument file_value(qint64 n) { return n; }
SettingsDocument file_value(bool b) { return b; }
SettingsDocument file_value(const FileNumber& n) {
    if (n.whole && std::abs(n.value) < 9.0e18) return qint64(n.value);
    return n.value;  // 60 is written 60.0
}
SettingsDocument file_value(const QStringList& list) {
    SettingsDocument j = SettingsDocument::array();
    for (const QString& item : list) j.push_back(item.toStdString());
    return j;
}
// The highlight colours: the marks' labels in MARK_ORDER, any other after.
SettingsDocument file_value(const QMap<QString, QString>& map) {
    SettingsDocument j = SettingsDocument::object();
    for (const MarkStyle& style : MARK_STYLES) {
        const auto it = map.constFind(QString::fromLatin1(style.label));
        if (it != map.cend()) j[style.label] = it.value().toStdString();
    }
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const std::string key = it.key().toStdString();
        if (!j.contains(key)) j[key] = it.value().toStdString();
    }
    return j;
}
SettingsDocument file_value(const SortState& s) {
    SettingsDocument j = SettingsDocument::object();
    j["col"] = s.col.toStdString();
    j["desc"] = s.desc;
    return j;
}

template <class T>
struct Field {
    const char* key;
    Setting<T> Settings::*member;
    std::optional<T> (*read)(const SettingsDocument&);
};

// Every setting with its key and its reading, in the file's order.
constexpr std::tuple FIELDS{
    Field<QString>{"qrz_api_key", &Settings::qrz_api_key, read_text},
    Field<QString>{"wsjtx_host", &Settings::wsjtx_host, read_text},
    Field<int>{"wsjtx_port", &Settings::wsjtx_port, read_port},
    Field<bool>{"reply_heartbeat", &Settings::reply_heartbeat, read_truth},
    Field<FileNumber>{"qrz_logbook_refresh_minutes", &Settings::qrz_logbook_refresh_minutes, read_minutes},
    Field<SortState>{"qso_sort", &Settings::qso_sort, read_sort},
    Field<SortState>{"logbook_sort", &Settings::logbook_sort, read_sort},
    Field<bool>{"clock_autosync_enabled", &Settings::clock_autosync_enabled, read_truth},
    Field<bool>{"qso_notifications_enabled", &Settings::qso_notifications_enabled, read_truth},
    Field<qint64>{"qrz_logbook_display_limit", &Settings::qrz_logbook_display_limit, read_limit},
    Field<QString>{"ntp_server", &Settings::ntp_server, read_text},
    Field<bool>{"qrz_retry_uploads", &Settings::qrz_retry_uploads, read_truth},
    Field<QStringList>{"marks_shown", &Settings::marks_shown, read_marks_shown},
    Field<bool>{"wsjtx_highlights", &Settings::wsjtx_highlights, read_truth},
    Field<QMap<QString, QString>>{"highlight_colours", &Settings::highlight_colours, read_highlight_colours},
    Field<QStringList>{"wsjtx_forward_targets", &Settings::wsjtx_forward_targets, read_text_list},
    Field<QString>{"windows_time_service_consent", &Settings::windows_time_service_consent, read_text},
};

template <class F>
void for_each_field(F&& f) {
    std::apply([&f](const auto&... field) { (f(field), ...); }, FIELDS);
}

}  // namespace

QStringList default_marks_shown() {
    QStringList labels;
    for (const MarkStyle& style : MARK_STYLES) labels.append(QString::fromLatin1(style.label));
    return labels;
}

QMap<QString, QString> default_highlight_colours() {
    QMap<QString, QString> colours;
    for (const MarkStyle& style : MARK_STYLES)
        colours.insert(QString::fromLatin1(style.label), QString::fromLatin1(style.light.background));
    return colours;
}

const SettingsDocument& DEFAULTS() {
    static const SettingsDocument defaults = [] {
        SettingsDocument d = SettingsDocument::object();
        const Settings settings;
        write_settings(d, settings, settings);
        return d;
    }();
    return defaults;
}

Settings read_settings(const SettingsDocument& document) {
    Settings settings;
    if (!document.is_object()) return settings;
    for_each_field([&](const auto& field) {
        const auto it = document.find(field.key);
        if (it == document.end()) return;
        auto& setting = settings.*(field.member);
        auto value = field.read(*it);
        using Value = std::decay_t<decltype(setting.value())>;
        setting = Setting<Value>::as_in_file(value ? std::move(*value) : setting.value(), shown_text(*it));
    });
    return settings;
}

void write_settings(SettingsDocument& document, const Settings& next, const Settings& previous) {
    if (!document.is_object()) document = SettingsDocument::object();
    for_each_field([&](const auto& field) {
        const auto& setting = next.*(field.member);
        if (setting.as_in_file() && setting == previous.*(field.member)) return;
        document[field.key] = file_value(setting.value());
    });
}

}  // namespace vantrel
