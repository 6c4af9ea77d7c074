#include "app/vantrel_app.h"

#include "app/assets.h"
#include "app/clock_control.h"
#include "app/constants.h"
#include "app/guarded.h"
#include "app/last_error.h"
#include "app/live_values.h"
#include "app/logbook_qsl.h"
#include "app/logbook_sync.h"
#include "app/logbook_view.h"
#include "app/main_window.h"
#include "app/periodic_job.h"
#include "app/qrz_key.h"
#include "app/qso_pipeline.h"
#include "app/radio_monitor.h"
#include "app/receiver_control.h"
#include "app/settings_dialog.h"
#include "app/settings_store.h"
#include "app/station_marks.h"
#include "app/version.h"
#include "app/wsjtx_highlights.h"
#include "core/error_kind.h"
#include "core/storage.h"
#include "core/wsjtx/codec.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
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

}  // namespace

AppOptions AppOptions::from_environment() {
    AppOptions o;
    o.qrz = qrz_endpoint();
    o.ntp_port = vantrel::ntp_port();
#ifdef _WIN32
    // The Windows program carries the country file in its assets folder.
    o.cty_system_file = ASSETS_DIR() + QStringLiteral("/cty.csv");
#endif
    return o;
}

VantrelApp::VantrelApp(MainWindow* root_window, AppOptions options, QObject* parent)
    : QObject(parent), root_(root_window), options_(std::move(options)) {
    // 1. Title with the program's version.
    root_->setWindowTitle(WINDOW_TITLE_FORMAT.arg(QString::fromLatin1(APP_VERSION)));
    // 2. Settings. A file that could not be read was kept aside; the status
    // row says so.
    last_error_ = std::make_unique<LastError>();
    QString settings_problem;
    settings_ = std::make_unique<SettingsStore>(load_config(&settings_problem));
    if (!settings_problem.isEmpty()) last_error_->set(settings_problem);
    // 3. The store. Its writes never hold the window in a lock wait: a
    // write that meets another program's lock is kept and tried again.
    store_ = std::make_shared<Storage>(DB_FILE());
    store_->set_busy_timeout(Storage::SHORT_BUSY_TIMEOUT_MS);
    // 4. Window icons, also the default of every later window.
    icon_images_ = load_icon_images();
    if (!icon_images_.isEmpty()) {
        QIcon icon;
        for (const QImage& img : icon_images_) icon.addPixmap(QPixmap::fromImage(img));
        root_->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    }
    // 5. Sort states: the saved ones when they name a column of their table.
    const Settings& saved = settings_->saved();
    const Settings defaults;
    qso_sort_ = sort_state_for_columns(saved.qso_sort.value(), MainWindow::QSO_COLUMNS, defaults.qso_sort.value());
    logbook_sort_ =
        sort_state_for_columns(saved.logbook_sort.value(), MainWindow::LOGBOOK_COLUMNS, defaults.logbook_sort.value());
    band_activity_sort_ =
        SortState{QString::fromLatin1(BAND_ACTIVITY_SORT_DEFAULT_COL), BAND_ACTIVITY_SORT_DEFAULT_DESC};

    // 6. The window and its live values, the components and their wiring.
    live_ = std::make_unique<LiveValues>(saved);
    qrz_key_ = std::make_unique<QrzKey>(*settings_, live_->var_api_key);
    root_->build_ui(*live_, qso_sort_, logbook_sort_, band_activity_sort_);
    _create_components();
    _connect_components();
    _connect_ui();

    // 7. The saved QRZ API key from the credential store: read in the
    // background, so that the window shows at once. Uploads wait for it; the
    // QRZ steps of the autostart run when it has arrived.
    settings_->read_api_key_at_startup();

    // 8. Stored QSOs, cached logbook, the worked-before marks from both.
    pipeline_->load_existing_qsos();
    logbook_sync_->load_cached_logbook();
    _connect_station_marks();
    // 9. Periodic jobs.
    logbook_sync_->schedule_logbook_autorefresh();
    clock_->schedule_clock_autosync();
    logbook_sync_->schedule_qrz_test_autorun();
    // 10. The close request.
    root_->on_close_request = [this] { close(); };
    // 11. Timers. The drain and the status tick re-arm themselves.
    poll_timer_.setSingleShot(true);
    connect(&poll_timer_, &QTimer::timeout, this, [this] { poll_queue(); });
    poll_timer_.start(POLL_MS);
    status_timer_ = std::make_unique<TickTimer>("status tick", STATUS_TICK_MS, [this] { receiver_->tick_status(); });
    status_timer_->start();
    if (options_.autostart) {
        QTimer::singleShot(AUTOSTART_MS, this, [this] {
            guarded("autostart", [this] { _autostart_connections(); });
        });
    }
}

