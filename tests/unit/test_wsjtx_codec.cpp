// The WSJT-X codec against hand-built datagrams, the two datagrams we send
// byte for byte, and real datagrams captured from WSJT-X 2.6.1.

#include "core/support/error_kind.h"
#include "core/wsjtx/codec.h"
#include "support/wsjtx_sender.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstdlib>
#include <ctime>
#include <functional>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Checks the datagram codec in both directions. Small helpers put together raw bytes, the sender
// support code encodes sample messages, and recorded files supply real traffic; the tests pass
// these through parse_datagram and compare the typed body, the exact error text or the re-encoded
// bytes. Body accessors such as status() and decode() return pointers into the parsed message, so
// the message has to outlive them. Absent, null and empty texts are told apart throughout. The
// tests on local time change the TZ variable of the whole process and put it back afterwards.
QByteArray hex(const char* h) { return QByteArray::fromHex(QByteArray(h).replace(' ', "")); }

// The directory is compiled in through VANTREL_SOURCE_DIR, so the tests do not depend on the
// working directory. A file that cannot be opened records a failure but does not stop the test:
// readAll then gives an empty array, and parse_datagram throws on that as too short.
QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(VANTREL_SOURCE_DIR "/tests/fixtures/wsjtx-real/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "missing fixture " << name;
    return f.readAll();
}

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Returns the text of the ProtocolError, or a marker that equals no expected message when the
// datagram decodes after all. An exception of another kind is not caught here and fails the
// calling test.
std::string error_of(const QByteArray& datagram) {
    try {
        parse_datagram(datagram);
    } catch (const ProtocolError& e) {
        return e.what();
    }
    return "(no ProtocolError)";
}

// A qdatetime field on its own.
QByteArray qdt_bytes(qint64 jd, quint32 ms, quint8 time_spec, std::optional<qint32> offset = {}) {
    // Eight bytes of Julian day, four of milliseconds and one of time spec make 13 bytes; an
    // offset adds four. Nothing ties the offset to the time spec, so a caller can build a field
    // with spec 2 whose offset is missing.
    Writer w;
    w.int64(jd).uint32(ms).uint8(time_spec);
    // The cast keeps the two's complement bit pattern: -1800 goes out as FFFFF8F8.
    if (offset) w.uint32(static_cast<quint32>(*offset));
    return w.bytes();
}

// A QSOLogged datagram whose two date-times are given as raw bytes.
QByteArray qso_with_datetimes(const QByteArray& off, const QByteArray& on) {
    // Fields must follow the wire order. datetime_off is required, and datetime_on opens the
    // optional group, so the same bad bytes fail the whole datagram in the first place but only
    // end the group in the second. Raw bytes are taken because Writer::qdatetime writes time spec
    // 1, which could not express the other specs or out-of-range days.
    QByteArray d = encode_header(MessageType::qso_logged);
    d += off;
    Writer w;
    w.utf8(QStringLiteral("W1AW")).utf8(QStringLiteral("FN31")).uint64(14'075'500);
    w.utf8(QStringLiteral("FT8")).utf8(QStringLiteral("-12")).utf8(QStringLiteral("-08"));
    // Transmit power, comments and name: "100", then an empty text, then a null one, so both kinds
    // of missing text pass through the required part.
    w.utf8(QStringLiteral("100")).utf8(QString("")).utf8(std::nullopt);
    d += w.bytes();
    d += on;
    Writer rest;
    rest.utf8(QStringLiteral("K1ABC")).utf8(QStringLiteral("K1ABC")).utf8(QStringLiteral("FN42"));
    rest.utf8(QString("")).utf8(QString("")).utf8(std::nullopt);
    return d + rest.bytes();
}

}  // namespace

// ---- The two datagrams we send ---------------------------------------------

TEST(WsjtxBuild, HeartbeatAndHaltTxMatchTheProtocolBytes) {
    struct Case {
        const char* what;
        QByteArray built;
        const char* expected;
    } cases[] = {
        {"heartbeat, defaults", build_heartbeat(QStringLiteral("Vantrel")),
         "ADBCCBDA 00000002 00000000 00000007 56616E7472656C 00000002 00000003 312E30 00000000"},
        {"heartbeat, schema 3 keeps max schema 2", build_heartbeat(QStringLiteral("Vantrel"), 3),
         "ADBCCBDA 00000003 00000000 00000007 56616E7472656C 00000002 00000003 312E30 00000000"},
        {"halt tx, defaults", build_halt_tx(QStringLiteral("Vantrel")),
         "ADBCCBDA 00000002 00000008 00000007 56616E7472656C 00"},
        {"halt tx, auto-tx only", build_halt_tx(QStringLiteral("Vantrel"), 2, true),
         "ADBCCBDA 00000002 00000008 00000007 56616E7472656C 01"},
    };
    for (const auto& c : cases) {
        // The expected text is decoded and encoded again, so its grouping and letter case do not
        // matter, and a mismatch prints as readable hex instead of raw bytes.
        EXPECT_EQ(c.built.toHex(' ').toStdString(), hex(c.expected).toHex(' ').toStdString()) << c.what;
    }
    // 38 bytes: 12 for magic, schema and type, 4+7 for the id, 4 for the max schema, 4+3 for "1.0"
    // and 4 for the length of the empty revision. Halt Tx is the same 12 and 11 plus one flag
    // byte, 24.
    EXPECT_EQ(build_heartbeat(QStringLiteral("Vantrel")).size(), 38);
    EXPECT_EQ(build_halt_tx(QStringLiteral("Vantrel")).size(), 24);
}

