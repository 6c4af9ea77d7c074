/*
 * Decodes WSJT-X datagrams and builds the ones sent back. parse_datagram checks the magic number,
 * reads schema, type and id, then hands the same Reader to the function for that type, which takes
 * the fields in wire order. The position inside the Reader is the only state they share, so
 * leaving out or swapping a read shifts what follows. A ProtocolError rejects the datagram unless
 * it arises in an optional group of Status, Decode or QSOLogged, where it just ends the body. The
 * build functions write the same header through a Writer, then their own fields.
 */
#include "core/wsjtx/codec.h"

#include <QtEndian>
#include <bit>
#include <cstring>
#include <cstdlib>
#include <string>

namespace vantrel {

namespace {

constexpr qint64 MS_PER_DAY = 86'400'000;
// First and last representable millisecond, counted from 1970-01-01 UTC.
constexpr qint64 MIN_EPOCH_MS = (JD_MIN - JD_UNIX_EPOCH) * MS_PER_DAY;
// The +1 and -1 take in the whole last day: 2932897 days of 86400000 ms, less 1, is
// 253402300799999, or 9999-12-31 23:59:59.999.
constexpr qint64 MAX_EPOCH_MS = (JD_MAX - JD_UNIX_EPOCH + 1) * MS_PER_DAY - 1;

constexpr const char* TOO_SHORT = "Datagram too short / unexpected end of data";

[[noreturn]] void invalid_datetime(qint64 jd, quint32 msecs, const char* reason) {
    throw ProtocolError(QStringLiteral("Invalid QDateTime (jd=%1, msecs=%2): %3")
                            .arg(jd)
                            .arg(msecs)
                            .arg(QLatin1String(reason))
                            .toStdString());
}

// Local wall-clock milliseconds (counted as if they were UTC) to UTC.
qint64 local_wall_to_utc(qint64 wall_ms) {
    // UTC serves here only to split the count into a date and a time without any shift; the next
    // line reads the same two as local time.
    const QDateTime wall = QDateTime::fromMSecsSinceEpoch(wall_ms, Qt::UTC);
    const QDateTime local(wall.date(), wall.time(), Qt::LocalTime);
    if (local.isValid()) return local.toMSecsSinceEpoch();
    // A wall-clock time that the local zone skips (the hour a daylight-saving
    // change jumps over): take the offset in force just before it.
    const qint64 guess = wall_ms - QDateTime::fromMSecsSinceEpoch(wall_ms, Qt::UTC)
                                           .toLocalTime()
                                           .offsetFromUtc() * qint64{1000};
    // The guess may already use the offset after the change, so the look-up goes three hours
    // further back. Where clocks jump from 02:00 to 03:00 (+1 to +2), wall time 02:30 gives the
    // guess 00:30 UTC; at 21:30 UTC the offset is still +1, so the answer is 01:30 UTC, which is
    // 03:30 on the new clock.
    const qint64 before =
        QDateTime::fromMSecsSinceEpoch(guess - 3 * 3'600'000, Qt::UTC).toLocalTime().offsetFromUtc();
    return wall_ms - before * qint64{1000};
}

}  // namespace

QString type_name(MessageType type) {
    const auto n = std::size_t(type);
    // parse_datagram casts whatever number the wire holds, so a type may lie beyond the table.
    if (n < TYPE_NAMES.size()) return QString::fromLatin1(TYPE_NAMES[n]);
    return QString();
}

// ---- Reader ----------------------------------------------------------------

const char* Reader::_take(qsizetype n) {
    // Comparing with what remains, rather than adding n to the position, cannot overflow. The
    // position moves only after this check, so a failed read consumes nothing. The pointer
    // returned leads into the caller's bytes.
    if (n < 0 || remaining() < n) throw ProtocolError(TOO_SHORT);
    const char* p = _data.data() + _pos;
    _pos += n;
    return p;
}

quint8 Reader::uint8() { return static_cast<quint8>(*_take(1)); }

quint32 Reader::uint32() { return qFromBigEndian<quint32>(_take(4)); }

qint32 Reader::int32() { return qFromBigEndian<qint32>(_take(4)); }

quint64 Reader::uint64() { return qFromBigEndian<quint64>(_take(8)); }

qint64 Reader::int64() { return qFromBigEndian<qint64>(_take(8)); }

bool Reader::boolean() { return uint8() != 0; }

double Reader::float64() { return std::bit_cast<double>(uint64()); }

std::optional<QByteArrayView> Reader::_bytes() {
    if (remaining() < 4) throw ProtocolError(TOO_SHORT);
    // The length is only peeked at: if the text turns out to be cut short, the position still
    // stands on the prefix. A length of 10 with 7 bytes behind it throws and consumes nothing.
    const quint32 len = qFromBigEndian<quint32>(_data.data() + _pos);
    if (len == NULL_UTF8_LEN) {
        _pos += 4;
        return std::nullopt;
    }
    // The null marker has to be dealt with before this test, which would take it for a huge
    // length. The comparison is made in 64 bits so that a large length cannot turn negative.
    if (qint64{len} > remaining() - 4) throw ProtocolError(TOO_SHORT);
    _pos += 4;
    return QByteArrayView(_take(static_cast<qsizetype>(len)), static_cast<qsizetype>(len));
}

OptText Reader::utf8() {
    const std::optional<QByteArrayView> b = _bytes();
    if (!b) return std::nullopt;
    return QString::fromUtf8(*b);
}

std::optional<QByteArray> Reader::byte_array() {
    const std::optional<QByteArrayView> b = _bytes();
    if (!b) return std::nullopt;
    // Copies the bytes, so the result may outlive the datagram that the view points into.
    return b->toByteArray();
}

QTime Reader::qtime() {
    const quint32 ms = uint32();
    // The remainder is below 86400000 and therefore fits an int.
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms % MS_PER_DAY));
}

