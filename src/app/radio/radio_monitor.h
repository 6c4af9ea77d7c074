#pragma once
// Mirrors WSJT-X's live state: the radio bar (frequency, mode, TX and
// Decoding badges, the message being sent), the Band Activity table, the
// WSJT-X Log view and the Halt Tx button.
//
// Everything here runs on the GUI thread and is fed by the WSJT-X messages
// the receiver tells (ReceiverControl's signals, connected by VantrelApp):
// every message first gets its line in the log (append_wsjtx_log), then
// Status goes to the radio bar (update_radio_status), Decode to the Band
// Activity table (on_decode) and Close to on_wsjtx_close. Nothing of the log or the table is stored; both
// live as long as the program runs.
//
// Halt Tx is checked against what WSJT-X does next: WSJT-X obeys it only
// with its "Accept UDP requests" setting on (off by default). Within
// HALT_TX_CONFIRM_MS of a click, a Status with Tx off shows "Tx halted" on
// the bar; a Status still with Tx on at the deadline opens the "Halt Tx
// ignored" warning that names the setting.

#include "app/widgets/constants.h"
#include "app/widgets/sortable_table.h"
#include "core/dxcc/decode_text.h"
#include "core/dxcc/worked_marks.h"
#include "core/wsjtx/messages.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QDateTime>
#include <QTime>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace vantrel {

class MainWindow;
class StationMarks;

class RadioMonitor : public QObject {
    Q_OBJECT
public:
    // `window` holds the radio bar, the Band Activity and WSJT-X Log tabs;
    // `send_halt_tx` sends the Halt Tx datagram to a WSJT-X instance (false:
    // it could not be sent); `link` tells whether WSJT-X is there to hear
    // it (it has sent, has not closed, and has not been silent for more than
    // 60 s), and if not, why.
    using SendHaltTx = std::function<bool(const WsjtxPeer& target)>;
    // `link` answers for one WSJT-X instance (by its id).
    using LinkOf = std::function<WsjtxLink(const OptText& instance)>;
    RadioMonitor(MainWindow* window, SendHaltTx send_halt_tx, LinkOf link);
    // Why a Halt Tx could not go out, in the operator's words.
    static QString not_connected_text(WsjtxLink link);

    // One line in the WSJT-X Log view for every message, of every type:
    // "HH:MM:SS.mmm  <type name padded to 19> <summary>". The view keeps the
    // newest MAX_WSJTX_LOG_LINES lines and is scrolled to its end.
    void append_wsjtx_log(const WsjtxMessage& msg);
    // A whole log line (without line end) as handled at local time `time`.
    // Line breaks and other control characters that a sender put into a text
    // become U+FFFD, so that one message is always one line; so do the
    // bidirectional controls, which would turn the rest of the line around.
    // With `with_instance` (more than one WSJT-X heard), the sender's id
    // stands after the time, padded to INSTANCE_WIDTH. A line longer than
    // MAX_LOG_LINE_CHARS is cut there, at a character boundary, and ends in
    // "…".
    static QString format_wsjtx_log_line(const QTime& time, const WsjtxMessage& msg, bool with_instance = false);
    static constexpr int INSTANCE_WIDTH = 16;
    // Far above any line WSJT-X's own messages make (a Status line with a
    // long instance id is about 150), small enough that a flood of huge
    // texts cannot fill the memory through the log's 2,000 lines.
    static constexpr int MAX_LOG_LINE_CHARS = 300;
    // Instances told apart at most (a flood of made-up ids does not grow
    // the lists beyond this).
    static constexpr int MAX_INSTANCES = 32;

    // The queue had to drop `count` messages: "HH:MM:SS.mmm  {count}
    // datagrams dropped: arriving faster than shown", one line of the log.
    void append_dropped_line(std::uint64_t count);
    // Datagrams that named a running WSJT-X from another address were
    // dropped: "HH:MM:SS.mmm  {count} datagrams naming a running WSJT-X from
    // another address dropped", one line of the log.
    void append_foreign_line(std::uint64_t count);

