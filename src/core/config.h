#pragma once
// The settings file: ~/.vantrel/config.json, one JSON object.
//
// Loaded once at start-up; written whole on every Save of the settings
// dialog and every table heading click. Keys keep their order: the known
// keys first, in the order of DEFAULTS, then any key only the file had.

#include <QString>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vantrel {

using Settings = nlohmann::ordered_json;

// Default NTP server, also the default of the ntp_server setting.
inline constexpr const char* NTP_SERVER = "pool.ntp.org";

// Paths under the user's home folder, read when called.
QString CONFIG_DIR();
QString CONFIG_FILE();
QString DB_FILE();

// The known keys with their defaults, in file order.
const Settings& DEFAULTS();

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates the settings folder (owner only) when missing, and takes the
// access of group and others away from an existing one. Throws ConfigError
// when the folder cannot be created.
void ensure_config_dir();

// Creates the settings folder (owner only) when missing, and takes the
// access of group and others away from an existing one; then answers the
// settings. A missing file gives the defaults. A file that cannot be read or
// holds no JSON object gives the defaults too, and is first kept aside
// under the name config.json.bad-{UTC time, e.g. 20261215T075300Z} in the
// same folder, so that the next save does not destroy what it held.
// Throws ConfigError only when the folder cannot be created.
Settings load_config();

// The same; `problem` (when not null) receives what the operator should be
// told about the file, or an empty text when it was fine or missing:
// "Settings file was unreadable; kept as {name}" ({name}: the new file
// name), or "Settings file was unreadable and could not be kept aside:
// {error}" when the rename failed.
Settings load_config(QString* problem);

// Writes the whole map, atomically: a save cut short leaves the old file
// whole. Throws ConfigError on failure.
void save_config(const Settings& settings);

// The file text as save_config writes it (2-space indent, \uXXXX escapes,
// no final line end).
std::string dump_settings(const Settings& settings);

// Helpers for readers of the map.
QString settings_text(const Settings& s, const char* key, const QString& fallback = QString());

}  // namespace vantrel