// Time spec 1 is UTC. Time spec 2 carries an offset from UTC in seconds that
// is subtracted. Time spec 0 is Qt's local time: the sender's wall clock with
// no offset on the wire. WSJT-X runs beside us (or at least in our
// operator's zone), so it is read in this computer's zone and converted to
// UTC; reading it as UTC would shift a logged QSO by the zone offset. Other
// unknown time spec values are taken as UTC. Time spec 3 (a named zone) is refused.
QDateTime Reader::qdatetime() {
    // 13 bytes are the fixed part: 8 for the day, 4 for the milliseconds, 1 for the time spec.
    // Whether 4 more follow is known only once the spec is read, hence the saved start position.
    if (remaining() < 13) throw ProtocolError(TOO_SHORT);
    const qsizetype start = _pos;
    const qint64 jd = int64();
    const quint32 msecs = uint32();
    const quint8 time_spec = uint8();
    qint32 offset = 0;
    if (time_spec == 2) {
        if (remaining() < 4) {
            _pos = start;  // a short read takes nothing
            throw ProtocolError(TOO_SHORT);
        }
        offset = int32();
    } else if (time_spec == 3) {
        // As a ProtocolError this rejects the datagram when it comes from datetime_off, but only
        // ends the optional group when it comes from datetime_on.
        throw ProtocolError("QTimeZone in QDateTime is not supported");
    }
    // Must come before the multiplication below, which an arbitrary 64-bit day number could
    // overflow.
    if (jd < JD_MIN || jd > JD_MAX)
        invalid_datetime(jd, msecs, "date outside 0001-01-01 to 9999-12-31");
    // Day 2440589 with 3600000 ms gives 86400000 + 3600000 = 90000000, or 1970-01-02 01:00. With
    // time spec 2 and an offset of 3600 s, the UTC value becomes 86400000, midnight.
    const qint64 wall = (jd - JD_UNIX_EPOCH) * MS_PER_DAY + qint64{msecs};
    // The milliseconds are not held to one day: 32 bits reach almost 50 days, so a valid date near
    // the end can still run past it.
    if (wall > MAX_EPOCH_MS) invalid_datetime(jd, msecs, "date-time beyond 9999-12-31 23:59:59.999");

    qint64 utc = wall;
    if (time_spec == 2) {
        utc = wall - qint64{offset} * 1000;
    } else if (time_spec == 0) {
        utc = local_wall_to_utc(wall);
    }
    // Midnight on 0001-01-01 with an offset of +3600 s, for example, falls at 23:00 UTC on the day
    // before and is refused here.
    if (utc < MIN_EPOCH_MS || utc > MAX_EPOCH_MS) {
        throw DateTimeRangeError(
            QStringLiteral("QDateTime (jd=%1, msecs=%2) in UTC lies outside 0001-01-01 to 9999-12-31")
                .arg(jd)
                .arg(msecs)
                .toStdString());
    }
    return QDateTime::fromMSecsSinceEpoch(utc, Qt::UTC);
}

// ---- Writer ----------------------------------------------------------------

Writer& Writer::uint8(quint8 v) {
    _buf.append(static_cast<char>(v));
    return *this;
}

Writer& Writer::uint32(quint32 v) {
    char b[4];
    qToBigEndian(v, b);
    _buf.append(b, 4);
    return *this;
}

Writer& Writer::uint64(quint64 v) {
    char b[8];
    qToBigEndian(v, b);
    _buf.append(b, 8);
    return *this;
}

// The cast keeps the two's complement bits, so Reader::int64 gets the same negative number back;
// int32 works alike.
Writer& Writer::int64(qint64 v) { return uint64(static_cast<quint64>(v)); }