    // Status (type 1): the radio bar, when it comes from the instance the
    // bar shows (or the bar shows none yet); another instance's Status is
    // kept for when the operator picks that instance. With more than one
    // instance running the bar has a selector.
    void update_radio_status(const WsjtxMessage& msg);
    // The operator picked an instance in the selector: the bar shows its
    // last Status, and Halt Tx goes to it.
    void select_instance(const QString& id);
    // Instances that sent a Status and have not closed, first heard first.
    const QStringList& running_instances() const { return _alive; }
    // Decode (type 2): a new decode becomes a Band Activity row.
    void on_decode(const WsjtxMessage& msg);
    // Close (type 6) from the WSJT-X the radio bar shows (or while it shows
    // none): when another instance still runs the bar shows that one;
    // otherwise the bar goes back to neutral and `wsjtx_closed` is told. A
    // Close from another instance only leaves the selector.
    void on_wsjtx_close(const WsjtxMessage& msg);
    // An instance went silent for over a minute: like its Close, but
    // nothing is told on (the status row says it).
    void on_instance_lost(const QString& id);
    // "Halt Tx" button: the Halt Tx datagram to the WSJT-X instance whose
    // Status the radio bar shows (its address and id; a datagram from
    // another sender does not change it), then WSJT-X's next Status
    // messages are watched (see above); the "Not connected" warning when the
    // link is not up, there is no such instance or the send fails.
    void halt_tx_clicked();
    // "Clear" button of the Band Activity tab.
    void clear_band_activity();
    // The worked-before marks the Band Activity and the radio bar show
    // (none without).
    void set_station_marks(const StationMarks* marks) { _marks = marks; }
    // The marks of every row and of the radio bar again (the index changed).
    void refresh_marks();
    // The marks shown (default: all); the others show nowhere, and rows are
    // marked again at once.
    void set_marks_shown(vantrel::Marks marks);
    // "New only": only the rows with something new (a new entity, band or
    // grid, or not confirmed) shown; worked before alone is hidden.
    void set_new_only(bool on);
    // A double-click on a Band Activity row: a CQ or QRZ decode is answered
    // (reply_requested); other decodes are not offered.
    void band_activity_activated(RowId row);
    // Stations (not decodes) in the Band Activity table.
    int heard_count() const { return int(_heard.size()); }
    // "Clear log" button of the WSJT-X Log tab.
    void clear_wsjtx_log();

    // The radio bar, its border and its plain labels back to the neutral
    // background. Texts and badges are left as they are.
    void reset_radio_bar_highlight();
    // The receiver stopped, WSJT-X closed or the link was lost: frequency
    // and mode "--", both badges off, the message blank, the highlight reset,
    // "Tx halted" hidden and a Halt Tx watch given up. The next Status brings
    // the bar back.
    void clear_radio_bar();
    // Any message but a Status or Close: when the bar was cleared (WSJT-X
    // closed, the link lost) and this instance is heard again, the bar shows
    // its last known frequency and mode, marked as such, until its next
    // Status.
    void on_wsjtx_heard(const WsjtxMessage& msg);
    // A QSO was logged: the message blank and the highlight reset.
    void clear_radio_message();

    // Lines in the WSJT-X Log view (at most MAX_WSJTX_LOG_LINES).
    int wsjtx_log_count() const { return _wsjtx_log_count; }
    // Rows in the Band Activity table.
    std::size_t band_activity_count() const { return _band_activity_order.size(); }