VantrelApp::~VantrelApp() {
    poll_timer_.stop();
    if (status_timer_) status_timer_->stop();
    if (root_) root_->on_close_request = nullptr;
    // Components go before the values they refer to.
    settings_dialog_.reset();
    clock_.reset();
    logbook_sync_.reset();
    logbook_qsl_.reset();
    logbook_view_.reset();
    pipeline_.reset();
    // WSJT-X forgets Vantrel's highlights before the socket closes.
    if (highlights_) highlights_->clear_all();
    highlights_.reset();
    radio_.reset();
    marks_.reset();
    receiver_.reset();  // stops the receiver
}

void VantrelApp::_create_components() {
    MainWindow* w = root_;
    LiveValues& live = *live_;
    receiver_ = std::make_unique<ReceiverControl>(
        ReceiverControl::Widgets{w->btn_start, w->btn_stop, w->lbl_wsjtx_status, w->lbl_last_error}, live.var_host,
        live.var_port, event_queue_, *last_error_, w);
    radio_ = std::make_unique<RadioMonitor>(
        w, [this](const WsjtxPeer& target) { return receiver_->send_halt_tx(target); },
        [this] { return receiver_->link_up(); });
    const SettingsStore* settings = settings_.get();
    const Settings& saved = settings_->saved();
    pipeline_ = std::make_unique<QsoPipeline>(
        *store_, w->tree_qsos, live.var_qso_notifications_enabled, qrz_key_->uploads(),
        [settings] { return settings->saved().qrz_retry_uploads.value(); }, options_.qrz, event_queue_,
        *last_error_);
    logbook_view_ = std::make_unique<LogbookView>(w->tree_logbook, live.var_logbook_display_limit,
                                                  live.var_logbook_search, saved.qrz_logbook_display_limit.value());
    LogbookView* view = logbook_view_.get();
    logbook_qsl_ = std::make_unique<LogbookQsl>(
        w->tree_logbook, qrz_key_->requests(), options_.qrz, event_queue_,
        [view](RowId row) { return view->record_of(row); },
        [view](const LogbookRecord* r) { return view->is_fetched_record(r); });
    logbook_sync_ = std::make_unique<LogbookSync>(
        *store_, DB_FILE(), LogbookSync::Widgets{w->lbl_qrz_status, w->lbl_logbook_info, w->notebook},
        qrz_key_->requests(), saved.qrz_logbook_refresh_minutes.value().value, options_.qrz, event_queue_,
        [view] { return view->display_limit(); });
    clock_ = std::make_unique<ClockControl>(ClockControl::Widgets{w->btn_sync_clock, w->lbl_clock_status},
                                            live.var_ntp_server, live.var_clock_autosync_enabled,
                                            options_.ntp_port, event_queue_);
    settings_dialog_ = std::make_unique<SettingsDialog>(*settings_, live, w, icon_images_);
}

