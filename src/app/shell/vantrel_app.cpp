#include "app/shell/vantrel_app.h"

#include "app/shell/assets.h"
#include "app/clock/clock_control.h"
#include "app/widgets/constants.h"
#include "core/support/guarded.h"
#include "app/widgets/last_error.h"
#include "app/settings/live_values.h"
#include "app/logbook/logbook_figures.h"
#include "app/logbook/logbook_qsl.h"
#include "app/logbook/logbook_sync.h"
#include "app/logbook/logbook_view.h"
#include "app/shell/main_window.h"
#include "app/widgets/periodic_job.h"
#include "app/settings/qrz_key.h"
#include "app/uploads/qso_pipeline.h"
#include "app/radio/radio_monitor.h"
#include "app/radio/receiver_control.h"
#include "app/settings/settings_dialog.h"
#include "app/settings/settings_store.h"
#include "core/logbook/station_marks.h"
#include "app/shell/version.h"
#include "app/radio/wsjtx_highlights.h"
#include "core/support/error_kind.h"
#include "core/store/storage.h"
#include "core/support/worker.h"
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
#include <QTimer>
#include <QTabWidget>

namespace vantrel {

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
    : QObject(parent), _root(root_window), _options(std::move(options)) {
    // 1. Title with the program's version.
    _root->setWindowTitle(WINDOW_TITLE_FORMAT.arg(QString::fromLatin1(APP_VERSION)));
    // 2. Settings. A file that could not be read was kept aside; the status
    // row says so.
    _last_error = std::make_unique<LastError>();
    // A failing handler of a worker's answer shows its error as the last
    // error (and the program goes on).
    set_answer_failure_handler([last = _last_error.get()](const QString& text) { last->set(text); });
    QString settings_problem;
    _settings = std::make_unique<SettingsStore>(load_config(&settings_problem));
    if (!settings_problem.isEmpty()) _last_error->set(settings_problem);
    // 3. The store. Its writes never hold the window in a lock wait: a
    // write that meets another program's lock is kept and tried again.
    _store = std::make_shared<Storage>(DB_FILE());
    _store->set_busy_timeout(Storage::SHORT_BUSY_TIMEOUT_MS);
    // 4. Window icons, also the default of every later window.
    _icon_images = load_icon_images();
    if (!_icon_images.isEmpty()) {
        QIcon icon;
        for (const QImage& img : _icon_images) icon.addPixmap(QPixmap::fromImage(img));
        _root->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    }
    // 5. Sort states: the saved ones when they name a column of their table.
    const Settings& saved = _settings->saved();
    const Settings defaults;
    _qso_sort = sort_state_for_columns(saved.qso_sort.value(), MainWindow::QSO_COLUMNS, defaults.qso_sort.value());
    _logbook_sort =
        sort_state_for_columns(saved.logbook_sort.value(), MainWindow::LOGBOOK_COLUMNS, defaults.logbook_sort.value());
    _band_activity_sort =
        SortState{QString::fromLatin1(BAND_ACTIVITY_SORT_DEFAULT_COL), BAND_ACTIVITY_SORT_DEFAULT_DESC};

    // 6. The window and its live values, the components and their wiring.
    _live = std::make_unique<LiveValues>(saved);
    _qrz_key = std::make_unique<QrzKey>(*_settings, _live->api_key);
    _root->build_ui(*_live, _qso_sort, _logbook_sort, _band_activity_sort);
    _create_components();
    _connect_components();
    _connect_ui();

    // 7. The saved QRZ API key from the credential store: read in the
    // background, so that the window shows at once. Uploads wait for it; the
    // QRZ steps of the autostart run when it has arrived.
    _settings->read_api_key_at_startup();

    // 8. Stored QSOs, cached logbook, the worked-before marks from both.
    _pipeline->load_existing_qsos();
    _logbook_figures->load_saved();
    _logbook_sync->load_cached_logbook();
    _connect_station_marks();
    // 9. Periodic jobs.
    _logbook_sync->schedule_logbook_autorefresh();
    _clock->schedule_clock_autosync();
    _logbook_sync->schedule_qrz_test_autorun();
    // 10. The close request.
    _root->on_close_request = [this] { close(); };
    // 11. The status tick; it re-arms itself.
    _status_timer = std::make_unique<TickTimer>("status tick", STATUS_TICK_MS, [this] { _receiver->tick_status(); });
    _status_timer->start();
    if (_options.autostart) {
        QTimer::singleShot(AUTOSTART_MS, this, [this] {
            guarded("autostart", [this] { _autostart_connections(); });
        });
    }
}

VantrelApp::~VantrelApp() {
    set_answer_failure_handler(nullptr);
    if (_status_timer) _status_timer->stop();
    if (_root) _root->on_close_request = nullptr;
    // Components go before the values they refer to.
    _settings_dialog.reset();
    _clock.reset();
    _logbook_sync.reset();
    _logbook_qsl.reset();
    _logbook_view.reset();
    _pipeline.reset();
    // WSJT-X forgets Vantrel's highlights before the socket closes.
    if (_highlights) _highlights->clear_all();
    _highlights.reset();
    _radio.reset();
    _marks.reset();
    _receiver.reset();  // stops the receiver
}

void VantrelApp::_create_components() {
    MainWindow* w = _root;
    LiveValues& live = *_live;
    _receiver = std::make_unique<ReceiverControl>(
        ReceiverControl::Widgets{w->btn_start, w->btn_stop, w->lbl_wsjtx_status, w->lbl_last_error,
                                 w->lbl_forward_status},
        live.host, live.port, *_last_error, w);
    _receiver->set_version(QString::fromLatin1(APP_VERSION));
    _radio = std::make_unique<RadioMonitor>(
        w, [this](const WsjtxPeer& target) { return _receiver->send_halt_tx(target); },
        [this](const OptText& instance) { return _receiver->link_state(instance); });
    const SettingsStore* settings = _settings.get();
    _receiver->set_forward_targets([settings] { return settings->saved().wsjtx_forward_targets.value(); });
    const Settings& saved = _settings->saved();
    _pipeline = std::make_unique<QsoPipeline>(
        *_store, w->qso_view, live.qso_notifications_enabled, _qrz_key->uploads(),
        [settings] { return settings->saved().qrz_retry_uploads.value(); }, _options.qrz, *_last_error);
    _logbook_view = std::make_unique<LogbookView>(w->qrz_logbook_view, live.logbook_display_limit,
                                                  live.logbook_search, saved.qrz_logbook_display_limit.value());
    LogbookView* view = _logbook_view.get();
    _logbook_qsl = std::make_unique<LogbookQsl>(
        w->qrz_logbook_view, _qrz_key->requests(), _options.qrz,
        [view](RowId row) { return view->record_of(row); },
        [view](const LogbookRecord* r) {
            // A refresh merged into the cache shows cached rows among the
            // fetched records: only those QRZ sent whole may be resubmitted.
            return r && view->is_fetched_record(r) && LogbookSync::holds_whole_qso(*r);
        });
    _logbook_sync = std::make_unique<LogbookSync>(
        *_store, DB_FILE(), LogbookSync::Widgets{w->lbl_qrz_status, w->lbl_logbook_info, w->tabs},
        _qrz_key->requests(), saved.qrz_logbook_refresh_minutes.value().value, _options.qrz,
        [view] { return view->display_limit(); });
    _logbook_figures = std::make_unique<LogbookFigures>(*_store, w->lbl_logbook_book);
    _clock = std::make_unique<ClockControl>(ClockControl::Widgets{w->btn_sync_clock, w->lbl_clock_status, w->lbl_band_dt},
                                            live.ntp_server, live.clock_autosync_enabled,
                                            _options.ntp_port);
    SettingsStore* store = _settings.get();
    LastError* last_error = _last_error.get();
    _clock->set_time_service_consent(ClockControl::TimeServiceConsent{
        [store]() -> std::optional<bool> {
            const QString answer = store->saved().windows_time_service_consent.value();
            if (answer == QLatin1String("yes")) return true;
            if (answer == QLatin1String("no")) return false;
            return std::nullopt;
        },
        [store, last_error](bool yes) {
            Settings next = store->saved();
            next.windows_time_service_consent = yes ? QStringLiteral("yes") : QStringLiteral("no");
            try {
                store->commit(next);
            } catch (const std::exception& e) {
                // Kept for this run; asked again at the next start.
                last_error->set(QStringLiteral("Could not save the answer about the Windows Time service: %1")
                                    .arg(QString::fromLocal8Bit(e.what())));
            }
        }});
    _settings_dialog = std::make_unique<SettingsDialog>(*_settings, live, w, _icon_images);
}

void VantrelApp::_connect_components() {
    // WSJT-X's messages: every one gets its line in the WSJT-X Log first,
    // then goes to the components that take its type.
    ReceiverControl* receiver = _receiver.get();
    connect(receiver, &ReceiverControl::message_received, _radio.get(), [this](const WsjtxMessage& m) {
        _radio->append_wsjtx_log(m);
        _radio->on_wsjtx_heard(m);
    });
    connect(receiver, &ReceiverControl::status_received, _radio.get(), &RadioMonitor::update_radio_status);
    connect(receiver, &ReceiverControl::decode_received, _radio.get(), &RadioMonitor::on_decode);
    connect(receiver, &ReceiverControl::decode_received, _clock.get(), &ClockControl::on_decode);
    connect(receiver, &ReceiverControl::close_received, _radio.get(), &RadioMonitor::on_wsjtx_close);
    connect(receiver, &ReceiverControl::qso_logged_received, _pipeline.get(), &QsoPipeline::on_qso_logged);
    connect(receiver, &ReceiverControl::logged_adif_received, _pipeline.get(), &QsoPipeline::on_logged_adif);
    connect(receiver, &ReceiverControl::messages_dropped, _radio.get(), &RadioMonitor::append_dropped_line);
    connect(receiver, &ReceiverControl::foreign_datagrams_dropped, _radio.get(), &RadioMonitor::append_foreign_line);
    // The receiver stopped: the radio bar goes back to its neutral state.
    connect(_receiver.get(), &ReceiverControl::stopped, _radio.get(), &RadioMonitor::clear_radio_bar);
    connect(_receiver.get(), &ReceiverControl::stopped, _clock.get(), &ClockControl::clear_band_dt);
    // No data for over a minute: the radio bar no longer shows WSJT-X.
    connect(_receiver.get(), &ReceiverControl::link_lost, _radio.get(), &RadioMonitor::clear_radio_bar);
    // One of several instances silent for over a minute: the bar shows another.
    connect(_receiver.get(), &ReceiverControl::instance_lost, _radio.get(), &RadioMonitor::on_instance_lost);
    // WSJT-X closed: the status says so until its next datagram.
    connect(_radio.get(), &RadioMonitor::wsjtx_closed, _receiver.get(), &ReceiverControl::on_wsjtx_closed);
    // A QSO was logged: the radio bar's message is over.
    connect(_pipeline.get(), &QsoPipeline::qso_logged, _radio.get(), &RadioMonitor::clear_radio_message);
    // An upload confirmed with its logid joins the QRZ Logbook table.
    connect(_pipeline.get(), &QsoPipeline::upload_confirmed, _logbook_view.get(),
            &LogbookView::add_local_logbook_entry);
    // Records loaded (fetched or from the cache) go to the view; the view's
    // counts come back to the summary line.
    connect(_logbook_sync.get(), &LogbookSync::records_loaded, _logbook_view.get(),
            &LogbookView::set_logbook_records);
    connect(_logbook_view.get(), &LogbookView::shown_count_changed, _logbook_sync.get(),
            &LogbookSync::update_logbook_label);
    // QRZ's figures of the book and the loaded logbook's confirmed QSOs go
    // to the figures line.
    connect(_logbook_sync.get(), &LogbookSync::book_status_answered, _logbook_figures.get(),
            &LogbookFigures::set_book_status);
    connect(_logbook_view.get(), &LogbookView::shown_count_changed, _logbook_figures.get(),
            [this](qint64 loaded, qint64) { _logbook_figures->set_confirmed_count(_logbook_view->confirmed_count(), loaded); });
    // The recent uploads are checked against the logbook ids QRZ holds.
    connect(_logbook_sync.get(), &LogbookSync::verification_ready, _pipeline.get(),
            &QsoPipeline::mark_verification);
    // The upload queue's line in the status row.
    connect(_pipeline.get(), &QsoPipeline::upload_summary_changed, _root->lbl_uploads, &QLabel::setText);
    // Uploads that cannot reach QRZ turn the QRZ status to "unreachable" at
    // once (with what waits and the next try, kept current) and become the
    // last error; the next upload that gets through turns it back.
    UploadQueue* uploads = &_pipeline->upload_queue();
    connect(uploads, &UploadQueue::unreachable, this, [this, uploads](const QString& reason) {
        _logbook_sync->show_qrz_unreachable(uploads->summary());
        _last_error->set(QStringLiteral("QRZ unreachable: %1").arg(reason));
    });
    connect(uploads, &UploadQueue::summary_changed, this, [this, uploads](const QString& text) {
        if (uploads->qrz_down()) _logbook_sync->show_qrz_unreachable(text);
    });
    connect(uploads, &UploadQueue::reachable, _logbook_sync.get(), &LogbookSync::show_qrz_reachable);
    // A working connection (or a new key, below) sends every waiting upload
    // at once; the first fetch lets interrupted uploads be looked up.
    connect(_logbook_sync.get(), &LogbookSync::connection_ok, _pipeline.get(), &QsoPipeline::retry_waiting_uploads);
    connect(_logbook_sync.get(), &LogbookSync::fetch_finished, _pipeline.get(), &QsoPipeline::logbook_checked);
    // A QSL update changed a record: the table shows it anew.
    connect(_logbook_qsl.get(), &LogbookQsl::record_updated, _logbook_view.get(),
            &LogbookView::apply_logbook_search);
    // The saved settings changed: the components that read saved values
    // take the new ones.
    connect(_settings.get(), &SettingsStore::changed, this, [this](const Settings& saved) {
        _logbook_sync->set_refresh_minutes(saved.qrz_logbook_refresh_minutes.value().value);
        _logbook_view->set_saved_display_limit(saved.qrz_logbook_display_limit.value());
    });
    // Settings saved by the dialog: the auto-refresh from now, the display
    // limit and the search again, and the waiting uploads (maybe with a new
    // key).
    connect(_settings_dialog.get(), &SettingsDialog::saved, this, [this] {
        _logbook_sync->schedule_logbook_autorefresh();
        _logbook_view->reapply_logbook_limit();
        _pipeline->retry_waiting_uploads();
    });
    // A new key is tested at once: the QRZ status and the waiting uploads
    // follow its answer. No key at all is said on the status.
    connect(_settings_dialog.get(), &SettingsDialog::api_key_saved, this, [this] {
        guarded("_test_qrz", [this] {
            if (_qrz_key->for_requests().isEmpty()) {
                _logbook_sync->show_no_api_key();
            } else {
                _logbook_sync->test_qrz();
            }
        });
    });
    // A failed test is the last error too: "invalid api key" must not sit
    // beside "Last error: none".
    connect(_logbook_sync.get(), &LogbookSync::connection_failed, this,
            [this](const QString& detail) { _last_error->set(QStringLiteral("QRZ: ") + detail); });
    // The start-up read of the credential store answered: its key goes to
    // the key field, the waiting uploads go out, and the QRZ steps of the
    // autostart run if they were waiting for it.
    CredentialStore* credentials = &_settings->credentials();
    connect(credentials, &CredentialStore::api_key_arrived, this, [this](const QString& key) {
        if (_live->api_key.value().isEmpty()) _live->api_key.set_value(key);
        _pipeline->retry_waiting_uploads();
    });
    connect(credentials, &CredentialStore::read_finished, this, [this] {
        if (!_qrz_autostart_waiting) return;
        _qrz_autostart_waiting = false;
        guarded("autostart", [this] { _autostart_qrz(); });
    });
    // A locked store keeps a saved key out of every file: the operator is
    // told, as the key is gone when the program closes.
    connect(credentials, &CredentialStore::store_locked, this, [this] {
        _last_error->set(QString::fromUtf8(CredentialStore::LOCKED_TEXT));
    });
    // The key that config.json held is in the credential store now: said
    // once on the QRZ status.
    connect(credentials, &CredentialStore::moved_out_of_file, this, [this] {
        _root->lbl_qrz_status->setText(QString::fromUtf8(CredentialStore::MOVED_TEXT));
        set_text_color(_root->lbl_qrz_status, QString::fromLatin1(STATUS_GREEN));
    });
}

void VantrelApp::_connect_ui() {
    MainWindow* w = _root;
    // Work started by the toolkit (buttons, menus, heading clicks): a failure
    // is written to standard error and the program goes on.
    auto on_click = [this](QPushButton* b, const char* what, std::function<void()> f) {
        connect(b, &QPushButton::clicked, this, [what, f] { guarded(what, f); });
    };
    on_click(w->btn_start, "_start_listening", [this] { _receiver->start_listening(); });
    on_click(w->btn_stop, "_stop_listening", [this] { _receiver->stop_listening(); });
    on_click(w->btn_test_qrz, "_test_qrz", [this] { _logbook_sync->test_qrz(); });
    on_click(w->btn_sync_clock, "_sync_clock_clicked", [this] { _clock->sync_clock_clicked(); });
    on_click(w->btn_load_logbook, "_fetch_logbook_clicked", [this] { _logbook_sync->fetch_logbook_clicked(); });
    on_click(w->btn_reload_logbook, "_reload_whole_logbook", [this] { _logbook_sync->reload_whole_logbook(); });
    on_click(w->btn_export_logbook_csv, "_export_logbook_csv", [this] { _logbook_view->export_logbook_csv(); });
    on_click(w->btn_clear_band_activity, "_clear_band_activity", [this] { _radio->clear_band_activity(); });
    on_click(w->btn_clear_wsjtx_log, "_clear_wsjtx_log", [this] { _radio->clear_wsjtx_log(); });
    on_click(w->btn_halt_tx, "_halt_tx_clicked", [this] { _radio->halt_tx_clicked(); });

    connect(w->act_settings, &QAction::triggered, this,
            [this] { guarded("_open_settings_dialog", [this] { _settings_dialog->open_settings_dialog(); }); });
    connect(w->btn_enter_api_key, &QPushButton::clicked, this, [this] {
        guarded("_open_settings_dialog", [this] {
            _settings_dialog->open_settings_dialog();
            _settings_dialog->focus_api_key();
        });
    });
    // The bar that asks for a key: shown while none is in use, once the
    // credential store has answered (a saved key may still be on its way).
    auto show_key_bar = [this] {
        _root->key_missing_bar->setVisible(_qrz_key->for_requests().isEmpty() &&
                                           !_settings->credentials().reading());
    };
    connect(&_live->api_key, &LiveText::changed, this, show_key_bar);
    connect(&_settings->credentials(), &CredentialStore::read_finished, this, show_key_bar);
    QTimer::singleShot(0, this, show_key_bar);
    connect(w->act_export_csv, &QAction::triggered, this,
            [this] { guarded("_export_logbook_csv", [this] { _logbook_view->export_logbook_csv(); }); });

    connect(&_live->logbook_search, &LiveText::changed, this,
            [this] { guarded("_apply_logbook_search", [this] { _logbook_view->apply_logbook_search(); }); });
    connect(w->tabs, &QTabWidget::currentChanged, this, [this](int index) {
        guarded("_on_tab_changed", [this, index] { _logbook_sync->on_tab_changed(index); });
    });

    for (SortableTable* t : {w->qso_view, w->qrz_logbook_view, w->band_activity_view}) {
        connect(t, &SortableTable::header_clicked, this, [this] {
            guarded("_on_header_click", [this] { save_sorts(); });
        });
    }
    connect(w->qso_view, &SortableTable::row_context_menu, this, [this](RowId id, const QPoint& pos) {
        guarded("_on_qso_right_click", [&] { _pipeline->on_qso_right_click(id, pos); });
    });
    connect(w->qrz_logbook_view, &SortableTable::row_double_clicked, this, [this](RowId id) {
        guarded("_on_logbook_double_click", [&] { _logbook_view->on_logbook_double_click(id); });
    });
    connect(w->qrz_logbook_view, &SortableTable::row_context_menu, this, [this](RowId id, const QPoint& pos) {
        guarded("_on_logbook_right_click", [&] { _logbook_qsl->on_logbook_right_click(id, pos); });
    });
}

void VantrelApp::save_sorts() {
    Settings next = _settings->saved();
    next.qso_sort = _qso_sort;
    next.logbook_sort = _logbook_sort;
    _settings->commit(next);
}

void VantrelApp::_autostart_connections() {
    _receiver->start_listening_silently();
    // Without a key yet while the credential store is still answering, the
    // QRZ steps wait for its answer.
    if (_settings->credentials().reading() && _qrz_key->for_requests().isEmpty()) {
        _qrz_autostart_waiting = true;
    } else {
        _autostart_qrz();
    }
    if (_live->clock_autosync_enabled.value()) _clock->start_clock_check();
}

void VantrelApp::_autostart_qrz() {
    if (!_qrz_key->for_requests().isEmpty()) _logbook_sync->test_qrz();
    _logbook_sync->fetch_logbook(true);
}

void VantrelApp::close() {
    if (_closed) return;
    _closed = true;
    if (_status_timer) _status_timer->stop();
    // WSJT-X forgets Vantrel's highlights while the socket is still open.
    guarded("clearing the highlights", [this] {
        if (_highlights) _highlights->clear_all();
    });
    // Every QSO WSJT-X logged is stored before the store closes, also those
    // still waiting in the queue.
    std::vector<WsjtxMessage> logged;
    guarded("stopping the receiver", [&] { logged = _receiver->close_down(); });
    guarded("storing the logged QSOs", [&] {
        _pipeline->store_everything_before_close(std::move(logged), CLOSE_STORE_LIMIT_MS);
    });
    guarded("closing the store", [this] {
        if (_store) _store->close();
    });
    _root->hide();
    // Pending timers die with the application; workers are not waited for.
    QCoreApplication::exit(0);
}

void VantrelApp::_connect_station_marks() {
    MainWindow* w = _root;
    _marks = std::make_unique<StationMarks>(DB_FILE(), CONFIG_DIR(), _options.cty_system_file);
    _radio->set_station_marks(_marks.get());
    ReceiverControl* receiver = _receiver.get();
    _highlights = std::make_unique<WsjtxHighlights>(
        [receiver](const WsjtxPeer& to, const QByteArray& d) { return receiver->send_to_instance(to, d); },
        [receiver](const WsjtxPeer& to) { return receiver->instance_id(to); });
    connect(_marks.get(), &StationMarks::changed, _radio.get(), &RadioMonitor::refresh_marks);
    // A QSO logged (from its QSOLogged or its LoggedADIF): that station is
    // no longer new.
    connect(_pipeline.get(), &QsoPipeline::station_logged, _marks.get(),
            [this](const QString& call, const QString& band, const QString& mode, const QString& grid) {
                _marks->add_logged(call, band, mode, grid);
            });
    connect(_marks.get(), &StationMarks::country_file_missing, this,
            [this](const QString& note) { _last_error->set(note); });
    connect(_radio.get(), &RadioMonitor::station_decoded, _highlights.get(), &WsjtxHighlights::on_station);
    _apply_mark_settings(_settings->saved());
    connect(_settings.get(), &SettingsStore::changed, this,
            [this](const Settings& saved) { _apply_mark_settings(saved); });
    // New forwarding targets take effect at once.
    connect(_settings.get(), &SettingsStore::changed, _receiver.get(), [this] {
        guarded("forwarding targets", [this] { _receiver->apply_forward_targets(); });
    });
    // WSJT-X showed that it ignores requests: its window shows no highlights.
    connect(_radio.get(), &RadioMonitor::udp_requests_ignored, this, [this] {
        if (_highlights->enabled())
            _last_error->set(QStringLiteral("WSJT-X ignores requests (\"Accept UDP requests\" is off): "
                                            "the marks are not highlighted in its window"));
    });
    // Every fetch brings the logbook anew: the index is built again from it.
    connect(_logbook_sync.get(), &LogbookSync::fetch_finished, _marks.get(), &StationMarks::rebuild);
    connect(w->chk_band_new_only, &QCheckBox::toggled, _radio.get(), &RadioMonitor::set_new_only);
    // A double-click on a CQ or QRZ decode: WSJT-X calls that station.
    connect(w->band_activity_view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        guarded("_reply_to_decode", [&] {
            const RowId row = _root->band_activity_view->table_model()->row_id_at(index.row());
            _radio->band_activity_activated(row);
        });
    });
    connect(_radio.get(), &RadioMonitor::reply_requested, this, [this](const WsjtxPeer& to, const Decode& decode) {
        if (!_receiver->send_to_instance(to, build_reply(_receiver->instance_id(to), SCHEMA, decode, 0)))
            _last_error->set(QStringLiteral("Could not send the Reply to WSJT-X"));
    });
    if (_options.station_marks) _marks->rebuild();
}

void VantrelApp::_apply_mark_settings(const Settings& saved) {
    const Marks shown = marks_of_labels(saved.marks_shown.value());
    _radio->set_marks_shown(shown);
    std::map<Mark, QColor> backgrounds;
    const QMap<QString, QString>& colours = saved.highlight_colours.value();
    for (const MarkStyle& style : MARK_STYLES) {
        const QColor colour(colours.value(QString::fromLatin1(style.label)));
        if (colour.isValid()) backgrounds.emplace(style.mark, colour);
    }
    _highlights->set_colours(backgrounds);
    _highlights->set_marks_shown(shown);
    _highlights->set_enabled(saved.wsjtx_highlights.value());
}

}  // namespace vantrel