TEST(WsjtxBuild, WriterPrimitives) {
    Writer w;
    // A null text is the length FFFFFFFF with nothing after it, an empty one the length 0. The
    // length counts UTF-8 bytes, not characters: the single u-umlaut gives 2.
    w.utf8(std::nullopt).utf8(QString("")).utf8(QString::fromUtf8("\xc3\xbc"));
    EXPECT_EQ(w.bytes(), hex("FFFFFFFF 00000000 00000002 C3BC"));

    // A date-time with an offset is written as UTC, time spec 1, whole milliseconds.
    Writer t;
    // 01:00:00.005 at one hour east of UTC is 00:00:00.005 UTC, so the day stays 2440588 and the
    // milliseconds come out as 5. Writing the wall time unconverted would give 3600005.
    const QDateTime plus_one = QDateTime(QDate(1970, 1, 1), QTime(1, 0, 0, 5), Qt::OffsetFromUTC, 3600)
                                   .addMSecs(0);
    t.qdatetime(plus_one);
    EXPECT_EQ(t.bytes(), qdt_bytes(2440588, 5, 1));
}

TEST(WsjtxBuild, TypeNames) {
    EXPECT_EQ(type_name(MessageType::heartbeat), "Heartbeat");
    EXPECT_EQ(type_name(MessageType::qso_logged), "QSOLogged");
    EXPECT_EQ(type_name(MessageType::switch_configuration), "SwitchConfiguration");
    EXPECT_EQ(type_name(MessageType::configure), "Configure");
    // A number without a name gives a null string rather than an empty one. The parser still
    // accepts such a type, as HeaderOnlyTypesAndHeaderValues shows.
    EXPECT_TRUE(type_name(MessageType(16)).isNull());
}

// ---- Header and whole-datagram failures -------------------------------------

TEST(WsjtxParse, DatagramsThatFail) {
    // The messages are compared in full, so a change of wording in the codec has to be repeated
    // here.
    const std::string SHORT = "Datagram too short / unexpected end of data";
    const std::string MAGIC_ = "Not a WSJT-X packet (magic number mismatch)";
    const QByteArray status_full = encode_status(sample_status());
    const QByteArray decode_full = encode_decode(sample_decode());
    const QByteArray hb_full = encode_heartbeat(sample_heartbeat());
    // The rows follow the order in which the parser meets the bytes: magic, rest of the header,
    // then the required fields. Four zero bytes give the magic error and not the short one, which
    // pins that the magic is compared before the schema is read.
    struct Case {
        const char* what;
        QByteArray datagram;
        std::string message;
    } cases[] = {
        {"empty", QByteArray(), SHORT},
        {"1 byte", hex("AD"), SHORT},
        {"3 bytes", hex("ADBCCB"), SHORT},
        {"wrong magic", hex("DABCCBAD 00000002 00000000 00000000"), MAGIC_},
        {"wrong magic, too short for the rest", hex("00000000"), MAGIC_},
        {"text instead of magic", QByteArray("hello world, not wsjt-x"), MAGIC_},
        {"12 bytes: id length missing", hex("ADBCCBDA 00000002 00000003"), SHORT},
        {"id longer than the datagram", hex("ADBCCBDA 00000002 00000003 00000005 4142"), SHORT},
        {"heartbeat without revision", hb_full.left(hb_full.size() - 4), SHORT},
        {"status cut in dx_grid", status_full.left(encode_status([] {
                                                        Status s = sample_status();
                                                        // tx_watchdog is the first optional field, and the
                                                        // encoder stops there when it is unset. The size of
                                                        // this shorter encoding therefore marks the end of
                                                        // dx_grid, and cutting one byte less lands inside
                                                        // that required text.
                                                        s.tx_watchdog.reset();
                                                        return s;
                                                    }())
                                                        .size() -
                                                    1),
         SHORT},
        {"decode cut in message",
         decode_full.left(encode_decode([] {
                              Decode d = sample_decode();
                              // Same method for a decode: low_confidence is its first optional
                              // field, so the size without it ends at the message, and the cut
                              // takes away the last two bytes of that text.
                              d.low_confidence.reset();
                              return d;
                          }())
                              .size() -
                          2),
         SHORT},
        {"qsologged datetime_off time spec 3",
         qso_with_datetimes(qdt_bytes(2461390, 0, 3), qdt_bytes(2461390, 0, 1)),
         "QTimeZone in QDateTime is not supported"},
        {"qsologged datetime_off before 0001-01-01",
         qso_with_datetimes(qdt_bytes(1721425, 0, 1), qdt_bytes(2461390, 0, 1)),
         "Invalid QDateTime (jd=1721425, msecs=0): date outside 0001-01-01 to 9999-12-31"},
        {"qsologged datetime_off after 9999-12-31",
         qso_with_datetimes(qdt_bytes(5373485, 7, 1), qdt_bytes(2461390, 0, 1)),
         "Invalid QDateTime (jd=5373485, msecs=7): date outside 0001-01-01 to 9999-12-31"},
        {"qsologged datetime_off negative day",
         qso_with_datetimes(qdt_bytes(-1, 0, 1), qdt_bytes(2461390, 0, 1)),
         "Invalid QDateTime (jd=-1, msecs=0): date outside 0001-01-01 to 9999-12-31"},
        {"qsologged milliseconds carry past 9999-12-31",
         qso_with_datetimes(qdt_bytes(5373484, 86'400'000, 1), qdt_bytes(2461390, 0, 1)),
         "Invalid QDateTime (jd=5373484, msecs=86400000): date-time beyond 9999-12-31 23:59:59.999"},
        {"loggedadif text longer than the datagram", encode_header(MessageType::logged_adif) + hex("00000010 3C45"), SHORT},
        {"loggedadif without its text", encode_header(MessageType::logged_adif), SHORT},
        {"qsologged time spec 2 without its offset", encode_header(MessageType::qso_logged) + qdt_bytes(2461390, 0, 2),
         SHORT},
    };
    // The day limits are tested one step outside: 1721425 is the day before 0001-01-01 and 5373485
    // the day after 9999-12-31. In the row with 86400000 ms the day 5373484 is itself valid, but a
    // full day of milliseconds carries it into year 10000, which has its own message.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.datagram), c.message) << c.what;
}

