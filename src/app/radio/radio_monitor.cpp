#include "app/radio/radio_monitor.h"

#include "core/support/outside_text.h"

#include "app/widgets/constants.h"
#include "app/widgets/flag_badges.h"
#include "core/support/guarded.h"
#include "app/shell/main_window.h"
#include "app/widgets/palette.h"
#include "core/logbook/station_marks.h"
#include "core/support/table_columns.h"
#include "core/adif/bands_countries.h"
#include "core/dxcc/countries.h"
#include "core/wsjtx/codec.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <algorithm>

namespace vantrel {

namespace {

constexpr int TYPE_NAME_WIDTH = 19;

// A text from WSJT-X as the log prints it: "None" for null or absent.
QString or_none(const OptText& text) { return text ? *text : QStringLiteral("None"); }

QString yes_no(bool b) { return b ? QStringLiteral("Y") : QStringLiteral("N"); }

// Whether the marks hold anything new to the operator (a new entity, band
// or grid, or an entity not confirmed): worked before alone is nothing new.
bool has_new_mark(Marks marks) {
    for (Mark m : {Mark::new_dxcc, Mark::new_band, Mark::new_grid, Mark::unconfirmed})
        if (marks.has(m)) return true;
    return false;
}

QString text_or_empty(const OptText& text) { return text ? *text : QString(); }

void set_plain_text(QLabel* label, const QString& text) {
    // Texts from WSJT-X are shown as they are, never as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

// The mode of a decode by name: WSJT-X sends a one-character code.
QString mode_name(const QString& code) {
    static const QHash<QString, QString> NAMES = {
        {QStringLiteral("~"), QStringLiteral("FT8")},   {QStringLiteral("+"), QStringLiteral("FT4")},
        {QStringLiteral("#"), QStringLiteral("JT65")},  {QStringLiteral("@"), QStringLiteral("JT9")},
        {QStringLiteral("$"), QStringLiteral("JT4")},   {QStringLiteral("&"), QStringLiteral("MSK144")},
        {QStringLiteral(":"), QStringLiteral("Q65")},   {QStringLiteral("`"), QStringLiteral("FST4")},
    };
    return NAMES.value(code.trimmed(), code);
}

// What a Band Activity row keeps of its decode.
struct BandDecode {
    WsjtxPeer instance;
    Decode decode;
    HeardStation heard;
    QString band;
    QString mode;  // by name
    Marks marks;
};

bool dark_theme() { return QGuiApplication::palette().color(QPalette::Base).lightness() < 128; }

CellAccent accent_of(int column, const MarkColours& light, const MarkColours& dark, const QString& tooltip) {
    const MarkColours& c = dark_theme() ? dark : light;
    return CellAccent{column, QColor(QLatin1String(c.background)), QColor(QLatin1String(c.foreground)), tooltip};
}

}  // namespace

QDateTime RadioMonitor::decode_utc(QTime time_of_day, const QDateTime& now) {
    const QDateTime utc = now.toUTC();
    QDateTime at(utc.date(), time_of_day.isValid() ? time_of_day : QTime(0, 0), Qt::UTC);
    if (utc.secsTo(at) > 12 * 3600) at = at.addDays(-1);
    return at;
}

RadioMonitor::RadioMonitor(MainWindow* window, SendHaltTx send_halt_tx, LinkOf link)
    : _w(window), _send_halt_tx(std::move(send_halt_tx)), _link(std::move(link)) {
    _w->band_activity_view->table_model()->set_key_sort_column(col(BandActivityColumn::time));
    connect(_w->cmb_radio_instance, &QComboBox::activated, this, [this](int index) {
        guarded("select_instance",
                [&] { select_instance(_w->cmb_radio_instance->itemData(index).toString()); });
    });
    _halt_watch.setSingleShot(true);
    connect(&_halt_watch, &QTimer::timeout, this,
            [this] { guarded("_halt_tx_deadline", [this] { _on_halt_tx_deadline(); }); });
    _halt_note.setSingleShot(true);
    _halt_note.setInterval(HALT_TX_NOTE_MS);
    connect(&_halt_note, &QTimer::timeout, this, [this] { _w->lbl_radio_halt->hide(); });
}

// ------------------------------------------------------------------ log

QString RadioMonitor::_summarize_wsjtx_msg(const WsjtxMessage& msg) {
    if (msg.type == MessageType::heartbeat) {
        if (const Heartbeat* h = msg.heartbeat())
            return QStringLiteral("version=%1 rev=%2").arg(or_none(h->version), or_none(h->revision));
    } else if (msg.type == MessageType::qso_logged) {
        if (const QsoLogged* q = msg.qso_logged()) {
            const QString band = band_from_freq_hz(static_cast<std::int64_t>(q->tx_frequency_hz));
            return QStringLiteral("call=%1 band=%2 mode=%3 rst=%4/%5")
                .arg(or_none(q->dx_call), band, or_none(q->mode), or_none(q->report_sent),
                     or_none(q->report_received));
        }
    } else if (msg.type == MessageType::decode) {
        if (const Decode* d = msg.decode()) {
            // What WSJT-X's own Band Activity shows of it, the message last.
            return QStringLiteral("snr=%1 dt=%2 df=%3 %4")
                .arg(d->snr)
                .arg(d->delta_time_s, 0, 'f', 1)
                .arg(d->delta_frequency_hz)
                .arg(or_none(d->message));
        }
    } else if (msg.type == MessageType::status) {
        if (const Status* s = msg.status()) {
            const QString freq =
                s->dial_frequency_hz == 0
                    ? QStringLiteral("?")
                    : QString::number(double(s->dial_frequency_hz) / 1e6, 'f', 3) + QStringLiteral("MHz");
            const QString dx = (s->dx_call && !s->dx_call->isEmpty()) ? *s->dx_call : QStringLiteral("-");
            return QStringLiteral("freq=%1 mode=%2 dx=%3 tx=%4 decoding=%5")
                .arg(freq, or_none(s->mode), dx, yes_no(s->transmitting), yes_no(s->decoding));
        }
    }
    return QStringLiteral("id=%1").arg(or_none(msg.id));
}

QString RadioMonitor::format_wsjtx_log_line(const QTime& time, const WsjtxMessage& msg, bool with_instance) {
    QString name = type_name(msg.type);
    if (name.isNull()) name = QStringLiteral("Type%1").arg(quint32(msg.type));
    QString instance;
    if (with_instance) instance = or_none(msg.id).leftJustified(INSTANCE_WIDTH, u' ', false) + u' ';
    return cut_line(one_line(time.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("  ") + instance +
                             name.leftJustified(TYPE_NAME_WIDTH, u' ', false) + u' ' + _summarize_wsjtx_msg(msg)),
                    MAX_LOG_LINE_CHARS);
}

void RadioMonitor::append_wsjtx_log(const WsjtxMessage& msg) {
    // A running WSJT-X sends its Heartbeat and Status; an id seen only on
    // other messages is no instance of its own.
    if (msg.type == MessageType::heartbeat || msg.type == MessageType::status) _note_instance_heard(msg.id);
    _append_log_line(format_wsjtx_log_line(local_time_now(), msg, _heard_instances.size() >= 2));
}

void RadioMonitor::_note_instance_heard(const OptText& id) {
    const QString instance = id.value_or(QString());
    if (_heard_instances.contains(instance) || _heard_instances.size() >= MAX_INSTANCES) return;
    _heard_instances.append(instance);
    // A second WSJT-X: from now on the rows say which one decoded them.
    if (_heard_instances.size() == 2)
        _w->band_activity_view->setColumnHidden(col(BandActivityColumn::instance), false);
}

void RadioMonitor::_append_log_line(const QString& line) {
    QPlainTextEdit* view = _w->txt_wsjtx_log;
    // The view drops its oldest lines itself beyond this many.
    if (view->maximumBlockCount() != MAX_WSJTX_LOG_LINES) view->setMaximumBlockCount(MAX_WSJTX_LOG_LINES);
    view->appendPlainText(line);
    _wsjtx_log_count = std::min(_wsjtx_log_count + 1, MAX_WSJTX_LOG_LINES);
    // The end stays in view, wherever the operator had scrolled to.
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(bar->maximum());
    _w->lbl_wsjtx_log_count->setText(QStringLiteral("%1 messages").arg(_wsjtx_log_count));
}

void RadioMonitor::append_dropped_line(std::uint64_t count) {
    _append_log_line(local_time_now().toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("  ") +
                     QStringLiteral("%1 datagrams dropped: arriving faster than shown").arg(count));
}

void RadioMonitor::append_foreign_line(std::uint64_t count) {
    _append_log_line(local_time_now().toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("  ") +
                     QStringLiteral("%1 datagrams naming a running WSJT-X from another address dropped").arg(count));
}

void RadioMonitor::clear_wsjtx_log() {
    _w->txt_wsjtx_log->clear();
    _wsjtx_log_count = 0;
    _w->lbl_wsjtx_log_count->setText(QStringLiteral("0 messages"));
}

// ------------------------------------------------------------------ band activity

void RadioMonitor::on_decode(const WsjtxMessage& msg) {
    const Decode* d = msg.decode();
    if (!d || !d->is_new) return;

    auto info = std::make_shared<BandDecode>();
    info->instance = msg.sender();
    info->decode = *d;
    const QString instance = msg.id.value_or(QString());
    info->heard = heard_station(text_or_empty(d->message), _own_call_of_instance.value(instance));
    info->band = _band_of_instance.value(instance);
    info->mode = mode_name(text_or_empty(d->mode));
    const QString& call = info->heard.call;
    const Country country = call.isEmpty() ? Country{} : country_of_call(call);

    TableRow row;
    row.cells = {d->decode_time.toString(QStringLiteral("HH:mm:ss")),
                 QString::number(d->snr),
                 QString::number(d->delta_frequency_hz),
                 call,
                 QString(),
                 country.name.isEmpty() ? QString() : COUNTRY_INDENT + country.name,
                 info->band,
                 info->mode,
                 text_or_empty(d->message),
                 shown_outside_text(instance, MAX_SHOWN_ID_CHARS)};
    // The time column sorts by the full date-time: after midnight is later.
    row.key = decode_utc(d->decode_time, utc_now()).toMSecsSinceEpoch();
    // Rows without a country code get no flag at all (not the placeholder).
    if (!country.code.isEmpty()) row.flag = country.code;
    row.user = info;

    SortableTable* table = _w->band_activity_view;
    SortableTableModel* model = table->table_model();
    const RowId id = model->insert_row(0, std::move(row));
    _band_activity_order.push_back(id);
    if (!call.isEmpty()) ++_heard[call];
    if (_band_activity_order.size() > std::size_t(MAX_BAND_ACTIVITY_ROWS)) {
        // The oldest inserted row goes, wherever the current order put it.
        const RowId oldest = _band_activity_order.front();
        _band_activity_order.pop_front();
        if (const auto gone = model->user_as<BandDecode>(oldest); gone && !gone->heard.call.isEmpty()) {
            if (--_heard[gone->heard.call] <= 0) _heard.remove(gone->heard.call);
        }
        model->remove_row(oldest);
    }
    _mark_row(id);
    // Stable: among equal keys the new row, inserted on top, stays first.
    table->apply_sort();
    if (_new_only) set_new_only(true);
    _w->lbl_band_activity_count->setText(QStringLiteral("%1 heard").arg(_heard.size()));
    if (!call.isEmpty()) emit station_decoded(info->instance, call, info->marks);
}

bool RadioMonitor::_mark_row(RowId id) {
    SortableTableModel* model = _w->band_activity_view->table_model();
    const auto info = model->user_as<BandDecode>(id);
    if (!info) return false;
    const Marks before = info->marks;
    const int mark_col = col(BandActivityColumn::mark);
    // The operator's own call (of the instance that decoded it) is never new.
    const QString own = _own_call_of_instance.value(info->instance.id.value_or(QString()));
    const bool own_call = !own.isEmpty() && base_call(info->heard.call) == base_call(own);
    info->marks = (_marks && !info->heard.call.isEmpty() && !own_call)
                      ? _shown(_marks->marks(info->heard.call, info->heard.grid, info->band, info->mode))
                      : Marks{};
    std::vector<CellAccent> accents;
    if (const std::optional<Mark> strongest = strongest_mark(info->marks)) {
        const MarkStyle& style = mark_style(*strongest);
        accents.push_back(accent_of(mark_col, style.light, style.dark, marks_legend()));
    }
    if (info->heard.to_me) {
        accents.push_back(accent_of(col(BandActivityColumn::message), TO_ME_LIGHT, TO_ME_DARK,
                                    QStringLiteral("Addressed to you")));
    }
    model->set_cell(id, mark_col, marks_label(info->marks));
    model->set_accents(id, std::move(accents));
    return info->marks != before;
}

void RadioMonitor::refresh_marks() {
    SortableTableModel* model = _w->band_activity_view->table_model();
    std::vector<RowId> changed;
    for (RowId id : model->row_ids())
        if (_mark_row(id)) changed.push_back(id);
    if (_new_only) set_new_only(true);
    _show_dx_mark();
    // A station whose marks changed (a QSO just logged, the index built
    // anew) shows in WSJT-X as it does here at once, not at its next
    // decode: told in the order the rows came, so its newest decode's
    // marks are the last word.
    std::sort(changed.begin(), changed.end());
    for (RowId id : changed) {
        const auto info = model->user_as<BandDecode>(id);
        if (info && !info->heard.call.isEmpty()) emit station_decoded(info->instance, info->heard.call, info->marks);
    }
}

void RadioMonitor::set_marks_shown(Marks marks) {
    if (marks == _marks_shown) return;
    _marks_shown = marks;
    refresh_marks();
}

Marks RadioMonitor::_shown(Marks marks) const {
    Marks shown;
    for (Mark m : MARK_ORDER)
        if (marks.has(m) && _marks_shown.has(m)) shown.set(m);
    return shown;
}

void RadioMonitor::set_new_only(bool on) {
    _new_only = on;
    SortableTable* table = _w->band_activity_view;
    const SortableTableModel* model = table->table_model();
    for (int r = 0; r < model->row_count(); ++r) {
        const auto info = model->user_as<BandDecode>(model->row_id_at(r));
        table->setRowHidden(r, on && !(info && has_new_mark(info->marks)));
    }
}

void RadioMonitor::band_activity_activated(RowId row) {
    const auto info = _w->band_activity_view->table_model()->user_as<BandDecode>(row);
    // WSJT-X answers only a CQ or a QRZ; it ignores a Reply to anything else.
    if (!info || !info->heard.answerable || info->instance.port == 0) return;
    emit reply_requested(info->instance, info->decode);
}

void RadioMonitor::_show_dx_mark() {
    const Marks m =
        (_marks && !_dx_call.isEmpty()) ? _shown(_marks->marks(_dx_call, _dx_grid, _dx_band, _dx_mode)) : Marks{};
    const std::optional<Mark> strongest = strongest_mark(m);
    if (!strongest) {
        _w->lbl_radio_mark->hide();
        return;
    }
    const MarkStyle& style = mark_style(*strongest);
    const MarkColours& c = dark_theme() ? style.dark : style.light;
    _w->lbl_radio_mark->setText(marks_label(m));
    _w->lbl_radio_mark->setToolTip(marks_legend());
    _w->lbl_radio_mark->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; }")
                                          .arg(QLatin1String(c.background), QLatin1String(c.foreground)));
    _w->lbl_radio_mark->show();
}

