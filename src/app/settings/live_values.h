#pragma once
// Live setting values: observable values that the main window's fields, the
// settings dialog and the feature components share. A change made through
// any bound widget is seen at once by every reader and every other binding.

#include "core/settings/settings.h"
#include "core/dxcc/marks.h"

#include <QObject>
#include <QString>

class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

namespace vantrel {

class LiveText : public QObject {
    Q_OBJECT
public:
    explicit LiveText(QString initial = QString(), QObject* parent = nullptr)
        : QObject(parent), _value(std::move(initial)) {}
    const QString& value() const { return _value; }
    // Emits changed only when the value differs.
    void set_value(const QString& v);

signals:
    void changed(const QString& value);

private:
    QString _value;
};

class LiveBool : public QObject {
    Q_OBJECT
public:
    explicit LiveBool(bool initial = false, QObject* parent = nullptr)
        : QObject(parent), _value(initial) {}
    bool value() const { return _value; }
    void set_value(bool v);

signals:
    void changed(bool value);

private:
    bool _value;
};

// Binds a line edit to a live text both ways; the edit takes the value now.
void bind(QLineEdit* edit, LiveText& value);
// Binds a check box to a live boolean both ways; the box takes the value now.
void bind(QCheckBox* box, LiveBool& value);
// Binds a spin box to a live text holding a number both ways: the box
// shows the text's number (`fallback` while the text is not one inside the
// box's range) and writes its value back as text.
void bind(QSpinBox* box, LiveText& value, int fallback);
void bind(QDoubleSpinBox* box, LiveText& value, double fallback);

// A setting as the entries show it: the settings file's value as it was
// written (60 or 60.0, a port of "abc", null as "None") while the setting
// holds it, else the value's own text (a whole number in decimal, a
// floating-point number in its shortest form with ".0" when whole).
QString entry_text(const Setting<QString>& setting);
QString entry_text(const Setting<int>& setting);
QString entry_text(const Setting<qint64>& setting);
QString entry_text(const Setting<FileNumber>& setting);

// The live values, created from the saved settings at the start of the
// window build: what the running program reads. Owned by VantrelApp
// (app.live). The settings dialog edits a copy of them (its draft) and
// hands the copy back with take_settings only when Save went through, so
// nothing typed and not saved changes what the program does.
struct LiveValues {
    explicit LiveValues(const Settings& saved);
    // Every setting's value from `other` (the search text stays): a changed
    // value tells its readers.
    void take_settings(const LiveValues& other);

    LiveText api_key;
    LiveText host;
    LiveText port;
    LiveText logbook_refresh;
    LiveBool clock_autosync_enabled;
    LiveBool qso_notifications_enabled;
    LiveBool retry_uploads;  // "Retry failed uploads automatically"
    LiveText logbook_display_limit;
    LiveText ntp_server;
    LiveText logbook_search;  // not a setting: starts empty
    // Per mark, in MARK_ORDER: is it shown, and its WSJT-X highlight colour
    // ("#RRGGBB").
    LiveBool mark_shown[MARK_ORDER.size()];
    LiveText mark_colour[MARK_ORDER.size()];
    LiveBool wsjtx_highlights;  // "Highlight marked stations in WSJT-X"
    // "Forward to": the forwarding targets, separated by commas.
    LiveText forward_targets;
};

}  // namespace vantrel
