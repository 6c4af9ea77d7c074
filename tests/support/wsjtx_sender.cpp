/*
 * Builds WSJT-X datagrams and sends them over UDP, so that tests can play the part of WSJT-X. Each
 * encoder starts from a common header and appends the fields in the fixed order of the protocol,
 * leaving off the tail when an optional field is absent. The sample functions supply filled-in
 * messages for the encoders. WsjtxSender passes encoded datagrams to one socket and can also read
 * what comes back.
 */
#include "support/wsjtx_sender.h"

#include <bit>

namespace vantrel::testing {

namespace {

// The primitives that only WSJT-X writes (our Writer has no need for them).
void put_int32(Writer& w, qint32 v) { w.uint32(static_cast<quint32>(v)); }
// A bool takes one whole byte, 0 or 1.
void put_bool(Writer& w, bool v) { w.uint8(v ? 1 : 0); }
// Writes the bit pattern of the double as a 64-bit integer; a plain conversion would turn 0.2 into
// 0.
void put_double(Writer& w, double v) { w.uint64(std::bit_cast<quint64>(v)); }
// Sends milliseconds since midnight, so 18:30:00 becomes 66600000. An invalid time is sent as
// NULL_UTF8_LEN, which no time of day reaches.
void put_qtime(Writer& w, const QTime& t) {
    w.uint32(t.isValid() ? static_cast<quint32>(t.msecsSinceStartOfDay()) : NULL_UTF8_LEN);
}

// Returns the Writer with the header already in it, and the callers append their body to it. The
// schema is written as given and does not change which fields follow.
Writer header(MessageType type, quint32 schema, const OptText& id) {
    Writer w;
    w.uint32(MAGIC).uint32(schema).uint32(quint32(type)).utf8(id);
    return w;
}

}  // namespace

// A datagram with nothing after the header, which encode_message() also uses for types that have
// no encoder here.
QByteArray encode_header(MessageType type, quint32 schema, const OptText& id) {
    return header(type, schema, id).bytes();
}

QByteArray encode_heartbeat(const Heartbeat& h, quint32 schema, const OptText& id) {
    Writer w = header(MessageType::heartbeat, schema, id);
    w.uint32(h.max_schema).utf8(h.version).utf8(h.revision);
    return w.bytes();
}

// The fields carry no names, so a reader knows them by position alone. An absent optional
// therefore ends the datagram, even if later ones are set: with fast_mode empty it stops after
// sub_mode, whatever tr_period holds.
QByteArray encode_status(const Status& s, quint32 schema, const OptText& id) {
    Writer w = header(MessageType::status, schema, id);
    w.uint64(s.dial_frequency_hz).utf8(s.mode).utf8(s.dx_call).utf8(s.report).utf8(s.tx_mode);
    put_bool(w, s.tx_enabled);
    put_bool(w, s.transmitting);
    put_bool(w, s.decoding);
    put_int32(w, s.rx_df);
    put_int32(w, s.tx_df);
    w.utf8(s.my_call).utf8(s.my_grid).utf8(s.dx_grid);
    // Tests whether the field is present, not its value: a watchdog of false is still written and
    // the datagram goes on.
    if (!s.tx_watchdog) return w.bytes();
    put_bool(w, *s.tx_watchdog);
    // Has no presence test of its own, so an absent sub_mode still takes its place between its
    // neighbours and does not end the datagram.
    w.utf8(s.sub_mode);
    if (!s.fast_mode) return w.bytes();
    put_bool(w, *s.fast_mode);
    if (!s.special_operation_mode) return w.bytes();
    w.uint8(*s.special_operation_mode);
    if (!s.frequency_tolerance) return w.bytes();
    w.uint32(*s.frequency_tolerance);
    if (!s.tr_period) return w.bytes();
    w.uint32(*s.tr_period);
    // These two depend on tr_period: without it they are not sent, even when they are set.
    w.utf8(s.configuration_name).utf8(s.tx_message);
    return w.bytes();
}

// Follows the same rule as encode_status(): without low_confidence the datagram ends after the
// message text, and off_air is left out even if it is set.
QByteArray encode_decode(const Decode& d, quint32 schema, const OptText& id) {
    Writer w = header(MessageType::decode, schema, id);
    put_bool(w, d.is_new);
    put_qtime(w, d.decode_time);
    put_int32(w, d.snr);
    put_double(w, d.delta_time_s);
    w.uint32(d.delta_frequency_hz).utf8(d.mode).utf8(d.message);
    if (!d.low_confidence) return w.bytes();
    put_bool(w, *d.low_confidence);
    if (!d.off_air) return w.bytes();
    put_bool(w, *d.off_air);
    return w.bytes();
}

// The end time comes first and the start time only after the name. The start time also decides
// about the rest: without it the operator, own call, own grid, exchange and propagation fields are
// left out.
QByteArray encode_qso_logged(const QsoLogged& q, quint32 schema, const OptText& id) {
    Writer w = header(MessageType::qso_logged, schema, id);
    w.qdatetime(q.datetime_off).utf8(q.dx_call).utf8(q.dx_grid).uint64(q.tx_frequency_hz);
    w.utf8(q.mode).utf8(q.report_sent).utf8(q.report_received).utf8(q.tx_power);
    w.utf8(q.comments).utf8(q.name);
    if (!q.datetime_on) return w.bytes();
    w.qdatetime(*q.datetime_on).utf8(q.operator_call).utf8(q.my_call).utf8(q.my_grid);
    w.utf8(q.exchange_sent).utf8(q.exchange_received).utf8(q.adif_propagation_mode);
    return w.bytes();
}

QByteArray encode_logged_adif(const QByteArray& adif, quint32 schema, const OptText& id) {
    Writer w = header(MessageType::logged_adif, schema, id);
    w.byte_array(adif);
    return w.bytes();
}

// Picks the encoder by the body that the message holds and keeps its schema and id. If none of the
// five bodies is present, the header alone is sent with m.type.
QByteArray encode_message(const WsjtxMessage& m) {
    if (auto* h = m.heartbeat()) return encode_heartbeat(*h, m.schema, m.id);
    if (auto* s = m.status()) return encode_status(*s, m.schema, m.id);
    if (auto* d = m.decode()) return encode_decode(*d, m.schema, m.id);
    if (auto* q = m.qso_logged()) return encode_qso_logged(*q, m.schema, m.id);
    if (auto* a = m.logged_adif()) {
        Writer w = header(MessageType::logged_adif, m.schema, m.id);
        w.byte_array(a->adif);
        return w.bytes();
    }
    return encode_header(m.type, m.schema, m.id);
}

Heartbeat sample_heartbeat() {
    Heartbeat h;
    h.max_schema = 3;
    h.version = QStringLiteral("2.6.1");
    h.revision = QString("");
    return h;
}

// Sets each optional that encode_status() tests, so the encoded sample runs through to tx_message.
// To get a shorter datagram, clear one of them.
Status sample_status() {
    Status s;
    s.dial_frequency_hz = 14'074'000;
    s.mode = QStringLiteral("FT8");
    s.dx_call = QStringLiteral("W1AW");
    s.report = QStringLiteral("-12");
    s.tx_mode = QStringLiteral("FT8");
    s.tx_enabled = true;
    s.transmitting = false;
    s.decoding = true;
    s.rx_df = 1500;
    s.tx_df = 1520;
    s.my_call = QStringLiteral("K1ABC");
    s.my_grid = QStringLiteral("FN42");
    s.dx_grid = QStringLiteral("FN31");
    s.tx_watchdog = false;
    s.sub_mode = std::nullopt;
    s.fast_mode = false;
    s.special_operation_mode = 0;
    // A present field with this value is written like any other number, unlike std::nullopt, which
    // would end the datagram here.
    s.frequency_tolerance = NULL_UTF8_LEN;
    s.tr_period = NULL_UTF8_LEN;
    s.configuration_name = QStringLiteral("Default");
    s.tx_message = QStringLiteral("W1AW K1ABC FN42");
    return s;
}

// Both trailing flags are present with the value false, so the encoded sample has its full length.
Decode sample_decode() {
    Decode d;
    d.is_new = true;
    d.decode_time = QTime(18, 30, 0);
    d.snr = -15;
    d.delta_time_s = 0.2;
    d.delta_frequency_hz = 1234;
    d.mode = QStringLiteral("~");
    d.message = QStringLiteral("CQ DL1ABC JN47");
    d.low_confidence = false;
    d.off_air = false;
    return d;
}

// The contact ends 60.262 s after it starts, so a test can tell the two times apart and notice
// lost milliseconds. With datetime_on set, the encoder writes the fields after it too.
QsoLogged sample_qso_logged() {
    QsoLogged q;
    q.datetime_off = QDateTime(QDate(2026, 12, 15), QTime(1, 54, 10, 262), Qt::UTC);
    q.dx_call = QStringLiteral("W1AW");
    q.dx_grid = QStringLiteral("FN31");
    q.tx_frequency_hz = 14'075'500;
    q.mode = QStringLiteral("FT8");
    q.report_sent = QStringLiteral("-12");
    q.report_received = QStringLiteral("-08");
    q.tx_power = QStringLiteral("100");
    q.comments = QString("");
    // Six characters but seven bytes in UTF-8, so a length counted in characters would show up as
    // an error.
    q.name = QString::fromUtf8("J\xc3\xbcrgen");
    q.datetime_on = QDateTime(QDate(2026, 12, 15), QTime(1, 53, 10, 0), Qt::UTC);
    q.operator_call = QStringLiteral("K1ABC");
    q.my_call = QStringLiteral("K1ABC");
    q.my_grid = QStringLiteral("FN42");
    q.exchange_sent = QString("");
    q.exchange_received = QString("");
    q.adif_propagation_mode = std::nullopt;
    return q;
}

WsjtxSender::WsjtxSender(quint16 target_port, const QString& target_host)
    : _sock(UdpSocket::open()), _target(resolve_ipv4(target_host, target_port)) {
    _sock.bind(UdpEndpoint{0x7F000001, 0});
    // A multicast target needs the loopback interface for sending, and looping switched on so that
    // receivers on this machine get the datagrams.
    if (is_multicast_ipv4(_target.address)) {
        _sock.set_multicast_interface(0x7F000001);
        _sock.set_multicast_loop(true);
    }
}

// The other send functions go through here, and a test can call it directly with bytes that are
// not a valid message.
void WsjtxSender::send(const QByteArray& datagram) { _sock.send_to(datagram, _target); }

// max_schema is the number announced in the body, while schema goes into the header; the two may
// differ.
void WsjtxSender::send_heartbeat(quint32 schema, quint32 max_schema, const QString& version) {
    Heartbeat h;
    h.max_schema = max_schema;
    h.version = version;
    h.revision = QString("");
    send(encode_heartbeat(h, schema));
}

void WsjtxSender::send_status(const Status& s, quint32 schema) { send(encode_status(s, schema)); }

void WsjtxSender::send_decode(const Decode& d, quint32 schema) { send(encode_decode(d, schema)); }

void WsjtxSender::send_qso_logged(const QsoLogged& q, quint32 schema) {
    send(encode_qso_logged(q, schema));
}

std::optional<QByteArray> WsjtxSender::receive(int timeout_ms) {
    // A timeout of 0 or less becomes 1 ms, so such a value never reaches the socket.
    _sock.set_receive_timeout(timeout_ms > 0 ? timeout_ms : 1);
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so a datagram is not cut off.
    QByteArray buf(65536, '\0');
    UdpEndpoint from;
    const std::optional<qsizetype> n = _sock.receive_from(buf.data(), buf.size(), from);
    // std::nullopt means that nothing was received; an empty datagram gives an empty array
    // instead.
    if (!n) return std::nullopt;
    buf.truncate(*n);
    return buf;
}

}  // namespace vantrel::testing