void RadioMonitor::clear_band_activity() {
    _w->band_activity_view->table_model()->clear();
    _band_activity_order.clear();
    _heard.clear();
    _w->lbl_band_activity_count->setText(QStringLiteral("0 heard"));
}

// ------------------------------------------------------------------ radio bar

void RadioMonitor::update_radio_status(const WsjtxMessage& msg) {
    const Status* s = msg.status();
    if (!s) return;
    const QString instance = msg.id.value_or(QString());
    if (!_last_status.contains(instance) && _last_status.size() >= MAX_INSTANCES) return;
    _last_status.insert(instance, msg);
    if (s->dial_frequency_hz != 0)
        _band_of_instance.insert(instance, band_from_freq_hz(static_cast<std::int64_t>(s->dial_frequency_hz)));
    if (s->my_call && !s->my_call->isEmpty()) _own_call_of_instance.insert(instance, s->my_call->trimmed().toUpper());
    if (!_alive.contains(instance)) {
        _alive.append(instance);
        _update_instance_selector();
    }
    // Another instance than the one on the bar: kept for the selector.
    if (_shown_instance && *_shown_instance != msg.id && _alive.contains(_shown_instance->value_or(QString())))
        return;
    _show_status(msg);
}

void RadioMonitor::select_instance(const QString& id) {
    const auto it = _last_status.constFind(id);
    if (it == _last_status.constEnd()) return;
    if (_shown_instance && _shown_instance->value_or(QString()) == id) return;
    // A Halt Tx watched for the instance shown until now is not this one's.
    _halt_watch.stop();
    _halt_note.stop();
    _w->lbl_radio_halt->hide();
    _show_status(it.value());
}

