#pragma once
// Typed WSJT-X messages as decoded from one UDP datagram.
//
// Every message has the header (schema, type, client id). Heartbeat, Status,
// Decode, QSOLogged and LoggedADIF carry their own fields; every other type carries the
// header only. Text fields that WSJT-X may send as null are std::optional:
// a null text and a field missing from a short datagram read alike.

#include "core/support/opt_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <cstdint>
#include <optional>
#include <variant>

namespace vantrel {

inline constexpr quint32 MAGIC = 0xADBCCBDAu;
inline constexpr quint32 NULL_UTF8_LEN = 0xFFFFFFFFu;

// The schema number Vantrel writes into every datagram it sends: the one
// WSJT-X 2.x speaks (the number an instance announces in its Heartbeat may
// be higher; WSJT-X answers at the lower of the two).
inline constexpr quint32 SCHEMA = 2;

// WSJT-X's message types, by their numbers on the wire. A datagram may carry
// a number not listed here (a newer WSJT-X); it is kept as it came.
enum class MessageType : quint32 {
    heartbeat = 0,
    status = 1,
    decode = 2,
    clear = 3,
    reply = 4,
    qso_logged = 5,
    close = 6,
    replay = 7,
    halt_tx = 8,
    free_text = 9,
    wspr_decode = 10,
    location = 11,
    logged_adif = 12,
    highlight_callsign = 13,
    switch_configuration = 14,
    configure = 15,
};

struct Heartbeat {
    quint32 max_schema = 0;
    OptText version;
    OptText revision;
};

struct Status {
    quint64 dial_frequency_hz = 0;
    OptText mode;
    OptText dx_call;
    OptText report;
    OptText tx_mode;
    bool tx_enabled = false;
    bool transmitting = false;
    bool decoding = false;
    qint32 rx_df = 0;
    qint32 tx_df = 0;
    OptText my_call;
    OptText my_grid;
    OptText dx_grid;
    // optional group
    std::optional<bool> tx_watchdog;
    OptText sub_mode;
    std::optional<bool> fast_mode;
    std::optional<quint8> special_operation_mode;
    std::optional<quint32> frequency_tolerance;
    std::optional<quint32> tr_period;
    OptText configuration_name;
    OptText tx_message;
};

struct Decode {
    bool is_new = false;
    QTime decode_time;
    qint32 snr = 0;
    double delta_time_s = 0.0;
    quint32 delta_frequency_hz = 0;
    OptText mode;
    OptText message;
    // optional group
    std::optional<bool> low_confidence;
    std::optional<bool> off_air;
};

struct QsoLogged {
    QDateTime datetime_off;  // UTC
    OptText dx_call;
    OptText dx_grid;
    quint64 tx_frequency_hz = 0;
    OptText mode;
    OptText report_sent;
    OptText report_received;
    OptText tx_power;
    OptText comments;
    OptText name;
    // optional group
    std::optional<QDateTime> datetime_on;  // UTC
    OptText operator_call;
    OptText my_call;
    OptText my_grid;
    OptText exchange_sent;
    OptText exchange_received;
    OptText adif_propagation_mode;
    // Not on the wire: the band name the logged-QSO pipeline derives from
    // tx_frequency_hz before it builds the ADIF record.
    OptText band;
};

// LoggedADIF (type 12): the logged QSO as WSJT-X writes it to its ADIF log,
// a header ending in <EOH> and one record. The bytes as sent (WSJT-X sends
// Latin-1 text there); std::nullopt for a null field.
struct LoggedAdif {
    std::optional<QByteArray> adif;
};

// A colour as Qt's data stream writes a QColor: its colour model (0 invalid, 1 RGB)
// and 16-bit channels. WSJT-X clears a highlight given an invalid colour.
struct WsjtxColor {
    quint8 model = 0;
    quint16 alpha = 0xFFFF;
    quint16 red = 0;
    quint16 green = 0;
    quint16 blue = 0;
    quint16 pad = 0;
    static WsjtxColor rgb(quint8 r, quint8 g, quint8 b) {
        return WsjtxColor{1, 0xFFFF, quint16(r * 0x101), quint16(g * 0x101), quint16(b * 0x101), 0};
    }
    static WsjtxColor invalid() { return WsjtxColor{}; }
    bool valid() const { return model != 0; }
    bool operator==(const WsjtxColor&) const = default;
};

// Reply (type 4), sent to WSJT-X: answer the decode with these fields, as
// WSJT-X sent them in its Decode.
struct Reply {
    QTime decode_time;
    qint32 snr = 0;
    double delta_time_s = 0.0;
    quint32 delta_frequency_hz = 0;
    OptText mode;
    OptText message;
    bool low_confidence = false;
    quint8 modifiers = 0;  // keyboard modifiers of the double-click (0: none)
};

// HighlightCallsign (type 13), sent to WSJT-X: colours a call in its Band
// Activity; invalid colours clear the highlight.
struct HighlightCallsign {
    OptText call;
    WsjtxColor background;
    WsjtxColor foreground;
    bool highlight_last = false;  // only the call's latest decode
};

// One WSJT-X instance: its id and the UDP address its datagrams come from
// (IPv4, host byte order). Several may send to one port (a multicast group,
// or two instances with their own ids).
struct WsjtxPeer {
    OptText id;
    quint32 address = 0;
    quint16 port = 0;
    bool operator==(const WsjtxPeer&) const = default;
};

struct WsjtxMessage {
    quint32 schema = 0;
    MessageType type = MessageType::heartbeat;
    OptText id;
    std::variant<std::monostate, Heartbeat, Status, Decode, QsoLogged, Reply, HighlightCallsign, LoggedAdif> body;
    // Not on the wire: where the receiver got it from (port 0: not received
    // from the network).
    quint32 from_address = 0;
    quint16 from_port = 0;

    WsjtxPeer sender() const { return WsjtxPeer{id, from_address, from_port}; }

    const Heartbeat* heartbeat() const { return std::get_if<Heartbeat>(&body); }
    const Status* status() const { return std::get_if<Status>(&body); }
    const Decode* decode() const { return std::get_if<Decode>(&body); }
    const QsoLogged* qso_logged() const { return std::get_if<QsoLogged>(&body); }
    QsoLogged* qso_logged() { return std::get_if<QsoLogged>(&body); }
    const Reply* reply() const { return std::get_if<Reply>(&body); }
    const HighlightCallsign* highlight() const { return std::get_if<HighlightCallsign>(&body); }
    const LoggedAdif* logged_adif() const { return std::get_if<LoggedAdif>(&body); }
};

}  // namespace vantrel