    // The local wall-clock time a log line carries; tests may replace it.
    std::function<QTime()> local_time_now = [] { return QTime::currentTime(); };
    // UTC now, for the date of a decode's time of day; tests move it.
    std::function<QDateTime()> utc_now = [] { return QDateTime::currentDateTimeUtc(); };
    // The full UTC date-time of a decode's time of day heard at `now`: today's,
    // or yesterday's when that would lie more than 12 hours ahead (a decode
    // of 23:59:45 shown at 00:00:01).
    static QDateTime decode_utc(QTime time_of_day, const QDateTime& now);
    // How long a Halt Tx is watched for; tests may shorten it. Read at the
    // click.
    int halt_tx_confirm_ms = HALT_TX_CONFIRM_MS;
    // True from a Halt Tx click until the verdict.
    bool halt_tx_pending() const { return _halt_watch.isActive(); }

signals:
    // WSJT-X (the instance the radio bar showed) sent Close.
    void wsjtx_closed();
    // Answer this decode in the WSJT-X that decoded it (a Reply).
    void reply_requested(const vantrel::WsjtxPeer& instance, const vantrel::Decode& decode);
    // A Halt Tx was ignored: WSJT-X's "Accept UDP requests" is off.
    void udp_requests_ignored();
    // A station was decoded, with its marks (for WSJT-X's own highlights).
    void station_decoded(const vantrel::WsjtxPeer& instance, const QString& call, vantrel::Marks marks);

private:
    // The watch's deadline: still Tx on -> the "Halt Tx ignored" warning;
    // Tx off -> "Tx halted"; no Status ever seen -> nothing to tell.
    void _on_halt_tx_deadline();
    void _show_tx_halted();
    void _show_halt_note(const QString& text);
    // The summary part of a log line; a pure function of the message.
    static QString _summarize_wsjtx_msg(const WsjtxMessage& msg);
    // Appends one line, keeps the newest MAX_WSJTX_LOG_LINES, scrolls to the
    // end and updates the count label.
    void _append_log_line(const QString& line);
    MainWindow* _w;
    SendHaltTx _send_halt_tx;
    LinkOf _link;
    // Shows a Status on the bar (the instance's own, already recorded).
    void _show_status(const WsjtxMessage& msg);
    // The instance shown went (closed or silent): the first running one
    // takes the bar; a Halt Tx watch is given up.
    void _show_next_instance();
    // The selector lists the running instances; shown with two or more.
    void _update_instance_selector();
    // Ids heard (any message), first heard first: with two or more, the
    // log lines and the Band Activity rows name their instance.
    QStringList _heard_instances;
    void _note_instance_heard(const OptText& id);
    QStringList _alive;
    // The sender of the Status the radio bar shows; none before the first
    // one and after the receiver stopped.
    std::optional<WsjtxPeer> _halt_target;
    int _wsjtx_log_count = 0;
    // The client id of the WSJT-X whose Status the bar shows; none while the
    // bar is neutral (at start, after a reset).
    std::optional<OptText> _shown_instance;
    // From the last Status shown: Tx enabled or transmitting.
    std::optional<bool> _tx_on;
    QTimer _halt_watch;  // single shot: the Halt Tx deadline
    QTimer _halt_note;   // single shot: hides "Tx halted"
    // Every Band Activity row id in order of insertion, oldest first.
    std::deque<RowId> _band_activity_order;
    // Rows per heard station (the "N heard" count).
    QHash<QString, int> _heard;
    const StationMarks* _marks = nullptr;
    Marks _marks_shown{Mark::new_dxcc, Mark::new_band, Mark::new_grid, Mark::unconfirmed, Mark::worked_before};
    bool _new_only = false;
    // Per WSJT-X instance: the band of its dial frequency and its own call.
    QHash<QString, QString> _band_of_instance;
    QHash<QString, QString> _own_call_of_instance;
    QString _dx_call;  // of the Status the radio bar shows
    QString _dx_band;
    QString _dx_mode;
    QString _dx_grid;
    QHash<QString, WsjtxMessage> _last_status;  // per instance id  // WSJT-X's DX Grid field: the DX station's grid, when known
    // A WSJT-X that closed or went silent: it no longer counts among the
    // instances heard (the WSJT-X column hides with one left).
    void _forget_instance(const QString& id);
    // A Band Activity row's marks and colours, from its decode; true when
    // its marks changed.
    bool _mark_row(RowId id);
    // `marks` less the marks not shown.
    Marks _shown(Marks marks) const;
    void _show_dx_mark();
    void _apply_new_only(RowId id);
};

}  // namespace vantrel