void RadioMonitor::_update_instance_selector() {
    QComboBox* box = _w->cmb_radio_instance;
    const QSignalBlocker block(box);
    box->clear();
    for (const QString& id : _alive)
        box->addItem(id.isEmpty() ? QStringLiteral("(no id)") : shown_outside_text(id, MAX_SHOWN_ID_CHARS), id);
    if (_shown_instance) box->setCurrentIndex(box->findData(_shown_instance->value_or(QString())));
    box->setVisible(_alive.size() >= 2);
}

void RadioMonitor::_show_status(const WsjtxMessage& msg) {
    const Status* s = msg.status();
    if (!s) return;
    // Halt Tx goes to the WSJT-X whose state the bar shows.
    if (msg.from_port != 0) _halt_target = msg.sender();

    // Frequency and mode stay until a Status brings new ones.
    if (s->dial_frequency_hz != 0)
        set_plain_text(_w->lbl_radio_freq,
                       QString::number(double(s->dial_frequency_hz) / 1e6, 'f', 6) + QStringLiteral(" MHz"));
    if (s->mode && !s->mode->isEmpty()) set_plain_text(_w->lbl_radio_mode, *s->mode);

    // Red while on the air, orange while Tx is enabled between transmissions
    // (whatever the message, a CQ too), grey when off.
    apply_badge_colors(_w->lbl_radio_tx, s->transmitting  ? RADIO_BADGE_COLORS::red
                                         : s->tx_enabled ? RADIO_BADGE_COLORS::orange
                                                         : RADIO_BADGE_COLORS::off);
    _w->lbl_radio_tx->setToolTip(s->transmitting ? tr("Transmitting")
                                 : s->tx_enabled ? tr("Tx enabled")
                                                 : tr("Tx off"));
    apply_badge_colors(_w->lbl_radio_decoding,
                       s->decoding ? RADIO_BADGE_COLORS::green : RADIO_BADGE_COLORS::off);

    const bool selection_changed = !_shown_instance || *_shown_instance != msg.id;
    _shown_instance = msg.id;
    const QString instance = msg.id.value_or(QString());
    if (selection_changed) {
        QComboBox* box = _w->cmb_radio_instance;
        const QSignalBlocker block(box);
        box->setCurrentIndex(box->findData(instance));
    }
    _dx_call = text_or_empty(s->dx_call).trimmed().toUpper();
    _dx_band = _band_of_instance.value(instance);
    _dx_mode = text_or_empty(s->mode);
    _dx_grid = text_or_empty(s->dx_grid).trimmed();
    _show_dx_mark();
    // WSJT-X keeps its Tx message after Tx is switched off (by the operator
    // or by a Halt Tx): only with Tx on is the message a QSO in progress.
    const bool tx_on = s->tx_enabled || s->transmitting;
    _tx_on = tx_on;
    if (!tx_on && _halt_watch.isActive()) {
        _halt_watch.stop();
        _show_tx_halted();
    }

    const QString tx_message = text_or_empty(s->tx_message).trimmed();
    // Calling CQ (also "CQDX", "cq dx") is not a QSO in progress.
    const bool in_qso =
        tx_on && !tx_message.isEmpty() && !tx_message.toUpper().startsWith(QLatin1String("CQ"));

    const QColor neutral = _w->radio_bar_neutral_bg();
    _w->set_radio_bar_background(in_qso ? QColor(QLatin1String(RADIO_BAR_ACTIVE_BG)) : neutral);
    _w->set_radio_bar_border(s->transmitting ? QColor(QLatin1String(RADIO_BAR_TX_BORDER)) : neutral);

    QString shown;
    if (!tx_message.isEmpty()) shown = s->transmitting ? QStringLiteral("TX: ") + tx_message : tx_message;
    set_plain_text(_w->lbl_radio_message, shown);
}

