#pragma once
// The program's settings as typed values, each with its default, written
// here once. SettingsStore (app/settings/settings_store.h) reads them from
// config.json and writes them back (core/settings/config.h holds the file's format);
// no other part of the program sees the file or its keys.
//
// A new setting becomes a field of `Settings`, with its key and its reading
// in core/settings/config.cpp.

#include "core/timesync/timesync.h"  // NTP_SERVER

#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <utility>

namespace vantrel {

// A table's sort order: the column id and the direction. The application
// keeps one per table (`qso_sort`, `logbook_sort`, `band_activity_sort`) and
// hands it to the table by reference; heading clicks change it in place.
struct SortState {
    QString col;
    bool desc = false;
    friend bool operator==(const SortState&, const SortState&) = default;
};

// A number as the settings file writes it: a whole number without a
// fraction (60) or a floating-point number with one (60.0, 0.5).
struct FileNumber {
    double value = 0;
    bool whole = false;
    friend bool operator==(const FileNumber&, const FileNumber&) = default;
};

// The labels of every mark (core/dxcc/worked_marks.h), in MARK_ORDER: the
// default of `marks_shown`.
QStringList default_marks_shown();
// Label -> "#rrggbb": each mark's light background, the default of
// `highlight_colours`.
QMap<QString, QString> default_highlight_colours();

// One setting: its value and, while nobody has given it a new one, what the
// settings file held for it.
//
// A setting read from the file keeps the file's own value: the next write
// puts back exactly what the file had (60 stays 60, a port of "abc" stays
// "abc", a key the file lacks stays out) until the setting is assigned a
// value, which is then written in its own form. A value the file held that
// is not of the setting's type reads as the default.
template <class T>
class Setting {
public:
    // A value of the program's own: written in its own form.
    explicit Setting(T value) : _value(std::move(value)) {}

    // The reading of a value the file holds, or of a key it lacks
    // (`file_text` nullopt): written back as the file had it. `file_text` is
    // the file's value as the settings fields show it (text as it is, 60 and
    // 60.0 as written, true as "True", null as "None").
    static Setting as_in_file(T value, std::optional<QString> file_text) {
        Setting s(std::move(value));
        s._as_in_file = true;
        s._file_text = std::move(file_text);
        return s;
    }
    // A default that stays out of the file until the setting is assigned a
    // value (a setting that older files do not have).
    static Setting unwritten(T value) { return as_in_file(std::move(value), std::nullopt); }

    Setting& operator=(T value) {
        _value = std::move(value);
        _as_in_file = false;
        _file_text.reset();
        return *this;
    }

    const T& value() const { return _value; }
    // True while the file's own value (or its lack of one) is kept.
    bool as_in_file() const { return _as_in_file; }
    // While kept: the file's value as the settings fields show it.
    const std::optional<QString>& file_text() const { return _file_text; }

    // Settings are equal when their values are; the file's forms aside.
    friend bool operator==(const Setting& a, const Setting& b) { return a._value == b._value; }

private:
    T _value;
    bool _as_in_file = false;
    std::optional<QString> _file_text;
};

// Every setting, in the settings file's order. Defaults: the initial values.
struct Settings {
    // The saved QRZ API key; kept in the credential store when there is one
    // (app/settings/credential_store.h), the file then holds "" in its place.
    Setting<QString> qrz_api_key{QString()};
    // Where the WSJT-X receiver listens (read by the settings fields only:
    // the receiver starts on what the fields hold).
    Setting<QString> wsjtx_host{QStringLiteral("127.0.0.1")};
    Setting<int> wsjtx_port{2237};
    // Always on; no part of the program reads it.
    Setting<bool> reply_heartbeat{true};
    // The logbook auto-refresh interval; the file's default is the whole
    // number 60, the settings dialog saves a floating-point number (60.0).
    Setting<FileNumber> qrz_logbook_refresh_minutes{FileNumber{60, true}};
    // The sort orders of the Logged QSOs and QRZ Logbook tables.
    Setting<SortState> qso_sort{SortState{QStringLiteral("date"), true}};
    Setting<SortState> logbook_sort{SortState{QStringLiteral("date"), true}};
    Setting<bool> clock_autosync_enabled{false};
    Setting<bool> qso_notifications_enabled{true};
    // How many of the newest logbook records the table shows; 0: all.
    Setting<qint64> qrz_logbook_display_limit{100};
    Setting<QString> ntp_server{QString::fromLatin1(NTP_SERVER)};
    // "Retry failed uploads automatically": a file gets the key when the
    // settings dialog saves it.
    Setting<bool> qrz_retry_uploads = Setting<bool>::unwritten(true);
    // The labels of the marks shown ("DXCC", "BAND", ...), in MARK_ORDER;
    // a mark not listed is shown nowhere.
    Setting<QStringList> marks_shown = Setting<QStringList>::unwritten(default_marks_shown());
    // "Highlight marked stations in WSJT-X".
    Setting<bool> wsjtx_highlights = Setting<bool>::unwritten(true);
    // The background WSJT-X highlights each mark in: label -> "#rrggbb",
    // one entry per mark.
    Setting<QMap<QString, QString>> highlight_colours =
        Setting<QMap<QString, QString>>::unwritten(default_highlight_colours());
    // Other programs WSJT-X's datagrams are forwarded to: "host:port"
    // texts (IPv4 addresses); none when the file lacks the key.
    Setting<QStringList> wsjtx_forward_targets = Setting<QStringList>::unwritten(QStringList{});
    // Windows: may a clock correction change the Windows Time service's
    // settings for good? "yes" or "no" as the operator answered; "" until
    // asked (the key stays out of the file until then).
    Setting<QString> windows_time_service_consent = Setting<QString>::unwritten(QString());

    friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace vantrel