TEST(WsjtxParse, HeaderOnlyTypesAndHeaderValues) {
    struct Case {
        const char* what;
        QByteArray datagram;
        quint32 schema, type;
        OptText id;
    } cases[] = {
        {"16 bytes, empty id, Clear", hex("ADBCCBDA 00000007 00000003 00000000"), 7, 3, QString("")},
        {"null id", hex("ADBCCBDA 00000002 00000006 FFFFFFFF"), 2, 6, std::nullopt},
        {"type 16 with a body", hex("ADBCCBDA 00000002 00000010 00000001 41 DEADBEEF"), 2, 16,
         QStringLiteral("A")},
        {"type 0xFFFFFFFF", hex("ADBCCBDA FFFFFFFF FFFFFFFF 00000000"), 0xFFFFFFFF, 0xFFFFFFFF, QString("")},
        {"Halt Tx as we send it", build_halt_tx(QStringLiteral("Vantrel")), 2, 8, QStringLiteral("Vantrel")},
        {"malformed UTF-8 in the id", hex("ADBCCBDA 00000002 00000003 00000003 41FF42"), 2, 3,
         QString::fromUtf8("A\xef\xbf\xbd" "B")},
    };
    // The header is taken as it comes: schemas 7 and 0xFFFFFFFF and unknown types are no error.
    // Where the type has no body decoder the bytes after the id are left unread, so DEADBEEF and
    // the flag byte of our own Halt Tx both leave the body as monostate.
    for (const auto& c : cases) {
        const WsjtxMessage m = parse_datagram(c.datagram);
        EXPECT_EQ(m.schema, c.schema) << c.what;
        // Compared as plain numbers because 16 and 0xFFFFFFFF have no named enumerator.
        EXPECT_EQ(quint32(m.type), c.type) << c.what;
        EXPECT_EQ(m.id, c.id) << c.what;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(m.body)) << c.what;
    }
}

// ---- Field values ------------------------------------------------------------

TEST(WsjtxParse, PrimitiveEdgeValues) {
    // rx_df of FF FF FF FF is -1; a boolean byte 0x02 is true.
    Status s = sample_status();
    QByteArray d = encode_status(s);
    // header, dial frequency, "FT8", "W1AW", "-12", "FT8", three booleans
    const int rx_df_at = encode_header(MessageType::status).size() + 8 + 7 + 8 + 7 + 7 + 3;
    d[rx_df_at - 3] = 0x02;  // tx_enabled
    d.replace(rx_df_at, 4, hex("FFFFFFFF"));
    const WsjtxMessage m = parse_datagram(d);
    const Status* got = m.status();
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->tx_enabled);
    EXPECT_EQ(got->rx_df, -1);
    // The neighbour of the patched field keeps its sample value, which shows that the four bytes
    // replaced were exactly those of rx_df.
    EXPECT_EQ(got->tx_df, 1520);

    // The time is taken modulo one day. 45015123 ms is 12 h, 30 min, 15 s and 123 ms. 0xFFFFFFFF
    // is 4294967295, and 49 whole days of 86400000 ms leave 61367295 ms, or 17:02:47.295. A full
    // day wraps to midnight.
    struct TimeCase {
        quint32 ms;
        QTime expected;
    } times[] = {
        {45'015'123, QTime(12, 30, 15, 123)},
        {0xFFFFFFFF, QTime(17, 2, 47, 295)},  // Qt's null time
        {86'400'000, QTime(0, 0)},
    };
    for (const auto& t : times) {
        Writer w;
        w.uint32(t.ms);
        Reader r(w.bytes());
        EXPECT_EQ(r.qtime(), t.expected) << t.ms;
    }

    // Fifteen bytes read in sequence by one reader: a length of 3 with its bytes, then a
    // big-endian double. The double is the float 0.2 after widening, hence the digits expected
    // below; the real decode capture holds the same value.
    const QByteArray bytes = hex("00000003 41FF42 3FC99999A0000000");
    Reader r(bytes);
    // The bad byte FF becomes U+FFFD. The literal is split before "B" because B is a hex digit and
    // would otherwise be read as part of the escape.
    EXPECT_EQ(r.utf8(), QString::fromUtf8("A\xef\xbf\xbd" "B"));
    EXPECT_DOUBLE_EQ(r.float64(), 0.20000000298023224);
    EXPECT_EQ(r.remaining(), 0);
    EXPECT_THROW(r.uint8(), ProtocolError);
}