void RadioMonitor::reset_radio_bar_highlight() {
    _w->set_radio_bar_background(_w->radio_bar_neutral_bg());
    _w->set_radio_bar_border(_w->radio_bar_neutral_bg());
}

void RadioMonitor::clear_radio_bar() {
    set_plain_text(_w->lbl_radio_freq, QStringLiteral("--"));
    set_plain_text(_w->lbl_radio_mode, QStringLiteral("--"));
    apply_badge_colors(_w->lbl_radio_tx, RADIO_BADGE_COLORS::off);
    apply_badge_colors(_w->lbl_radio_decoding, RADIO_BADGE_COLORS::off);
    _w->lbl_radio_message->clear();
    reset_radio_bar_highlight();
    _halt_target.reset();
    _shown_instance.reset();
    _tx_on.reset();
    _halt_watch.stop();
    _halt_note.stop();
    _w->lbl_radio_halt->hide();
    _dx_call.clear();
    _dx_grid.clear();
    _w->lbl_radio_mark->hide();
    // Instances come back with their next message.
    _alive.clear();
    _update_instance_selector();
}

void RadioMonitor::on_wsjtx_heard(const WsjtxMessage& msg) {
    if (_shown_instance || msg.type == MessageType::status || msg.type == MessageType::close) return;
    const auto it = _last_status.constFind(msg.id.value_or(QString()));
    if (it == _last_status.constEnd()) return;
    WsjtxMessage last = it.value();
    last.from_address = msg.from_address;
    last.from_port = msg.from_port;
    // Whether it transmits or decodes now is not known: off until told.
    if (auto* s = std::get_if<Status>(&last.body)) {
        s->transmitting = false;
        s->tx_enabled = false;
        s->decoding = false;
        s->tx_message.reset();
    }
    update_radio_status(last);
    set_plain_text(_w->lbl_radio_message, QStringLiteral("last known \u2014 waiting for WSJT-X's status"));
}