void VantrelApp::_connect_components() {
    // The receiver stopped: the radio bar goes back to its neutral state.
    connect(receiver_.get(), &ReceiverControl::stopped, radio_.get(), &RadioMonitor::clear_radio_bar);
    // No data for over a minute: the radio bar no longer shows WSJT-X.
    connect(receiver_.get(), &ReceiverControl::link_lost, radio_.get(), &RadioMonitor::clear_radio_bar);
    // WSJT-X closed: the status says so until its next datagram.
    connect(radio_.get(), &RadioMonitor::wsjtx_closed, receiver_.get(), &ReceiverControl::on_wsjtx_closed);
    // A QSO was logged: the radio bar's message is over.
    connect(pipeline_.get(), &QsoPipeline::qso_logged, radio_.get(), &RadioMonitor::clear_radio_message);
    // An upload confirmed with its logid joins the QRZ Logbook table.
    connect(pipeline_.get(), &QsoPipeline::upload_confirmed, logbook_view_.get(),
            &LogbookView::add_local_logbook_entry);
    // Records loaded (fetched or from the cache) go to the view; the view's
    // counts come back to the summary line.
    connect(logbook_sync_.get(), &LogbookSync::records_loaded, logbook_view_.get(),
            &LogbookView::set_logbook_records);
    connect(logbook_view_.get(), &LogbookView::shown_count_changed, logbook_sync_.get(),
            &LogbookSync::update_logbook_label);
    // The recent uploads are checked against the logbook ids QRZ holds.
    connect(logbook_sync_.get(), &LogbookSync::verification_ready, pipeline_.get(),
            &QsoPipeline::mark_verification);
    // The upload queue's line in the status row.
    connect(pipeline_.get(), &QsoPipeline::upload_summary_changed, root_->lbl_uploads, &QLabel::setText);
    // A working connection (or a new key, below) sends every waiting upload
    // at once; the first fetch lets interrupted uploads be looked up.
    connect(logbook_sync_.get(), &LogbookSync::connection_ok, pipeline_.get(), &QsoPipeline::retry_waiting_uploads);
    connect(logbook_sync_.get(), &LogbookSync::fetch_finished, pipeline_.get(), &QsoPipeline::logbook_checked);
    // A QSL update changed a record: the table shows it anew.
    connect(logbook_qsl_.get(), &LogbookQsl::record_updated, logbook_view_.get(),
            &LogbookView::apply_logbook_search);
    // The saved settings changed: the components that read saved values
    // take the new ones.
    connect(settings_.get(), &SettingsStore::changed, this, [this](const Settings& saved) {
        logbook_sync_->set_refresh_minutes(saved.qrz_logbook_refresh_minutes.value().value);
        logbook_view_->set_saved_display_limit(saved.qrz_logbook_display_limit.value());
    });
    // Settings saved by the dialog: the auto-refresh from now, the display
    // limit and the search again, and the waiting uploads (maybe with a new
    // key).
    connect(settings_dialog_.get(), &SettingsDialog::saved, this, [this] {
        logbook_sync_->schedule_logbook_autorefresh();
        logbook_view_->reapply_logbook_limit();
        pipeline_->retry_waiting_uploads();
    });
    // The start-up read of the credential store answered: its key goes to
    // the key field, the waiting uploads go out, and the QRZ steps of the
    // autostart run if they were waiting for it.
    CredentialStore* credentials = &settings_->credentials();
    connect(credentials, &CredentialStore::api_key_arrived, this, [this](const QString& key) {
        if (live_->var_api_key.value().isEmpty()) live_->var_api_key.set_value(key);
        pipeline_->retry_waiting_uploads();
    });
    connect(credentials, &CredentialStore::read_finished, this, [this] {
        if (!qrz_autostart_waiting_) return;
        qrz_autostart_waiting_ = false;
        guarded("autostart", [this] { _autostart_qrz(); });
    });
    // A locked store keeps a saved key out of every file: the operator is
    // told, as the key is gone when the program closes.
    connect(credentials, &CredentialStore::store_locked, this, [this] {
        last_error_->set(QString::fromUtf8(CredentialStore::LOCKED_TEXT));
    });
}