TEST(WsjtxParse, ShortReadTakesNothing) {
    const QByteArray three = hex("000000");
    Reader r(three);
    EXPECT_THROW(r.uint32(), ProtocolError);
    // A failed read must leave the position alone, so that the bytes can still be read as
    // something else: the uint8 below gets the first of the three.
    EXPECT_EQ(r.pos(), 0);
    EXPECT_EQ(r.uint8(), 0);
    // The day, milliseconds and time spec are all there and only the offset is missing. The
    // position still has to return to 0, so a date-time is rolled back as a whole and not just by
    // its last part.
    const QByteArray no_offset = qdt_bytes(2440588, 0, 2);
    Reader q(no_offset);
    EXPECT_THROW(q.qdatetime(), ProtocolError);
    EXPECT_EQ(q.pos(), 0);
}

TEST(WsjtxParse, DateTimes) {
    // UTC is the stored time minus the offset: midnight at +3600 is 23:00 the day before, at -1800
    // it is 00:30. Milliseconds may exceed a day: 90000000 is 25 hours, giving 01:00 on the next
    // day.
    struct Case {
        const char* what;
        QByteArray bytes;
        QDateTime expected;
    } cases[] = {
        {"epoch, time spec 1", qdt_bytes(2440588, 0, 1), utc(1970, 1, 1)},
        {"epoch, time spec 2 +3600", qdt_bytes(2440588, 0, 2, 3600), utc(1969, 12, 31, 23)},
        {"epoch, time spec 2 -1800", qdt_bytes(2440588, 0, 2, -1800), utc(1970, 1, 1, 0, 30)},
        {"unknown time spec 7 is UTC", qdt_bytes(2440588, 0, 7), utc(1970, 1, 1)},
        {"milliseconds carry into the next day", qdt_bytes(2440588, 90'000'000, 1), utc(1970, 1, 2, 1)},
        {"first day", qdt_bytes(JD_MIN, 0, 1), utc(1, 1, 1)},
        {"last millisecond", qdt_bytes(JD_MAX, 86'399'999, 1), utc(9999, 12, 31, 23, 59, 59, 999)},
        {"real QSO time", qdt_bytes(2461390, 6'850'262, 1), utc(2026, 12, 15, 1, 54, 10, 262)},
    };
    for (const auto& c : cases) {
        Reader r(c.bytes);
        const QDateTime got = r.qdatetime();
        EXPECT_EQ(got, c.expected) << c.what;
        // QDateTime compares instants, so the equality above would also hold for a value left in
        // another zone; the time spec needs its own check.
        EXPECT_EQ(got.timeSpec(), Qt::UTC) << c.what;
        // Only spec 2 is followed by an offset. Reading one for another spec, or leaving it unread
        // here, would shift every later field of a datagram.
        EXPECT_EQ(r.remaining(), 0) << c.what;
    }
}

TEST(WsjtxParse, OffsetCarryingOutOfRangeIsARangeError) {
    // The stored day is within range in each row and only the offset pushes it out. Day JD_MIN at
    // midnight with +60 is 23:59 of the day before year 1, and the last millisecond of JD_MAX with
    // -1 falls one second later, in year 10000. A stored day that is itself out of range is a
    // ProtocolError instead.
    struct Case {
        const char* what;
        QByteArray datagram;
    } cases[] = {
        {"datetime_off before year 1", qso_with_datetimes(qdt_bytes(JD_MIN, 0, 2, 60), qdt_bytes(2461390, 0, 1))},
        {"datetime_off after year 9999",
         qso_with_datetimes(qdt_bytes(JD_MAX, 86'399'999, 2, -1), qdt_bytes(2461390, 0, 1))},
        // Even inside the optional group: only a ProtocolError ends a group.
        {"datetime_on", qso_with_datetimes(qdt_bytes(2461390, 0, 1), qdt_bytes(JD_MIN, 0, 2, 3600))},
    };
    for (const auto& c : cases) {
        // The two error kinds must stay unrelated types: if DateTimeRangeError derived from
        // ProtocolError, the first handler would take it and report a failure.
        try {
            parse_datagram(c.datagram);
            ADD_FAILURE() << c.what << ": decoded";
        } catch (const ProtocolError&) {
            ADD_FAILURE() << c.what << ": ProtocolError";
        } catch (const DateTimeRangeError& e) {
            EXPECT_EQ(kind_name(e), "DateTimeRangeError");
        }
    }
}

