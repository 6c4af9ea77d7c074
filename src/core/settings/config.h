#pragma once
// The settings file: ~/.vantrel/config.json, one JSON object.
//
// Loaded once at start-up; written whole on every Save of the settings
// dialog and every table heading click. Keys keep their order: the known
// keys first, in the order of DEFAULTS, then any key only the file had.
//
// Two levels: the file's document (load_config, save_config: the exact
// text, the keys no version of the program knows) and its reading as typed
// `Settings` (read_settings, write_settings). Only SettingsStore
// (app/settings/settings_store.h) uses either; the rest of the program sees
// `Settings`.

#include "core/settings/settings.h"

#include <QString>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace vantrel {

// The settings file's JSON object, in the file's key order.
using SettingsDocument = nlohmann::ordered_json;

// A path for the standard library in the system's own form: UTF-16 on
// Windows (whose narrow form is the ANSI code page), the file-name encoding
// elsewhere, so that no letter of a name is lost.
std::filesystem::path native_path(const QString& path);

// Paths under the user's home folder, read when called.
QString CONFIG_DIR();
QString CONFIG_FILE();
QString DB_FILE();

// The default settings (`Settings{}`) as the file holds them, in file order.
const SettingsDocument& DEFAULTS();

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates the settings folder (owner only) when missing, and takes the
// access of group and others away from an existing one (the owner's own
// rights stay as they are). Throws ConfigError when the folder cannot be
// created.
void ensure_config_dir();

// Throws ConfigError naming the settings folder and why when no file can be
// created in it (read-only, another user's, a read-only file system).
void check_config_dir_writable();

// Creates the settings folder (owner only) when missing, and takes the
// access of group and others away from an existing one; then answers the
// settings file's document: DEFAULTS with every key of the file put into it
// (a known key in its place, any other after them in the file's order). A
// missing file gives DEFAULTS. A file that cannot be read or holds no JSON
// object gives DEFAULTS too, and is first kept aside under the name
// config.json.bad-{UTC time, e.g. 20261215T075300Z} in the same folder, so
// that the next save does not destroy what it held.
// Throws ConfigError only when the folder cannot be created.
SettingsDocument load_config();

// The same; `problem` (when not null) receives what the operator should be
// told about the file, or an empty text when it was fine or missing:
// "Settings file was unreadable; kept as {name}" ({name}: the new file
// name), or "Settings file was unreadable and could not be kept aside:
// {error}" when the rename failed.
SettingsDocument load_config(QString* problem);

// Writes the whole document, atomically (QSaveFile: a save cut short leaves
// the old file whole) and readable by its owner only. Throws ConfigError on
// failure.
void save_config(const SettingsDocument& document);

// The file text as save_config writes it (2-space indent, \uXXXX escapes,
// no final line end).
std::string dump_settings(const SettingsDocument& document);

// The typed reading of a document. A known key the document holds gives a
// setting that keeps the file's value (Setting::as_in_file); a value that is
// not of the setting's type reads as its default. A known key the document
// lacks gives the default. The readings, key by key:
// - text (qrz_api_key, wsjtx_host, ntp_server): a string as it is; a number,
//   boolean, list or object as its JSON text; null the default;
// - wsjtx_port, qrz_logbook_display_limit: a whole number (the limit also as
//   a whole floating-point number or as text, "12");
// - qrz_logbook_refresh_minutes: a finite number greater than 0, also as
//   text (" 1.5 ");
// - booleans: a truth value (false, 0, "", null, an empty list or object
//   are false);
// - qso_sort, logbook_sort: an object with a text `col`; `desc` true only
//   when it is the boolean true.
Settings read_settings(const SettingsDocument& document);

// Puts `next` into `document`, which holds `previous`. A setting that still
// keeps the file's value (and has the same value as in `previous`) leaves
// the document's value as it is, byte for byte; every other setting is
// written in its own form (a floating-point number as 60.0, a sort state as
// {"col", "desc"}), in its place, or after all keys when the document lacked
// it. Keys the program does not know stay as they are.
void write_settings(SettingsDocument& document, const Settings& next, const Settings& previous);

}  // namespace vantrel