Writer& Writer::int32(qint32 v) { return uint32(static_cast<quint32>(v)); }

Writer& Writer::boolean(bool v) { return uint8(v ? 1 : 0); }

Writer& Writer::float64(double v) {
    quint64 bits = 0;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof bits);
    return uint64(bits);
}

Writer& Writer::qtime(const QTime& t) {
    // An invalid time goes out as 0xFFFFFFFF, the number Qt's own stream writes for a null QTime.
    return uint32(t.isValid() ? static_cast<quint32>(t.msecsSinceStartOfDay()) : 0xFFFFFFFFu);
}

Writer& Writer::color(const WsjtxColor& c) {
    uint8(c.model);
    // Alpha precedes red, and each channel goes high byte first: 0x1234 is sent as 0x12, 0x34.
    // With the model byte that makes 11 bytes, the layout read_color expects.
    _buf.append(char(c.alpha >> 8)).append(char(c.alpha & 0xFF));
    for (quint16 v : {c.red, c.green, c.blue, c.pad}) _buf.append(char(v >> 8)).append(char(v & 0xFF));
    return *this;
}

Writer& Writer::utf8(const OptText& text) {
    if (!text) return uint32(NULL_UTF8_LEN);
    const QByteArray b = text->toUtf8();
    // The length counts UTF-8 bytes, not characters, so it can be taken only after the conversion.
    uint32(static_cast<quint32>(b.size()));
    _buf.append(b);
    return *this;
}

Writer& Writer::byte_array(const std::optional<QByteArray>& bytes) {
    if (!bytes) return uint32(NULL_UTF8_LEN);
    uint32(static_cast<quint32>(bytes->size()));
    _buf.append(*bytes);
    return *this;
}

Writer& Writer::qdatetime(const QDateTime& dt) {
    // Converting first matters for the date too: 00:30 on 2 January at +1 is written as 23:30 on 1
    // January.
    const QDateTime utc = dt.toUTC();
    int64(utc.date().toJulianDay());
    uint32(static_cast<quint32>(utc.time().msecsSinceStartOfDay()));
    return uint8(1);
}

// ---- Messages ----------------------------------------------------------------

namespace {

Heartbeat read_heartbeat(Reader& r) {
    Heartbeat h;
    h.max_schema = r.uint32();
    h.version = r.utf8();
    h.revision = r.utf8();
    return h;
}

Status read_status(Reader& r) {
    Status s;
    s.dial_frequency_hz = r.uint64();
    s.mode = r.utf8();
    s.dx_call = r.utf8();
    s.report = r.utf8();
    s.tx_mode = r.utf8();
    s.tx_enabled = r.boolean();
    s.transmitting = r.boolean();
    s.decoding = r.boolean();
    s.rx_df = r.int32();
    s.tx_df = r.int32();
    s.my_call = r.utf8();
    s.my_grid = r.utf8();
    s.dx_grid = r.utf8();
    // Optional group: a short datagram ends it quietly.
    try {
        // Each field is stored as soon as it is read. If the datagram ends after sub_mode,
        // tx_watchdog and sub_mode keep their values and the later fields stay as Status
        // initialises them.
        s.tx_watchdog = r.boolean();
        s.sub_mode = r.utf8();
        s.fast_mode = r.boolean();
        s.special_operation_mode = r.uint8();
        s.frequency_tolerance = r.uint32();
        s.tr_period = r.uint32();
        s.configuration_name = r.utf8();
        s.tx_message = r.utf8();
    } catch (const ProtocolError&) {
    }
    return s;
}

Decode read_decode(Reader& r) {
    Decode d;
    d.is_new = r.boolean();
    d.decode_time = r.qtime();
    d.snr = r.int32();
    d.delta_time_s = r.float64();
    d.delta_frequency_hz = r.uint32();
    d.mode = r.utf8();
    d.message = r.utf8();
    try {
        // May stay unset when the datagram ends early; build_reply then sends false.
        d.low_confidence = r.boolean();
        d.off_air = r.boolean();
    } catch (const ProtocolError&) {
    }
    return d;
}

QsoLogged read_qso_logged(Reader& r) {
    QsoLogged q;
    q.datetime_off = r.qdatetime();
    q.dx_call = r.utf8();
    q.dx_grid = r.utf8();
    q.tx_frequency_hz = r.uint64();
    q.mode = r.utf8();
    q.report_sent = r.utf8();
    q.report_received = r.utf8();
    q.tx_power = r.utf8();
    q.comments = r.utf8();
    q.name = r.utf8();
    // Optional group. Only a ProtocolError ends it; a range error from an
    // offset of time spec 2 rejects the whole datagram.
    try {
        q.datetime_on = r.qdatetime();
        q.operator_call = r.utf8();
        q.my_call = r.utf8();
        q.my_grid = r.utf8();
        q.exchange_sent = r.utf8();
        q.exchange_received = r.utf8();
        q.adif_propagation_mode = r.utf8();
    } catch (const ProtocolError&) {
    }
    return q;
}

quint16 read_u16(Reader& r) {
    // The high byte is read in a statement of its own because C++ does not fix the order in which
    // the operands of | are evaluated. 0x12 then 0x34 gives 0x1234.
    const quint16 hi = r.uint8();
    return quint16((hi << 8) | r.uint8());
}

WsjtxColor read_color(Reader& r) {
    WsjtxColor c;
    c.model = r.uint8();
    c.alpha = read_u16(r);
    c.red = read_u16(r);
    c.green = read_u16(r);
    c.blue = read_u16(r);
    c.pad = read_u16(r);
    return c;
}

// Has no optional group: unlike a Decode, a Reply without its low_confidence byte is rejected.
Reply read_reply(Reader& r) {
    Reply p;
    p.decode_time = r.qtime();
    p.snr = r.int32();
    p.delta_time_s = r.float64();
    p.delta_frequency_hz = r.uint32();
    p.mode = r.utf8();
    p.message = r.utf8();
    p.low_confidence = r.boolean();
    p.modifiers = r.uint8();
    return p;
}

HighlightCallsign read_highlight(Reader& r) {
    HighlightCallsign h;
    h.call = r.utf8();
    h.background = read_color(r);
    h.foreground = read_color(r);
    h.highlight_last = r.boolean();
    return h;
}

}  // namespace