// Time spec 0 is the sender's local time: read in this computer's zone.
class LocalTimeZone : public ::testing::Test {
protected:
    // The value is copied because the pointer from getenv may not survive the setenv calls in a
    // test. _had keeps an unset TZ apart from one set to an empty text, which _saved alone could
    // not.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        if (tz) _saved = tz;
        _had = tz != nullptr;
    }
    // Runs after a failed assertion too, so a broken case does not leave its zone behind for later
    // tests. tzset makes the C library read the restored variable.
    void TearDown() override {
        if (_had) setenv("TZ", _saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    // Changes the zone for the whole process, so nothing else may depend on local time while such
    // a test runs.
    static void use(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    std::string _saved;
    bool _had = false;
};

TEST_F(LocalTimeZone, SpecZeroIsConvertedFromLocalTime) {
    // In these zone rules the sign is the reverse of the usual one: CET-1 is one hour ahead of
    // UTC. Noon in January is therefore 11:00 UTC, and noon in July, with summer time, 10:00. The
    // skipped 02:30 is taken at the winter offset of one hour and gives 01:30. The rules are
    // spelled out in full, so no zone database is needed.
    struct Case {
        const char* tz;
        QDate date;
        QTime wall;
        QDateTime expected;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", QDate(2026, 1, 15), QTime(12, 0), utc(2026, 1, 15, 11)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", QDate(2026, 7, 1), QTime(12, 0), utc(2026, 7, 1, 10)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", QDate(2026, 1, 1), QTime(0, 30), utc(2025, 12, 31, 23, 30)},
        {"EST5EDT,M3.2.0,M11.1.0", QDate(2026, 12, 15), QTime(20, 54, 10, 262),
         utc(2026, 12, 16, 1, 54, 10, 262)},
        {"UTC0", QDate(1970, 1, 1), QTime(0, 0), utc(1970, 1, 1)},
        // 02:30 does not exist on the spring-forward day: read with the
        // offset in force before the change.
        {"CET-1CEST,M3.5.0,M10.5.0/3", QDate(2026, 3, 29), QTime(2, 30), utc(2026, 3, 29, 1, 30)},
    };
    for (const auto& c : cases) {
        // Must come before the read: spec 0 carries no offset, so the same bytes mean another
        // instant under another zone.
        use(c.tz);
        const QByteArray bytes = qdt_bytes(c.date.toJulianDay(), static_cast<quint32>(c.wall.msecsSinceStartOfDay()), 0);
        Reader r(bytes);
        EXPECT_EQ(r.qdatetime(), c.expected) << c.tz << " " << c.date.toString(Qt::ISODate).toStdString() << " "
                                             << c.wall.toString().toStdString();
    }
}

TEST_F(LocalTimeZone, QsoLoggedInLocalTimeReachesUtc) {
    use("EST5EDT,M3.2.0,M11.1.0");
    const QByteArray d = qso_with_datetimes(qdt_bytes(QDate(2026, 12, 15).toJulianDay(), 20 * 3'600'000, 0),
                                            qdt_bytes(QDate(2026, 12, 15).toJulianDay(), 19 * 3'600'000, 0));
    const WsjtxMessage m = parse_datagram(d);
    ASSERT_NE(m.qso_logged(), nullptr);
    // 20:00 at five hours behind UTC is 01:00 on the next day, and 19:00 is exactly midnight, so
    // both dates move on. datetime_on goes through the same conversion although it sits in the
    // optional group.
    EXPECT_EQ(m.qso_logged()->datetime_off, utc(2026, 12, 16, 1));
    EXPECT_EQ(m.qso_logged()->datetime_on, utc(2026, 12, 16, 0));
}

// ---- Optional groups ---------------------------------------------------------

TEST(WsjtxParse, OptionalGroupsEndQuietly) {
    WsjtxMessage m;  // keeps each decoded message alive while its body is checked
    Status no_group = sample_status();
    no_group.tx_watchdog.reset();
    const QByteArray status_full = encode_status(sample_status());
    // Length of the status up to the end of dx_grid, from which the cuts below are measured.
    const int base = encode_status(no_group).size();

    // Ends right after dx_grid: no optional field at all.
    const Status* s = (m = parse_datagram(status_full.left(base))).status();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->dx_grid, QStringLiteral("FN31"));
    EXPECT_FALSE(s->tx_watchdog || s->sub_mode || s->fast_mode || s->special_operation_mode ||
                 s->frequency_tolerance || s->tr_period || s->configuration_name || s->tx_message);

    // Ends inside sub_mode: tx_watchdog only.
    Status with_sub = sample_status();
    with_sub.sub_mode = QStringLiteral("A");
    const QByteArray with_sub_bytes = encode_status(with_sub);
    // One byte for tx_watchdog and three of the four length bytes of sub_mode. Assigning to m
    // replaces the body the old s pointed to, so s is always taken anew in the same statement.
    s = (m = parse_datagram(with_sub_bytes.left(base + 1 + 3))).status();
    ASSERT_NE(s, nullptr);
    // Comparing an optional with false passes only if it is present and false; EXPECT_FALSE on the
    // optional itself means that it is absent. Both forms are used on purpose in these tests and
    // are not interchangeable.
    EXPECT_EQ(s->tx_watchdog, false);
    EXPECT_FALSE(s->sub_mode || s->fast_mode || s->tx_message);

    // Ends inside tx_message: everything before it.
    s = (m = parse_datagram(status_full.left(status_full.size() - 2))).status();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->configuration_name, QStringLiteral("Default"));
    EXPECT_FALSE(s->tx_message);

    // Decode with only low_confidence.
    const QByteArray decode_full = encode_decode(sample_decode());
    // off_air is the last byte of a decode, so dropping it leaves low_confidence as the end of the
    // group.
    const Decode* d = (m = parse_datagram(decode_full.left(decode_full.size() - 1))).decode();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->low_confidence, false);
    EXPECT_FALSE(d->off_air);

    // QSOLogged: datetime_on with time spec 3 ends the group there.
    const QsoLogged* q =
        (m = parse_datagram(qso_with_datetimes(qdt_bytes(2461390, 0, 1), qdt_bytes(2461390, 0, 3)))).qso_logged();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->datetime_off, utc(2026, 12, 15));
    // The later fields are in the datagram, but they are not read once one field of the group has
    // failed.
    EXPECT_FALSE(q->datetime_on || q->operator_call || q->my_call || q->adif_propagation_mode);

    // ... and so does a datetime_on out of range.
    q = (m = parse_datagram(qso_with_datetimes(qdt_bytes(2461390, 0, 1), qdt_bytes(0, 0, 1)))).qso_logged();
    ASSERT_NE(q, nullptr);
    // Day 0 is out of range as stored, which is a ProtocolError and ends the group. A valid day
    // pushed out by its offset escapes from parse_datagram instead, as
    // OffsetCarryingOutOfRangeIsARangeError checks.
    EXPECT_FALSE(q->datetime_on || q->operator_call);
}