void VantrelApp::_connect_ui() {
    MainWindow* w = root_;
    // Work started by the toolkit (buttons, menus, heading clicks): a failure
    // is written to standard error and the program goes on.
    auto on_click = [this](QPushButton* b, const char* what, std::function<void()> f) {
        connect(b, &QPushButton::clicked, this, [what, f] { guarded(what, f); });
    };
    on_click(w->btn_start, "_start_listening", [this] { receiver_->start_listening(); });
    on_click(w->btn_stop, "_stop_listening", [this] { receiver_->stop_listening(); });
    on_click(w->btn_test_qrz, "_test_qrz", [this] { logbook_sync_->test_qrz(); });
    on_click(w->btn_sync_clock, "_sync_clock_clicked", [this] { clock_->sync_clock_clicked(); });
    on_click(w->btn_load_logbook, "_fetch_logbook_clicked", [this] { logbook_sync_->fetch_logbook_clicked(); });
    on_click(w->btn_export_logbook_csv, "_export_logbook_csv", [this] { logbook_view_->export_logbook_csv(); });
    on_click(w->btn_clear_band_activity, "_clear_band_activity", [this] { radio_->clear_band_activity(); });
    on_click(w->btn_clear_wsjtx_log, "_clear_wsjtx_log", [this] { radio_->clear_wsjtx_log(); });
    on_click(w->btn_halt_tx, "_halt_tx_clicked", [this] { radio_->halt_tx_clicked(); });

    connect(w->act_settings, &QAction::triggered, this,
            [this] { guarded("_open_settings_dialog", [this] { settings_dialog_->open_settings_dialog(); }); });
    connect(w->act_export_csv, &QAction::triggered, this,
            [this] { guarded("_export_logbook_csv", [this] { logbook_view_->export_logbook_csv(); }); });

    connect(&live_->var_logbook_search, &LiveText::changed, this,
            [this] { guarded("_apply_logbook_search", [this] { logbook_view_->apply_logbook_search(); }); });
    connect(w->notebook, &QTabWidget::currentChanged, this, [this](int index) {
        guarded("_on_tab_changed", [this, index] { logbook_sync_->on_tab_changed(index); });
    });

    for (SortableTable* t : {w->tree_qsos, w->tree_logbook, w->tree_band_activity}) {
        connect(t, &SortableTable::header_clicked, this, [this] {
            guarded("_on_header_click", [this] { save_sorts(); });
        });
    }
    connect(w->tree_qsos, &SortableTable::row_context_menu, this, [this](RowId id, const QPoint& pos) {
        guarded("_on_qso_right_click", [&] { pipeline_->on_qso_right_click(id, pos); });
    });
    connect(w->tree_logbook, &SortableTable::row_double_clicked, this, [this](RowId id) {
        guarded("_on_logbook_double_click", [&] { logbook_view_->on_logbook_double_click(id); });
    });
    connect(w->tree_logbook, &SortableTable::row_context_menu, this, [this](RowId id, const QPoint& pos) {
        guarded("_on_logbook_right_click", [&] { logbook_qsl_->on_logbook_right_click(id, pos); });
    });
}

void VantrelApp::save_sorts() {
    Settings next = settings_->saved();
    next.qso_sort = qso_sort_;
    next.logbook_sort = logbook_sort_;
    settings_->commit(next);
}

void VantrelApp::poll_queue() {
    // A handler that opens a modal box runs a nested event loop; the drain
    // must not start again inside it. The queued events wait meanwhile.
    if (draining_ || closed_) return;
    draining_ = true;
    // One slice of work at most: whatever arrives, the window repaints, the
    // buttons answer and a close request is seen between two slices.
    QElapsedTimer slice;
    slice.start();
    bool more = false;
    while (!closed_) {
        if (slice.elapsed() >= DRAIN_SLICE_MS) {
            more = event_queue_.size() > 0;
            break;
        }
        std::optional<AppEvent> event = event_queue_.try_take();
        if (!event) break;
        try {
            _handle_event(*event);
        } catch (const std::exception& e) {
            write_trace("event handler", e);
            last_error_->set(kind_and_message(e));
        } catch (...) {
            const QString text = QStringLiteral("UnknownError: unknown failure");
            write_trace("event handler", text);
            last_error_->set(text);
        }
    }
    draining_ = false;
    if (closed_) return;
    _report_dropped(!more);
    poll_timer_.start(more ? 0 : POLL_MS);
}

