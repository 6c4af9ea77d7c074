#pragma once
// VantrelApp: the frame of the program, its composition root. It loads the
// settings, opens the store, builds the window, creates the feature
// components and connects them, each connection once, here. It holds no
// feature logic: WSJT-X's messages come as signals of the receiver
// (ReceiverControl), and each worker answers the component that started it.
// docs/architecture.md has the map of the components and threads.

#include "app/shell/service_endpoints.h"
#include "core/dxcc/dxcc.h"
#include "app/widgets/sortable_table.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace vantrel {

class MainWindow;
struct LiveValues;
class LastError;
class QrzKey;
class SettingsStore;
class Storage;
class TickTimer;
class ReceiverControl;
class RadioMonitor;
class StationMarks;
class WsjtxHighlights;
class QsoPipeline;
class LogbookSync;
class LogbookView;
class LogbookQsl;
class LogbookFigures;
class ClockControl;
class SettingsDialog;

// How a run reaches the outside and starts up. The program takes the real
// services (or, in a test build, the stand-ins its environment names);
// in-process tests give their own.
struct AppOptions {
    bool autostart = true;  // receiver, QRZ test, fetch and clock check 100 ms after start-up
    QrzEndpoint qrz;
    quint16 ntp_port = 123;
    // The worked-before marks: the country file (the system's, unless the
    // data folder holds a newer one) and the index. Off: the built-in
    // prefixes and no marks (tests that look at neither).
    bool station_marks = true;
    QString cty_system_file = QString::fromLatin1(SYSTEM_CTY_FILE);

    static AppOptions from_environment();
};

class VantrelApp : public QObject {
    Q_OBJECT
public:
    // The start-up sequence: title, settings, store, icons, sort states,
    // window, components, stored QSOs, cached logbook, periodic jobs, close
    // routing, timers. Throws when the settings folder cannot be created or
    // the store cannot be opened. `root` must outlive this object.
    explicit VantrelApp(MainWindow* root, AppOptions options = AppOptions::from_environment(),
                        QObject* parent = nullptr);
    ~VantrelApp() override;

    // The window's close request: stops the receiver, closes the store and
    // ends the event loop. Runs once.
    void close();
    bool closed() const { return _closed; }
    // Puts the sort states of the Logged QSOs and QRZ Logbook tables into
    // the settings and writes the file (after every heading click).
    void save_sorts();

    // The parts, for the window's tests.
    Storage& store() { return *_store; }
    SettingsStore& settings() { return *_settings; }
    LiveValues& live() { return *_live; }
    const QrzKey& qrz_key() const { return *_qrz_key; }
    LastError& last_error() { return *_last_error; }
    ReceiverControl& receiver() { return *_receiver; }
    RadioMonitor& radio() { return *_radio; }
    StationMarks& station_marks() { return *_marks; }
    WsjtxHighlights& highlights() { return *_highlights; }
    QsoPipeline& pipeline() { return *_pipeline; }
    LogbookSync& logbook_sync() { return *_logbook_sync; }
    LogbookView& logbook_view() { return *_logbook_view; }
    LogbookQsl& logbook_qsl() { return *_logbook_qsl; }
    LogbookFigures& logbook_figures() { return *_logbook_figures; }
    ClockControl& clock() { return *_clock; }
    SettingsDialog& settings_dialog() { return *_settings_dialog; }

private:
    void _create_components();
    void _connect_components();
    void _connect_ui();
    // The worked-before marks: Band Activity, radio bar, WSJT-X's highlights
    // and the Reply to a double-clicked CQ.
    void _connect_station_marks();
    // The marks shown, the WSJT-X highlights and their colours, as saved.
    void _apply_mark_settings(const Settings& saved);
    // 100 ms after start-up: receiver (silently), QRZ test when a key is set,
    // silent logbook fetch, clock check when enabled.
    void _autostart_connections();
    void _autostart_qrz();

    MainWindow* _root;
    AppOptions _options;
    std::unique_ptr<SettingsStore> _settings;
    std::shared_ptr<Storage> _store;  // open from start-up to close
    std::unique_ptr<LiveValues> _live;
    std::unique_ptr<QrzKey> _qrz_key;
    std::unique_ptr<LastError> _last_error;
    QList<QImage> _icon_images;

    SortState _qso_sort;
    SortState _logbook_sort;
    SortState _band_activity_sort;

    std::unique_ptr<ReceiverControl> _receiver;
    std::unique_ptr<RadioMonitor> _radio;
    std::unique_ptr<StationMarks> _marks;
    std::unique_ptr<WsjtxHighlights> _highlights;
    std::unique_ptr<QsoPipeline> _pipeline;
    std::unique_ptr<LogbookView> _logbook_view;
    std::unique_ptr<LogbookQsl> _logbook_qsl;
    std::unique_ptr<LogbookSync> _logbook_sync;
    std::unique_ptr<LogbookFigures> _logbook_figures;
    std::unique_ptr<ClockControl> _clock;
    std::unique_ptr<SettingsDialog> _settings_dialog;

    std::unique_ptr<TickTimer> _status_timer;
    bool _closed = false;
    // The autostart came before the credential store's answer and had no
    // key: its QRZ steps run when the answer comes.
    bool _qrz_autostart_waiting = false;
};

}  // namespace vantrel