WsjtxMessage parse_datagram(QByteArrayView datagram) {
    Reader r(datagram);
    if (r.uint32() != MAGIC) throw ProtocolError("Not a WSJT-X packet (magic number mismatch)");
    WsjtxMessage m;
    m.schema = r.uint32();
    // The number is not checked here; one without a case below leaves the body unset. Bytes left
    // over after the fields read are ignored, so a longer datagram still parses.
    m.type = MessageType(r.uint32());
    m.id = r.utf8();
    switch (m.type) {
    case MessageType::heartbeat: m.body = read_heartbeat(r); break;
    case MessageType::status: m.body = read_status(r); break;
    case MessageType::decode: m.body = read_decode(r); break;
    case MessageType::qso_logged: m.body = read_qso_logged(r); break;
    case MessageType::reply: m.body = read_reply(r); break;
    case MessageType::highlight_callsign: m.body = read_highlight(r); break;
    case MessageType::logged_adif: m.body = LoggedAdif{r.byte_array()}; break;
    default: break;  // header only; the rest is not read
    }
    return m;
}

QByteArray build_heartbeat(const QString& client_id, quint32 schema, quint32 max_schema,
                           const QString& version, const QString& revision) {
    Writer w;
    // The header order must match what parse_datagram reads. A null QString, such as the default
    // revision, goes out with length 0 and not as the null marker.
    w.uint32(MAGIC).uint32(schema).uint32(quint32(MessageType::heartbeat)).utf8(client_id);
    w.uint32(max_schema).utf8(version).utf8(revision);
    return w.bytes();
}

QByteArray build_halt_tx(const QString& client_id, quint32 schema, bool auto_tx_only) {
    Writer w;
    w.uint32(MAGIC).uint32(schema).uint32(quint32(MessageType::halt_tx)).utf8(client_id);
    w.uint8(auto_tx_only ? 1 : 0);
    return w.bytes();
}

QByteArray build_reply(const QString& client_id, quint32 schema, const Decode& decode, quint8 modifiers) {
    Writer w;
    w.uint32(MAGIC).uint32(schema).uint32(quint32(MessageType::reply)).utf8(client_id);
    // The order is that of read_reply, which differs from a Decode: is_new and off_air are left
    // out, and the modifiers byte comes last.
    w.qtime(decode.decode_time).int32(decode.snr).float64(decode.delta_time_s).uint32(decode.delta_frequency_hz);
    w.utf8(decode.mode).utf8(decode.message).boolean(decode.low_confidence.value_or(false)).uint8(modifiers);
    return w.bytes();
}

QByteArray build_highlight_callsign(const QString& client_id, quint32 schema, const QString& call,
                                    const WsjtxColor& background, const WsjtxColor& foreground,
                                    bool highlight_last) {
    Writer w;
    w.uint32(MAGIC).uint32(schema).uint32(quint32(MessageType::highlight_callsign)).utf8(client_id);
    // Background comes before foreground, as in read_highlight; both have the same type, so the
    // compiler would not notice a swap.
    w.utf8(call).color(background).color(foreground).boolean(highlight_last);
    return w.bytes();
}

}  // namespace vantrel