TEST(WsjtxParse, RoundTripsAndTrailingBytes) {
    // The text "ABC", an empty text and the 64-bit number 14074000.
    const QByteArray trailer = hex("00000003 414243 00000000 0000000000D6C090");  // WSJT-X 3.0 extras
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"heartbeat", encode_heartbeat(sample_heartbeat())},
        {"status", encode_status(sample_status(), 3)},
        {"decode", encode_decode(sample_decode())},
        {"qsologged", encode_qso_logged(sample_qso_logged(), 3)},
        {"loggedadif", encode_logged_adif(QByteArray("<EOH>\n<call:4>W1AW <name:6>J\xfcrgen <EOR>"), 3)},
        {"loggedadif null", encode_header(MessageType::logged_adif, 3) + hex("FFFFFFFF")},
    };
    for (const auto& c : cases) {
        const WsjtxMessage m = parse_datagram(c.bytes);
        EXPECT_EQ(encode_message(m), c.bytes) << c.what;
        const WsjtxMessage with_tail = parse_datagram(c.bytes + trailer);
        // The extra bytes must be ignored and not appear in the re-encoded message. This needs
        // samples with their last optional field set: otherwise the start of the trailer would be
        // read as that field.
        EXPECT_EQ(encode_message(with_tail), c.bytes) << c.what << " with trailing bytes";
    }
}

// ---- Real WSJT-X 2.6.1 datagrams -------------------------------------------------

TEST(WsjtxRealDatagrams, HeaderOnlyTypes) {
    struct Case {
        const char* file;
        quint32 schema;
        MessageType type;
    } cases[] = {
        {"real-s1-023-clear-schema2.bin", 2, MessageType::clear},
        {"real-s1b-002-close-schema3.bin", 3, MessageType::close},
    };
    for (const auto& c : cases) {
        const WsjtxMessage m = parse_datagram(fixture(c.file));
        EXPECT_EQ(m.schema, c.schema) << c.file;
        EXPECT_EQ(m.type, c.type) << c.file;
        EXPECT_EQ(m.id, QStringLiteral("WSJT-X")) << c.file;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(m.body)) << c.file;
    }
}

// LoggedADIF: the ADIF header and one record, as bytes (WSJT-X writes
// Latin-1 there: the name's u-umlaut is the one byte 0xFC).
TEST(WsjtxRealDatagrams, LoggedAdif) {
    const WsjtxMessage m = parse_datagram(fixture("real-s1-035-loggedadif-schema3.bin"));
    EXPECT_EQ(m.schema, 3u);
    EXPECT_EQ(m.type, MessageType::logged_adif);
    EXPECT_EQ(m.id, QStringLiteral("WSJT-X"));
    const LoggedAdif* a = m.logged_adif();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->adif.has_value());
    // Counted in bytes, which pins the length of the whole text together with the start and end
    // checked below.
    EXPECT_EQ(a->adif->size(), 365);
    EXPECT_TRUE(a->adif->startsWith("\n<adif_ver:5>3.1.0\n<programid:6>WSJT-X\n<EOH>\n<call:4>W1AW "));
    // A lone FC is not valid UTF-8 and would turn into U+FFFD if this text were decoded like the
    // others. As bytes it survives, and the ADIF length of 6 still matches the name.
    EXPECT_TRUE(a->adif->contains("<name:6>J\xfcrgen <operator:5>K1ABC "));
    EXPECT_TRUE(a->adif->endsWith("<EOR>"));
}