void RadioMonitor::_forget_instance(const QString& id) {
    _heard_instances.removeAll(id);
    // One WSJT-X left: the rows need not say which one decoded them.
    if (_heard_instances.size() < 2)
        _w->band_activity_view->setColumnHidden(col(BandActivityColumn::instance), true);
}

void RadioMonitor::on_instance_lost(const QString& id) {
    const bool was_running = _alive.removeAll(id) > 0;
    if (was_running) _update_instance_selector();
    _forget_instance(id);
    if (!_shown_instance || _shown_instance->value_or(QString()) != id) return;
    if (_alive.isEmpty()) {
        clear_radio_bar();
        return;
    }
    _show_next_instance();
}

void RadioMonitor::_show_next_instance() {
    // A Halt Tx watched for the instance that went is not this one's.
    _halt_watch.stop();
    _halt_note.stop();
    _w->lbl_radio_halt->hide();
    _show_status(_last_status.value(_alive.first()));
}

void RadioMonitor::on_wsjtx_close(const WsjtxMessage& msg) {
    if (_alive.removeAll(msg.id.value_or(QString())) > 0) _update_instance_selector();
    _forget_instance(msg.id.value_or(QString()));
    // Another WSJT-X than the one on the bar went away: it only leaves the
    // selector.
    if (_shown_instance && *_shown_instance != msg.id) return;
    if (!_alive.isEmpty()) {
        // Another one still runs: the bar shows it from now on.
        _show_next_instance();
        return;
    }
    clear_radio_bar();
    emit wsjtx_closed();
}

