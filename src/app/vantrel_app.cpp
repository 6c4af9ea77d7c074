#include "app/vantrel_app.h"

#include "app/assets.h"
#include "app/clock_control.h"
#include "app/constants.h"
#include "app/guarded.h"
#include "app/live_values.h"
#include "app/logbook_sync.h"
#include "app/logbook_view.h"
#include "app/main_window.h"
#include "app/periodic_job.h"
#include "app/qso_pipeline.h"
#include "app/radio_monitor.h"
#include "app/receiver_control.h"
#include "app/settings_dialog.h"
#include "core/error_kind.h"
#include "core/wsjtx/listener.h"
#if VANTREL_HAVE_STORAGE
#include "core/storage.h"
#endif

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>

namespace vantrel {

namespace {

template <class... Fs>
struct overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

// A sort state from the settings: the stored value when it is usable for the
// table, else the fallback.
SortState stored_sort(const Settings& cfg, const char* key, const QStringList& columns,
                      const SortState& fallback) {
    if (!cfg.is_object() || !cfg.contains(key)) return fallback;
    return sort_state_from_json(cfg.at(key), columns, fallback);
}

}  // namespace

VantrelApp::VantrelApp(MainWindow* root_window, QObject* parent) : QObject(parent), root(root_window) {
    // 1. Title with the build version.
    root->setWindowTitle(WINDOW_TITLE_FORMAT.arg(load_version()));
    // 2. Settings.
    cfg = load_config();
    // 3. The store.
#if VANTREL_HAVE_STORAGE
    store = std::make_shared<Storage>(DB_FILE());
#endif
    // 4-5. The queue is empty; listener none; _last_error "".
    // 6. Window icons, also the default of every later window.
    _icon_images = load_icon_images();
    if (!_icon_images.isEmpty()) {
        QIcon icon;
        for (const QImage& img : _icon_images) icon.addPixmap(QPixmap::fromImage(img));
        root->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    }
    // 7. Flag images are cached by the tables' FlagCache on first use.
    // 8. Sort states.
    const SortState default_sort{QString::fromLatin1(DEFAULT_SORT_COL), DEFAULT_SORT_DESC};
    qso_sort = stored_sort(cfg, "qso_sort", MainWindow::QSO_COLUMNS, default_sort);
    logbook_sort = stored_sort(cfg, "logbook_sort", MainWindow::LOGBOOK_COLUMNS, default_sort);
    band_activity_sort = SortState{QString::fromLatin1(BAND_ACTIVITY_SORT_DEFAULT_COL),
                                   BAND_ACTIVITY_SORT_DEFAULT_DESC};

    receiver = std::make_unique<ReceiverControl>(*this);
    radio = std::make_unique<RadioMonitor>(*this);
    qso_pipeline = std::make_unique<QsoPipeline>(*this);
    logbook_sync = std::make_unique<LogbookSync>(*this);
    logbook_view = std::make_unique<LogbookView>(*this);
    clock = std::make_unique<ClockControl>(*this);
    settings_dialog = std::make_unique<SettingsDialog>(*this);
    // The saved QRZ API key from the credential store into cfg, before the
    // live values are made from cfg and before the autostart needs it.
    settings_dialog->_read_api_key_at_startup();

    // 9. The window.
    _build_ui();
    // 10-11. Stored QSOs, cached logbook.
    qso_pipeline->_load_existing_qsos();
    logbook_sync->_load_cached_logbook();
    // 12. Periodic jobs.
    logbook_sync->_schedule_logbook_autorefresh();
    clock->_schedule_clock_autosync();
    logbook_sync->_schedule_qrz_test_autorun();
    // 13. The close request.
    root->on_close_request = [this] { _on_close(); };
    // 14. Timers. The drain and the status tick re-arm themselves.
    poll_timer_.setSingleShot(true);
    connect(&poll_timer_, &QTimer::timeout, this, [this] { _poll_queue(); });
    poll_timer_.start(POLL_MS);
    status_timer_ = std::make_unique<TickTimer>("status tick", STATUS_TICK_MS,
                                                [this] { receiver->_tick_status(); });
    status_timer_->start();
    QTimer::singleShot(AUTOSTART_MS, this, [this] {
        guarded("autostart", [this] { _autostart_connections(); });
    });
}

VantrelApp::~VantrelApp() {
    poll_timer_.stop();
    if (status_timer_) status_timer_->stop();
    if (root) root->on_close_request = nullptr;
    if (listener) listener->stop();
    // Components go before the values they refer to.
    settings_dialog.reset();
    clock.reset();
    logbook_view.reset();
    logbook_sync.reset();
    qso_pipeline.reset();
    radio.reset();
    receiver.reset();
}

void VantrelApp::_build_ui() {
    live = std::make_unique<LiveValues>(cfg);
    root->build_ui(*live, qso_sort, logbook_sort, band_activity_sort);
    _connect_ui();
}

void VantrelApp::_connect_ui() {
    MainWindow* w = root;
    // Work started by the toolkit (buttons, menus, heading clicks): a failure
    // is written to standard error and the program goes on.
    auto on_click = [this](QPushButton* b, const char* what, std::function<void()> f) {
        connect(b, &QPushButton::clicked, this, [what, f] { guarded(what, f); });
    };
    on_click(w->btn_start, "_start_listening", [this] { receiver->_start_listening(); });
    on_click(w->btn_stop, "_stop_listening", [this] { receiver->_stop_listening(); });
    on_click(w->btn_test_qrz, "_test_qrz", [this] { logbook_sync->_test_qrz(); });
    on_click(w->btn_sync_clock, "_sync_clock_clicked", [this] { clock->_sync_clock_clicked(); });
    on_click(w->btn_load_logbook, "_fetch_logbook_clicked", [this] { logbook_sync->_fetch_logbook_clicked(); });
    on_click(w->btn_export_logbook_csv, "_export_logbook_csv", [this] { logbook_view->_export_logbook_csv(); });
    on_click(w->btn_clear_band_activity, "_clear_band_activity", [this] { radio->_clear_band_activity(); });
    on_click(w->btn_clear_wsjtx_log, "_clear_wsjtx_log", [this] { radio->_clear_wsjtx_log(); });
    on_click(w->btn_halt_tx, "_halt_tx_clicked", [this] { radio->_halt_tx_clicked(); });

    connect(w->act_settings, &QAction::triggered, this,
            [this] { guarded("_open_settings_dialog", [this] { settings_dialog->_open_settings_dialog(); }); });
    connect(w->act_export_csv, &QAction::triggered, this,
            [this] { guarded("_export_logbook_csv", [this] { logbook_view->_export_logbook_csv(); }); });

    connect(&live->var_logbook_search, &LiveText::changed, this,
            [this] { guarded("_apply_logbook_search", [this] { logbook_view->_apply_logbook_search(); }); });
    connect(w->notebook, &QTabWidget::currentChanged, this, [this](int index) {
        guarded("_on_tab_changed", [this, index] { logbook_sync->_on_tab_changed(index); });
    });

    for (SortableTable* t : {w->tree_qsos, w->tree_logbook, w->tree_band_activity}) {
        connect(t, &SortableTable::header_clicked, this,
                [this] { guarded("_on_header_click", [this] { save_sorts(); }); });
    }
    connect(w->tree_qsos, &SortableTable::row_context_menu, this, [this](RowId id, const QPoint& pos) {
        guarded("_on_qso_right_click", [&] { qso_pipeline->_on_qso_right_click(id, pos); });
    });
    connect(w->tree_logbook, &SortableTable::row_double_clicked, this, [this](RowId id) {
        guarded("_on_logbook_double_click", [&] { logbook_view->_on_logbook_double_click(id); });
    });
    connect(w->tree_logbook, &SortableTable::row_context_menu, this, [this](RowId id, const QPoint& pos) {
        guarded("_on_logbook_right_click", [&] { logbook_view->_on_logbook_right_click(id, pos); });
    });
}

void VantrelApp::save_sorts() {
    cfg["qso_sort"] = sort_state_to_json(qso_sort);
    cfg["logbook_sort"] = sort_state_to_json(logbook_sort);
    // Through the settings dialog: the API key stays out of the file while
    // the credential store holds it.
    settings_dialog->_write_settings_file();
}

void VantrelApp::_poll_queue() {
    // A handler that opens a modal box runs a nested event loop; the drain
    // must not start again inside it. The queued events wait meanwhile.
    if (draining_ || closed_) return;
    draining_ = true;
    while (!closed_) {
        std::optional<AppEvent> event = event_queue.try_take();
        if (!event) break;
        try {
            _handle_event(*event);
        } catch (const std::exception& e) {
            write_trace("event handler", e);
            _last_error = kind_and_message(e);
        } catch (...) {
            const QString text = QStringLiteral("UnknownError: unknown failure");
            write_trace("event handler", text);
            _last_error = text;
        }
    }
    draining_ = false;
    if (!closed_) poll_timer_.start(POLL_MS);
}

bool VantrelApp::_route(std::string_view handler) {
    return !(route_probe && route_probe(handler));
}

void VantrelApp::_handle_event(AppEvent& event) {
    std::visit(overloaded{
                   [this](QrzResultEvent& e) {
                       if (_route("_on_qrz_result")) qso_pipeline->_on_qrz_result(e);
                   },
                   [this](QrzTestEvent& e) {
                       if (_route("_on_qrz_test_result")) logbook_sync->_on_qrz_test_result(e);
                   },
                   [this](QrzFetchEvent& e) {
                       if (_route("_on_qrz_fetch_result")) logbook_sync->_on_qrz_fetch_result(e);
                   },
                   [this](ClockOffsetEvent& e) {
                       if (_route("_on_clock_offset")) clock->_on_clock_offset(e);
                   },
                   [this](ClockSyncResultEvent& e) {
                       if (_route("_on_clock_sync_result")) clock->_on_clock_sync_result(e);
                   },
                   [this](QslToggleResultEvent& e) {
                       if (_route("_on_qsl_toggle_result")) logbook_view->_on_qsl_toggle_result(e);
                   },
                   [this](WsjtxMessage& m) {
                       // Every message gets its line in the WSJT-X Log first.
                       if (_route("_append_wsjtx_log")) radio->_append_wsjtx_log(m);
                       switch (m.type) {
                       case TYPE_QSO_LOGGED:
                           if (_route("_on_qso_logged")) qso_pipeline->_on_qso_logged(m);
                           break;
                       case TYPE_STATUS:
                           if (_route("_update_radio_status")) radio->_update_radio_status(m);
                           break;
                       case TYPE_DECODE:
                           if (_route("_on_decode")) radio->_on_decode(m);
                           break;
                       default:
                           break;
                       }
                   },
               },
               event);
}

void VantrelApp::_autostart_connections() {
    if (!listener) receiver->_do_start_listening(false);
    if (!live->var_api_key.value().trimmed().isEmpty()) logbook_sync->_test_qrz();
    logbook_sync->_fetch_logbook(true);
    if (live->var_clock_autosync_enabled.value()) clock->_start_clock_check();
}

void VantrelApp::_on_close() {
    if (closed_) return;
    closed_ = true;
    poll_timer_.stop();
    if (status_timer_) status_timer_->stop();
    guarded("stopping the receiver", [this] {
        if (listener) listener->stop();
    });
#if VANTREL_HAVE_STORAGE
    guarded("closing the store", [this] {
        if (store) store->close();
    });
#endif
    root->hide();
    // Pending timers die with the application; workers are not waited for.
    QCoreApplication::exit(0);
}

}  // namespace vantrel
