#pragma once
// Mirrors WSJT-X's live state: the radio bar (frequency, mode, TX and
// Decoding badges, the message being sent), the Band Activity table, the
// WSJT-X Log view and the Halt Tx button.

#include "core/wsjtx/messages.h"

#include <QObject>

namespace vantrel {

class VantrelApp;

class RadioMonitor : public QObject {
    Q_OBJECT
public:
    explicit RadioMonitor(VantrelApp& app);

    // One line in the WSJT-X Log view for every message, of every type.
    void _append_wsjtx_log(const WsjtxMessage& msg);
    // Status (type 1): the radio bar.
    void _update_radio_status(const WsjtxMessage& msg);
    // Decode (type 2): the Band Activity table.
    void _on_decode(const WsjtxMessage& msg);
    // "Halt Tx" button.
    void _halt_tx_clicked();
    // "Clear" button of the Band Activity tab.
    void _clear_band_activity();
    // "Clear log" button of the WSJT-X Log tab.
    void _clear_wsjtx_log();
    // The radio bar and its plain labels back to the neutral background.
    void _reset_radio_bar_highlight();

    VantrelApp& app;
};

}  // namespace vantrel