void VantrelApp::_report_dropped(bool caught_up) {
    dropped_unreported_ += event_queue_.take_dropped();
    if (dropped_unreported_ == 0) return;
    // While the flood lasts, one line a second; the rest when it is over.
    if (!caught_up && drop_report_clock_.isValid() && drop_report_clock_.elapsed() < DROP_REPORT_MS) return;
    radio_->append_dropped_line(dropped_unreported_);
    dropped_unreported_ = 0;
    drop_report_clock_.start();
}

bool VantrelApp::_route(std::string_view handler) {
    return !(route_probe && route_probe(handler));
}

void VantrelApp::_handle_event(AppEvent& event) {
    std::visit(overloaded{
                   [this](QrzResultEvent& e) {
                       if (_route("_on_qrz_result")) pipeline_->on_qrz_result(e);
                   },
                   [this](QrzTestEvent& e) {
                       if (_route("_on_qrz_test_result")) logbook_sync_->on_qrz_test_result(e);
                   },
                   [this](QrzFetchEvent& e) {
                       if (_route("_on_qrz_fetch_result")) logbook_sync_->on_qrz_fetch_result(e);
                   },
                   [this](ClockOffsetEvent& e) {
                       if (_route("_on_clock_offset")) clock_->on_clock_offset(e);
                   },
                   [this](ClockSyncResultEvent& e) {
                       if (_route("_on_clock_sync_result")) clock_->on_clock_sync_result(e);
                   },
                   [this](QslToggleResultEvent& e) {
                       if (_route("_on_qsl_toggle_result")) logbook_qsl_->on_qsl_toggle_result(e);
                   },
                   [this](MarksReadyEvent& e) {
                       if (_route("_on_marks_ready")) marks_->on_ready(e);
                   },
                   [this](WsjtxMessage& m) {
                       // Every message gets its line in the WSJT-X Log first.
                       if (_route("_append_wsjtx_log")) radio_->append_wsjtx_log(m);
                       switch (m.type) {
                       case TYPE_QSO_LOGGED:
                           if (_route("_on_qso_logged")) {
                               pipeline_->on_qso_logged(m);
                               // That station is no longer new.
                               if (const QsoLogged* q = m.qso_logged())
                                   marks_->add_logged(q->dx_call.value_or(QString()), q->band.value_or(QString()),
                                                      q->mode.value_or(QString()), q->dx_grid.value_or(QString()));
                           }
                           break;
                       case TYPE_STATUS:
                           if (_route("_update_radio_status")) radio_->update_radio_status(m);
                           break;
                       case TYPE_DECODE:
                           if (_route("_on_decode")) radio_->on_decode(m);
                           break;
                       case TYPE_CLOSE:
                           if (_route("_on_wsjtx_close")) radio_->on_wsjtx_close(m);
                           break;
                       default:
                           break;
                       }
                   },
               },
               event);
}

void VantrelApp::_autostart_connections() {
    receiver_->start_listening_silently();
    // Without a key yet while the credential store is still answering, the
    // QRZ steps wait for its answer.
    if (settings_->credentials().reading() && qrz_key_->for_requests().isEmpty()) {
        qrz_autostart_waiting_ = true;
    } else {
        _autostart_qrz();
    }
    if (live_->var_clock_autosync_enabled.value()) clock_->start_clock_check();
}

void VantrelApp::_autostart_qrz() {
    if (!qrz_key_->for_requests().isEmpty()) logbook_sync_->test_qrz();
    logbook_sync_->fetch_logbook(true);
}