TEST(WsjtxRealDatagrams, Heartbeat) {
    const WsjtxMessage m = parse_datagram(fixture("real-s1-001-heartbeat-schema2.bin"));
    ASSERT_NE(m.heartbeat(), nullptr);
    EXPECT_EQ(m.schema, 2u);
    EXPECT_EQ(m.id, QStringLiteral("WSJT-X"));
    // The sender announces schema 3 while the datagram itself is written in schema 2; the two
    // numbers are independent.
    EXPECT_EQ(m.heartbeat()->max_schema, 3u);
    EXPECT_EQ(m.heartbeat()->version, QStringLiteral("2.6.1"));
    ASSERT_TRUE(m.heartbeat()->revision.has_value());  // empty, not null
    EXPECT_TRUE(m.heartbeat()->revision->isEmpty());
}

TEST(WsjtxRealDatagrams, StatusWithNullTexts) {
    const WsjtxMessage m = parse_datagram(fixture("real-s1-002-status-schema2.bin"));
    const Status* s = m.status();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->dial_frequency_hz, 0u);
    EXPECT_EQ(s->mode, QStringLiteral("FT8"));
    EXPECT_EQ(s->report, QStringLiteral("-15"));
    EXPECT_EQ(s->tx_mode, QStringLiteral("FT8"));
    EXPECT_EQ(s->rx_df, 1500);
    EXPECT_EQ(s->tx_df, 1500);
    // A null text is a value that was read, not the end of the data: sub_mode is null here, yet
    // configuration_name, which follows it, is still decoded.
    for (const OptText* t : {&s->dx_call, &s->my_call, &s->my_grid, &s->dx_grid, &s->sub_mode, &s->tx_message})
        EXPECT_FALSE(t->has_value());
    EXPECT_EQ(s->tx_watchdog, false);
    EXPECT_EQ(s->configuration_name, QStringLiteral("Default"));

    const WsjtxMessage m3 = parse_datagram(fixture("real-s1-027-status-schema3.bin"));
    ASSERT_NE(m3.status(), nullptr);
    EXPECT_EQ(m3.schema, 3u);
    EXPECT_EQ(m3.status()->dial_frequency_hz, 14'074'000u);
    EXPECT_EQ(m3.status()->mode, QStringLiteral("FT8"));
}

TEST(WsjtxRealDatagrams, Decodes) {
    const WsjtxMessage m = parse_datagram(fixture("real-s2-015-decode-schema2.bin"));
    const Decode* d = m.decode();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->is_new);
    EXPECT_EQ(d->decode_time, QTime(18, 30, 0));
    EXPECT_EQ(d->snr, -15);
    // The sender widened a float to a double, so the value is 0.20000000298023224. Comparing with
    // the double 0.2 would fail.
    EXPECT_DOUBLE_EQ(d->delta_time_s, static_cast<double>(0.2f));
    EXPECT_EQ(d->delta_frequency_hz, 1234u);
    EXPECT_EQ(d->mode, QStringLiteral("~"));
    EXPECT_EQ(d->message, QStringLiteral("CQ DL1ABC JN47"));
    EXPECT_EQ(d->low_confidence, false);
    EXPECT_EQ(d->off_air, true);

    const WsjtxMessage m2 = parse_datagram(fixture("real-s2-019-decode-schema2.bin"));
    ASSERT_NE(m2.decode(), nullptr);
    EXPECT_EQ(m2.decode()->message, QStringLiteral("CQ POTA W1AW FN31"));
    EXPECT_TRUE(m2.decode()->off_air.has_value());
}

TEST(WsjtxRealDatagrams, QsoLogged) {
    const QByteArray bytes = fixture("real-s1-034-qsologged-schema3.bin");
    const WsjtxMessage m = parse_datagram(bytes);
    const QsoLogged* q = m.qso_logged();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(m.schema, 3u);
    EXPECT_EQ(q->dx_call, QStringLiteral("W1AW"));
    EXPECT_EQ(q->dx_grid, QStringLiteral("FN31"));
    EXPECT_EQ(q->tx_frequency_hz, 14'075'500u);
    EXPECT_EQ(q->mode, QStringLiteral("FT8"));
    EXPECT_EQ(q->report_sent, QStringLiteral("-12"));
    EXPECT_EQ(q->report_received, QStringLiteral("-08"));
    EXPECT_EQ(q->tx_power, QStringLiteral("100"));
    EXPECT_EQ(q->comments, QStringLiteral("real wsjtx 2.6.1 under Xvfb"));
    EXPECT_EQ(q->name, QString::fromUtf8("J\xc3\xbcrgen"));
    EXPECT_EQ(q->datetime_off, utc(2026, 12, 15, 1, 54, 10, 262));
    EXPECT_EQ(q->datetime_on, utc(2026, 12, 15, 1, 54, 10, 262));
    EXPECT_EQ(q->operator_call, QStringLiteral("K1ABC"));
    EXPECT_FALSE(q->my_call.has_value());
    EXPECT_FALSE(q->my_grid.has_value());
    EXPECT_FALSE(q->adif_propagation_mode.has_value());
    // Sent as an empty text, unlike my_call and my_grid above, which have no value; the parser has
    // to keep that difference.
    ASSERT_TRUE(q->exchange_sent.has_value());
    EXPECT_TRUE(q->exchange_sent->isEmpty());
    EXPECT_FALSE(q->band.has_value());

    // WSJT-X 3.0 appends satellite, satellite mode and receive frequency.
    Writer extra;
    // The capture already holds adif_propagation_mode as a null text, so these bytes come after
    // the last known field. Were that field missing, the first empty text would be taken for it
    // and the check below would fail.
    extra.utf8(QString("")).utf8(QString("")).uint64(14'074'000);
    const WsjtxMessage m30 = parse_datagram(bytes + extra.bytes());
    ASSERT_NE(m30.qso_logged(), nullptr);
    EXPECT_EQ(m30.qso_logged()->datetime_on, q->datetime_on);
    EXPECT_FALSE(m30.qso_logged()->adif_propagation_mode.has_value());
}

