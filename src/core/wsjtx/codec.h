#pragma once
// WSJT-X UDP message codec.
//
// Every datagram holds one message encoded with Qt's QDataStream rules,
// big-endian. parse_datagram turns a received datagram into a WsjtxMessage;
// build_heartbeat, build_halt_tx, build_reply and build_highlight_callsign
// produce the four datagrams Vantrel sends.
// The codec keeps no state and may be called from any thread.

#include "core/wsjtx/messages.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <array>
#include <cstdint>
#include <exception>
#include <stdexcept>

namespace vantrel {

// Julian day number of 1970-01-01.
inline constexpr qint64 JD_UNIX_EPOCH = 2440588;
// Julian days of 0001-01-01 and 9999-12-31, the representable date range.
inline constexpr qint64 JD_MIN = 1721426;
inline constexpr qint64 JD_MAX = 5373484;

// The codec's error kind: a datagram that cannot be decoded.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    static constexpr const char* KIND = "ProtocolError";
};

// A date-time that lies in range as written but whose offset (or local zone)
// carries it out of range in UTC. Deliberately not a ProtocolError: it fails
// the whole datagram even inside an optional group.
class DateTimeRangeError : public std::range_error {
public:
    using std::range_error::range_error;
    static constexpr const char* KIND = "DateTimeRangeError";
};

// Display names of the sixteen message types, indexed by type number.
inline constexpr std::array<const char*, 16> TYPE_NAMES = {
    "Heartbeat", "Status", "Decode", "Clear", "Reply", "QSOLogged", "Close", "Replay",
    "HaltTx", "FreeText", "WSPRDecode", "Location", "LoggedADIF", "HighlightCallsign",
    "SwitchConfiguration", "Configure"};

// The TYPE_NAMES entry of a type, or a null QString for a number without one.
QString type_name(MessageType type);

// Reads the wire primitives from a byte string, advancing a position. Every
// read that finds too few bytes left throws ProtocolError("Datagram too
// short / unexpected end of data") and consumes nothing. The Reader does not
// own the bytes: they must outlive it.
class Reader {
public:
    explicit Reader(QByteArrayView data) : _data(data) {}
    explicit Reader(const QByteArray& data) : _data(data) {}
    Reader(QByteArray&&) = delete;  // would read a destroyed temporary

    quint8 uint8();
    quint32 uint32();
    qint32 int32();
    quint64 uint64();
    qint64 int64();
    bool boolean();
    double float64();  // IEEE 754 double precision
    // Null text (length 0xFFFFFFFF) reads as std::nullopt; malformed UTF-8
    // becomes U+FFFD.
    OptText utf8();
    // The same field's bytes as sent, not decoded (LoggedADIF's text).
    std::optional<QByteArray> byte_array();
    // Milliseconds since midnight, modulo one day (0xFFFFFFFF reads 17:02:47.295).
    QTime qtime();
    // A date-time, returned in UTC (see codec.cpp for the time specs).
    QDateTime qdatetime();

    qsizetype pos() const { return _pos; }
    qsizetype remaining() const { return _data.size() - _pos; }

private:
    const char* _take(qsizetype n);
    // A length-prefixed field (QByteArray / UTF-8 string layout): its bytes,
    // nullopt for the null marker.
    std::optional<QByteArrayView> _bytes();

    QByteArrayView _data;
    qsizetype _pos = 0;
};

// Appends wire primitives to a growing byte buffer. The caller passes values
// that fit their width.
class Writer {
public:
    Writer& uint8(quint8 v);
    Writer& uint32(quint32 v);
    Writer& uint64(quint64 v);
    Writer& int64(qint64 v);
    Writer& int32(qint32 v);
    Writer& boolean(bool v);
    Writer& float64(double v);
    // Milliseconds since midnight.
    Writer& qtime(const QTime& t);
    // As Qt's data stream writes a QColor.
    Writer& color(const WsjtxColor& c);
    // std::nullopt writes the null length 0xFFFFFFFF; any QString (also an
    // empty or null one) writes its UTF-8 length and bytes.
    Writer& utf8(const OptText& text);
    // Bytes as they are, with their length (null: 0xFFFFFFFF).
    Writer& byte_array(const std::optional<QByteArray>& bytes);
    // Converted to UTC; written as Julian day, whole milliseconds since UTC
    // midnight and time spec 1.
    Writer& qdatetime(const QDateTime& dt);

    const QByteArray& bytes() const { return _buf; }

private:
    QByteArray _buf;
};

// Decodes one datagram. Throws ProtocolError or DateTimeRangeError.
WsjtxMessage parse_datagram(QByteArrayView datagram);
inline WsjtxMessage parse_datagram(const QByteArray& datagram) {
    return parse_datagram(QByteArrayView(datagram));
}

QByteArray build_heartbeat(const QString& client_id, quint32 schema = SCHEMA, quint32 max_schema = SCHEMA,
                           const QString& version = QStringLiteral("1.0"),
                           const QString& revision = QString());

QByteArray build_halt_tx(const QString& client_id, quint32 schema = SCHEMA, bool auto_tx_only = false);

// Reply (type 4) to a decode, with that decode's own fields.
QByteArray build_reply(const QString& client_id, quint32 schema, const Decode& decode, quint8 modifiers = 0);

// HighlightCallsign (type 13); invalid colours clear the call's highlight.
QByteArray build_highlight_callsign(const QString& client_id, quint32 schema, const QString& call,
                                    const WsjtxColor& background, const WsjtxColor& foreground,
                                    bool highlight_last = false);

}  // namespace vantrel