void VantrelApp::close() {
    if (closed_) return;
    closed_ = true;
    poll_timer_.stop();
    if (status_timer_) status_timer_->stop();
    // WSJT-X forgets Vantrel's highlights while the socket is still open.
    guarded("clearing the highlights", [this] {
        if (highlights_) highlights_->clear_all();
    });
    guarded("stopping the receiver", [this] { receiver_->shut_down(); });
    // Every QSO WSJT-X logged is stored before the store closes, also those
    // still waiting in the queue.
    guarded("storing the logged QSOs", [this] {
        std::vector<WsjtxMessage> logged;
        while (std::optional<AppEvent> e = event_queue_.try_take()) {
            if (auto* m = std::get_if<WsjtxMessage>(&*e); m && m->type == TYPE_QSO_LOGGED) logged.push_back(*m);
        }
        pipeline_->store_everything_before_close(std::move(logged), CLOSE_STORE_LIMIT_MS);
    });
    guarded("closing the store", [this] {
        if (store_) store_->close();
    });
    root_->hide();
    // Pending timers die with the application; workers are not waited for.
    QCoreApplication::exit(0);
}

void VantrelApp::_connect_station_marks() {
    MainWindow* w = root_;
    marks_ = std::make_unique<StationMarks>(DB_FILE(), CONFIG_DIR(), options_.cty_system_file, event_queue_);
    radio_->set_station_marks(marks_.get());
    ReceiverControl* receiver = receiver_.get();
    highlights_ = std::make_unique<WsjtxHighlights>(
        [receiver](const WsjtxPeer& to, const QByteArray& d) { return receiver->send_to_instance(to, d); },
        [receiver](const WsjtxPeer& to) { return receiver->instance_id(to); });
    connect(marks_.get(), &StationMarks::changed, radio_.get(), &RadioMonitor::refresh_marks);
    connect(marks_.get(), &StationMarks::country_file_missing, this,
            [this](const QString& note) { last_error_->set(note); });
    connect(radio_.get(), &RadioMonitor::station_decoded, highlights_.get(), &WsjtxHighlights::on_station);
    _apply_mark_settings(settings_->saved());
    connect(settings_.get(), &SettingsStore::changed, this,
            [this](const Settings& saved) { _apply_mark_settings(saved); });
    // WSJT-X showed that it ignores requests: its window shows no highlights.
    connect(radio_.get(), &RadioMonitor::udp_requests_ignored, this, [this] {
        if (highlights_->enabled())
            last_error_->set(QStringLiteral("WSJT-X ignores requests (\"Accept UDP requests\" is off): "
                                            "the marks are not highlighted in its window"));
    });
    // Every fetch brings the logbook anew: the index is built again from it.
    connect(logbook_sync_.get(), &LogbookSync::fetch_finished, marks_.get(), &StationMarks::rebuild);
    connect(w->chk_band_new_only, &QCheckBox::toggled, radio_.get(), &RadioMonitor::set_new_only);
    // A double-click on a CQ or QRZ decode: WSJT-X calls that station.
    connect(w->tree_band_activity, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        guarded("_reply_to_decode", [&] {
            const RowId row = root_->tree_band_activity->table_model()->row_id_at(index.row());
            radio_->band_activity_activated(row);
        });
    });
    connect(radio_.get(), &RadioMonitor::reply_requested, this, [this](const WsjtxPeer& to, const Decode& decode) {
        if (!receiver_->send_to_instance(to, build_reply(receiver_->instance_id(to), 2, decode, 0)))
            last_error_->set(QStringLiteral("Could not send the Reply to WSJT-X"));
    });
    if (options_.station_marks) marks_->rebuild();
}

void VantrelApp::_apply_mark_settings(const Settings& saved) {
    const Marks shown = marks_of_labels(saved.marks_shown.value());
    radio_->set_marks_shown(shown);
    std::map<Mark, QColor> backgrounds;
    const QMap<QString, QString>& colours = saved.highlight_colours.value();
    for (const MarkStyle& style : MARK_STYLES) {
        const QColor colour(colours.value(QString::fromLatin1(style.label)));
        if (colour.isValid()) backgrounds.emplace(style.mark, colour);
    }
    highlights_->set_colours(backgrounds);
    highlights_->set_marks_shown(shown);
    highlights_->set_enabled(saved.wsjtx_highlights.value());
}

}  // namespace vantrel
