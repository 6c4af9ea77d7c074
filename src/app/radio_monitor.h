#pragma once
// Mirrors WSJT-X's live state: the radio bar (frequency, mode, TX and
// Decoding badges, the message being sent), the Band Activity table, the
// WSJT-X Log view and the Halt Tx button.
//
// Everything here runs on the GUI thread and is fed by the WSJT-X messages
// that VantrelApp drains from its event queue: every message first gets its
// line in the log (_append_wsjtx_log), then Status goes to the radio bar
// (_update_radio_status) and Decode to the Band Activity table (_on_decode).
// Nothing of the log or the table is stored; both live as long as the
// program runs.

#include "app/sortable_table.h"
#include "core/wsjtx/messages.h"

#include <QObject>
#include <QString>
#include <QTime>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace vantrel {

class MainWindow;

class RadioMonitor : public QObject {
    Q_OBJECT
public:
    // `window` holds the radio bar, the Band Activity and WSJT-X Log tabs;
    // `send_halt_tx` sends the Halt Tx datagram to a WSJT-X instance (false:
    // it could not be sent).
    using SendHaltTx = std::function<bool(const WsjtxPeer& target)>;
    RadioMonitor(MainWindow* window, SendHaltTx send_halt_tx);

    // One line in the WSJT-X Log view for every message, of every type:
    // "HH:MM:SS.mmm  <type name padded to 19> <summary>". The view keeps the
    // newest MAX_WSJTX_LOG_LINES lines and is scrolled to its end.
    void append_wsjtx_log(const WsjtxMessage& msg);
    // A whole log line (without line end) as handled at local time `time`.
    // Line breaks and other control characters that a sender put into a text
    // become U+FFFD, so that one message is always one line.
    static QString format_wsjtx_log_line(const QTime& time, const WsjtxMessage& msg);

    // The queue had to drop `count` messages: "HH:MM:SS.mmm  {count}
    // datagrams dropped: arriving faster than shown", one line of the log.
    void append_dropped_line(std::uint64_t count);

    // Status (type 1): the radio bar.
    void update_radio_status(const WsjtxMessage& msg);
    // Decode (type 2): a new decode becomes a Band Activity row.
    void on_decode(const WsjtxMessage& msg);
    // "Halt Tx" button: the Halt Tx datagram to the WSJT-X instance whose
    // Status the radio bar shows (its address and id; a datagram from
    // another sender does not change it), or the "Not connected" warning
    // when there is none or the send fails.
    void halt_tx_clicked();
    // "Clear" button of the Band Activity tab.
    void clear_band_activity();
    // "Clear log" button of the WSJT-X Log tab.
    void clear_wsjtx_log();

    // The radio bar, its border and its plain labels back to the neutral
    // background. Texts and badges are left as they are.
    void reset_radio_bar_highlight();
    // The receiver stopped: frequency and mode "--", both badges off, the
    // message blank, and the highlight reset.
    void clear_radio_bar();
    // A QSO was logged: the message blank and the highlight reset.
    void clear_radio_message();

    // Lines in the WSJT-X Log view (at most MAX_WSJTX_LOG_LINES).
    int wsjtx_log_count() const { return _wsjtx_log_count; }
    // Rows in the Band Activity table.
    std::size_t band_activity_count() const { return _band_activity_order.size(); }

    // The local wall-clock time a log line carries; tests may replace it.
    std::function<QTime()> local_time_now = [] { return QTime::currentTime(); };

private:
    // The summary part of a log line; a pure function of the message.
    static QString _summarize_wsjtx_msg(const WsjtxMessage& msg);
    // Appends one line, keeps the newest MAX_WSJTX_LOG_LINES, scrolls to the
    // end and updates the count label.
    void _append_log_line(const QString& line);
    MainWindow* w_;
    SendHaltTx send_halt_tx_;
    // The sender of the Status the radio bar shows; none before the first
    // one and after the receiver stopped.
    std::optional<WsjtxPeer> _halt_target;
    int _wsjtx_log_count = 0;
    // Every Band Activity row id in order of insertion, oldest first.
    std::deque<RowId> _band_activity_order;
};

}  // namespace vantrel
