#pragma once
// VantrelApp: the frame of the program. It loads the settings, opens the
// store, builds the window, creates the feature components, connects them
// (each connection once, here) and drains the event queue.
//
// Structure (src/app):
//   main.cpp              entry point: std streams, SIGINT/SIGTERM, one copy
//                         per data folder (single_instance.*), event loop
//   vantrel_app.*         this class: start-up, wiring, the queue drain and
//                         its routing, autostart, shutdown. No feature logic.
//   main_window.*         MainWindow: builds every widget of the window.
//   live_values.*         the var_* observable values (the unsaved edits).
//   settings_store.*      the saved settings and their one way to and from disk.
//   qrz_key.*             which QRZ API key each request sends.
//   last_error.h          the last error shown in the status row.
//   Feature components, one per file pair, each given only what it uses:
//     receiver_control  ReceiverControl  owns the listener; Start/Stop, status tick, Halt Tx
//     radio_monitor     RadioMonitor     radio bar, Band Activity, WSJT-X Log
//     qso_pipeline      QsoPipeline      logged QSO -> store -> upload -> row
//     logbook_sync      LogbookSync      connection test, fetch, cache, summary line
//     logbook_view      LogbookView      the QRZ Logbook table, search, CSV export
//     logbook_qsl       LogbookQsl       the QSL-sent toggle
//     clock_control     ClockControl     clock check and correction
//     settings_dialog   SettingsDialog   the settings window
//
// Everything here runs on the GUI thread. Background threads (the WSJT-X
// receiver and the short-lived workers of core/worker.h) only put events on
// the queue; a worker gets its inputs as values taken here.

#include "app/service_endpoints.h"
#include "core/dxcc.h"
#include "app/sortable_table.h"
#include "core/events.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string_view>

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

    // Drains the event queue for at most DRAIN_SLICE_MS, then arms the next
    // drain: at once while events wait, else after POLL_MS. Messages the
    // queue dropped get one line in the WSJT-X Log (at most one a second).
    void poll_queue();
    // The window's close request: stops the receiver, closes the store and
    // ends the event loop. Runs once.
    void close();
    bool closed() const { return _closed; }
    // Puts the sort states of the Logged QSOs and QRZ Logbook tables into
    // the settings and writes the file (after every heading click).
    void save_sorts();

    // Seen by tests: called with the name of the handler an event goes to
    // ("_append_wsjtx_log", "_on_qso_logged", ...), right before it runs. A
    // probe that answers true takes the event itself (the handler does not
    // run); a probe that throws stands for a failing handler.
    std::function<bool(std::string_view handler)> route_probe;

    // The parts, for the window's tests.
    EventQueue& event_queue() { return _event_queue; }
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
    // Routes one event to its handler; a failure propagates to poll_queue.
    void _handle_event(AppEvent& event);
    bool _route(std::string_view handler);  // false: the probe took the event
    // Writes the count of dropped messages to the WSJT-X Log when a second
    // has passed since the last such line, or when the queue is caught up.
    void _report_dropped(bool caught_up);
    // 100 ms after start-up: receiver (silently), QRZ test when a key is set,
    // silent logbook fetch, clock check when enabled.
    void _autostart_connections();
    void _autostart_qrz();

    MainWindow* _root;
    AppOptions _options;
    EventQueue _event_queue;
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

    QTimer _poll_timer;
    std::unique_ptr<TickTimer> _status_timer;
    bool _draining = false;
    std::uint64_t _dropped_unreported = 0;
    QElapsedTimer _drop_report_clock;
    bool _closed = false;
    // The autostart came before the credential store's answer and had no
    // key: its QRZ steps run when the answer comes.
    bool _qrz_autostart_waiting = false;
};

}  // namespace vantrel
