#pragma once
// Live setting values: observable values that the main window's fields, the
// settings dialog and the feature components share. A change made through
// any bound widget is seen at once by every reader and every other binding.

#include "core/config.h"

#include <QObject>
#include <QString>

class QCheckBox;
class QLineEdit;

namespace vantrel {

class LiveText : public QObject {
    Q_OBJECT
public:
    explicit LiveText(QString initial = QString(), QObject* parent = nullptr)
        : QObject(parent), value_(std::move(initial)) {}
    const QString& value() const { return value_; }
    // Emits changed only when the value differs.
    void set_value(const QString& v);

signals:
    void changed(const QString& value);

private:
    QString value_;
};

class LiveBool : public QObject {
    Q_OBJECT
public:
    explicit LiveBool(bool initial = false, QObject* parent = nullptr)
        : QObject(parent), value_(initial) {}
    bool value() const { return value_; }
    void set_value(bool v);

signals:
    void changed(bool value);

private:
    bool value_;
};

// Binds a line edit to a live text both ways; the edit takes the value now.
void bind(QLineEdit* edit, LiveText& value);
// Binds a check box to a live boolean both ways; the box takes the value now.
void bind(QCheckBox* box, LiveBool& value);

// A settings value as the entries show it: text as is, an integer in decimal,
// a floating-point number in its shortest form with ".0" when whole (60.0),
// booleans as "True"/"False", null as "None"; `fallback` when the key is
// missing.
QString setting_as_text(const Settings& cfg, const char* key, const QString& fallback);
// A settings value taken as a truth value (false, 0, "", null, empty list or
// object are false); `fallback` when the key is missing.
bool setting_as_bool(const Settings& cfg, const char* key, bool fallback);

// The nine live values, created from the settings at the start of the window
// build. Owned by VantrelApp (app.live); the settings dialog binds to them.
struct LiveValues {
    explicit LiveValues(const Settings& cfg);

    LiveText var_api_key;
    LiveText var_host;
    LiveText var_port;
    LiveText var_logbook_refresh;
    LiveBool var_clock_autosync_enabled;
    LiveBool var_qso_notifications_enabled;
    LiveBool var_retry_uploads;  // "Retry failed uploads automatically"
    LiveText var_logbook_display_limit;
    LiveText var_ntp_server;
    LiveText var_logbook_search;  // not a setting: starts empty
};

}  // namespace vantrel
