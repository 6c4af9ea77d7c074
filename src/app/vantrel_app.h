#pragma once
// VantrelApp: the frame of the program.
//
// Structure (src/app):
//   main.cpp              entry point: std streams, SIGINT/SIGTERM, event loop
//   vantrel_app.*         this class: start-up sequence, settings, store,
//                         event queue, sort states, the 200 ms queue drain and
//                         its routing, autostart, shutdown. No feature logic.
//   main_window.*         MainWindow: builds every widget of the window; the
//                         widgets are public members named after their field
//                         (root->btn_start, root->tree_qsos, ...), each also
//                         carrying that name as objectName.
//   live_values.*         LiveValues: the nine var_* observable values
//                         (LiveText / LiveBool, value()/set_value()/changed)
//                         and bind() for QLineEdit / QCheckBox.
//   palette.*             colours (CLOCK_BUTTON_COLORS, RADIO_BADGE_COLORS, ...)
//   constants.h           POLL_MS, STATUS_TICK_MS, WSJTX_TIMEOUT_S, ...
//   periodic_job.*        PeriodicJob (one pending single-shot timer, cancel
//                         before re-arm) and TickTimer (self re-arming tick).
//   guarded.h             guarded(): failures of button/menu/timer work go to
//                         standard error and never unwind through Qt.
//   assets.*              ASSETS_DIR, load_version, load_icon_images.
//   sortable_table.*, flag_badges.*   the tables and their flags.
//   Feature components, one per file pair, created here and each holding
//   `VantrelApp& app` (widgets: app.root->..., settings: app.cfg, live
//   values: app.live->var_..., store: app.store, queue: app.event_queue):
//     receiver_control  ReceiverControl  (app.receiver)
//     radio_monitor     RadioMonitor     (app.radio)
//     qso_pipeline      QsoPipeline      (app.qso_pipeline)
//     logbook_sync      LogbookSync      (app.logbook_sync)
//     logbook_view      LogbookView      (app.logbook_view)
//     clock_control     ClockControl     (app.clock)
//     settings_dialog   SettingsDialog   (app.settings_dialog)
//   A component keeps its own state (flags, maps, PeriodicJob handles) as
//   its own members and talks to other components through app.<component>.
//
// Everything here runs on the GUI thread. Background threads (the WSJT-X
// receiver and the short-lived workers of core/worker.h) only put events on
// `event_queue`; a worker gets its inputs as values taken here.

#include "app/sortable_table.h"
#include "core/config.h"
#include "core/events.h"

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
class Storage;
class WsjtxListener;
class TickTimer;
class ReceiverControl;
class RadioMonitor;
class QsoPipeline;
class LogbookSync;
class LogbookView;
class ClockControl;
class SettingsDialog;

class VantrelApp : public QObject {
    Q_OBJECT
public:
    // The start-up sequence: title, settings, store, icons, sort states,
    // window, stored QSOs, cached logbook, periodic jobs, close routing,
    // timers. Throws when the settings folder cannot be created or the store
    // cannot be opened. `root` must outlive this object.
    explicit VantrelApp(MainWindow* root, QObject* parent = nullptr);
    ~VantrelApp() override;

    MainWindow* root;
    Settings cfg;
    std::shared_ptr<Storage> store;  // open from start-up to _on_close
    EventQueue event_queue;
    std::unique_ptr<WsjtxListener> listener;  // none while the receiver is stopped
    std::unique_ptr<LiveValues> live;         // created by _build_ui

    SortState qso_sort;
    SortState logbook_sort;
    SortState band_activity_sort;

    QString _last_error;  // "" until a failure; shown by the status tick
    QList<QImage> _icon_images;

    // Components.
    std::unique_ptr<ReceiverControl> receiver;
    std::unique_ptr<RadioMonitor> radio;
    std::unique_ptr<QsoPipeline> qso_pipeline;
    std::unique_ptr<LogbookSync> logbook_sync;
    std::unique_ptr<LogbookView> logbook_view;
    std::unique_ptr<ClockControl> clock;
    std::unique_ptr<SettingsDialog> settings_dialog;

    // Drains event_queue completely, then arms the next drain after POLL_MS.
    void _poll_queue();
    // Routes one event to its handler; a failure propagates to _poll_queue.
    void _handle_event(AppEvent& event);
    // 100 ms after start-up: receiver (silently), QRZ test when a key is set,
    // silent logbook fetch, clock check when enabled.
    void _autostart_connections();
    // The window's close request: stops the receiver, closes the store and
    // ends the event loop. Runs once.
    void _on_close();
    bool closed() const { return closed_; }

    // Puts qso_sort and logbook_sort into cfg and saves the settings file
    // (after every heading click of every table).
    void save_sorts();

    // Seen by tests: called by _handle_event with the name of the handler an
    // event goes to ("_append_wsjtx_log", "_on_qso_logged", ...), right
    // before it runs. A probe that answers true takes the event itself (the
    // handler does not run); a probe that throws stands for a failing handler.
    std::function<bool(std::string_view handler)> route_probe;

private:
    void _build_ui();
    void _connect_ui();
    bool _route(std::string_view handler);  // false: the probe took the event

    QTimer poll_timer_;
    std::unique_ptr<TickTimer> status_timer_;
    bool draining_ = false;
    bool closed_ = false;
};

}  // namespace vantrel