namespace vantrel {
namespace {

// A Reply carries the decode's own fields exactly as WSJT-X sent them (the
// real capture's widened float delta time included); our reader gives
// them back field by field.
TEST(CodecRequests, ReplyRepeatsTheDecodeExactly) {
    for (const char* file : {"real-s2-015-decode-schema2.bin", "real-s2-019-decode-schema2.bin"}) {
        SCOPED_TRACE(file);
        const WsjtxMessage decoded = parse_datagram(fixture(file));
        const Decode* d = decoded.decode();
        ASSERT_NE(d, nullptr);
        for (const quint8 modifiers : {quint8(0), quint8(0x02)}) {
            // The id is dereferenced unchecked, which relies on the captures having one; the same
            // id comes back in the reply.
            const WsjtxMessage m = parse_datagram(build_reply(*decoded.id, 2, *d, modifiers));
            EXPECT_EQ(m.type, MessageType::reply);
            EXPECT_EQ(m.id, decoded.id);
            const Reply* r = m.reply();
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->decode_time, d->decode_time);
            EXPECT_EQ(r->snr, d->snr);
            EXPECT_EQ(std::memcmp(&r->delta_time_s, &d->delta_time_s, sizeof(double)), 0);  // bit for bit
            EXPECT_EQ(r->delta_frequency_hz, d->delta_frequency_hz);
            EXPECT_EQ(r->mode, d->mode);
            EXPECT_EQ(r->message, d->message);
            // low_confidence is optional in a decode but always has a value in a reply, so an
            // absent one is expected as false.
            EXPECT_EQ(r->low_confidence, d->low_confidence.value_or(false));
            EXPECT_EQ(r->modifiers, modifiers);
        }
    }
}

// The colours are laid out as Qt's own data stream writes a QColor (checked
// byte for byte against a hand-made layout: the colour model, then five 16-bit values),
// and an invalid colour clears a highlight.
TEST(CodecRequests, HighlightCallsignColours) {
    struct Case {
        const char* name;
        WsjtxColor background;
        WsjtxColor foreground;
        bool last;
        QByteArray background_bytes;
    };
    // Each colour takes 11 bytes: the model, then alpha, red, green, blue and padding. An 8-bit
    // channel is widened by repeating its byte, so 0x80 becomes 8080. An invalid colour has model
    // 00 but keeps an alpha of ffff.
    const Case cases[] = {
        {"colours", WsjtxColor::rgb(0xFF, 0x80, 0x00), WsjtxColor::rgb(0, 0, 0), true,
         QByteArray::fromHex("01" "ffff" "ffff" "8080" "0000" "0000")},
        {"cleared", WsjtxColor::invalid(), WsjtxColor::invalid(), false,
         QByteArray::fromHex("00" "ffff" "0000" "0000" "0000" "0000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes =
            build_highlight_callsign(QStringLiteral("WSJT-X"), 2, QStringLiteral("DL1ABC"), c.background, c.foreground, c.last);
        const WsjtxMessage m = parse_datagram(bytes);
        EXPECT_EQ(m.type, MessageType::highlight_callsign);
        const HighlightCallsign* h = m.highlight();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->call, OptText(QStringLiteral("DL1ABC")));
        EXPECT_EQ(h->background, c.background);
        EXPECT_EQ(h->foreground, c.foreground);
        EXPECT_EQ(h->highlight_last, c.last);
        // header (magic, schema, type, id "WSJT-X"), call "DL1ABC", then the background
        const qsizetype at = 12 + 4 + 6 + 4 + 6;
        // The background starts at byte 32 and the foreground at 43; with the final flag byte the
        // datagram is 55 bytes long, which the size check below confirms.
        EXPECT_EQ(bytes.mid(at, 11).toHex(), c.background_bytes.toHex());
        EXPECT_EQ(bytes.size(), at + 11 + 11 + 1);
    }
}

}  // namespace
}  // namespace vantrel