void RadioMonitor::clear_radio_message() {
    _w->lbl_radio_message->clear();
    reset_radio_bar_highlight();
}

// ------------------------------------------------------------------ Halt Tx

void RadioMonitor::halt_tx_clicked() {
    // WSJT-X closed or silent for over a minute: nobody would hear it.
    const WsjtxLink link = _link ? _link(_shown_instance.value_or(OptText{})) : WsjtxLink::no_receiver;
    const bool sent = link == WsjtxLink::up && _halt_target && _send_halt_tx && _send_halt_tx(*_halt_target);
    if (!sent) {
        QMessageBox::warning(_w, QStringLiteral("Not connected"), not_connected_text(link));
        return;
    }
    _halt_note.stop();
    _w->lbl_radio_halt->hide();
    // Tx already off: sent all the same (WSJT-X may be about to call), but
    // nothing was halted.
    if (_tx_on && !*_tx_on) {
        _show_halt_note(QStringLiteral("Tx was not enabled"));
        return;
    }
    // The TX badge still changes only with WSJT-X's next Status; from now
    // on those Statuses tell whether WSJT-X obeyed.
    _halt_watch.start(halt_tx_confirm_ms);
}

void RadioMonitor::_on_halt_tx_deadline() {
    if (!_tx_on) return;  // no Status seen yet: nothing known either way
    if (!*_tx_on) {
        _show_tx_halted();
        return;
    }
    // WSJT-X ignores requests from other programs: the highlights of
    // marked stations do not show in its window either.
    emit udp_requests_ignored();
    QMessageBox::warning(
        _w, QStringLiteral("Halt Tx ignored"),
        QStringLiteral("WSJT-X ignored the Halt Tx request and still has Tx enabled.\n\n"
                       "WSJT-X obeys requests from other programs only when \"Accept UDP requests\" "
                       "is turned on in WSJT-X's Settings \u2192 Reporting (UDP Server). Turn it on, "
                       "and stop Tx in WSJT-X itself for now."));
}

void RadioMonitor::_show_tx_halted() { _show_halt_note(QStringLiteral("Tx halted")); }

void RadioMonitor::_show_halt_note(const QString& text) {
    _w->lbl_radio_halt->setText(text);
    _w->lbl_radio_halt->show();
    _halt_note.start();
}

QString RadioMonitor::not_connected_text(WsjtxLink link) {
    switch (link) {
    case WsjtxLink::closed: return QStringLiteral("WSJT-X has closed \u2014 nothing to halt.");
    case WsjtxLink::silent:
        return QStringLiteral("No word from WSJT-X for over a minute \u2014 nothing to halt.");
    case WsjtxLink::no_receiver: return QStringLiteral("The WSJT-X receiver is stopped \u2014 nothing to halt.");
    case WsjtxLink::waiting:
    case WsjtxLink::up: break;
    }
    return QStringLiteral("Not connected to WSJT-X yet \u2014 nothing to halt.");
}

}  // namespace vantrel
