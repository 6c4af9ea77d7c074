// ADIF writing and reading, and the LogbookRecord map.
#include "core/adif/adif.h"
#include "core/wsjtx/codec.h"

#include <gtest/gtest.h>

#include <functional>

#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <map>
#include <random>

using namespace vantrel;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The QSO of the worked example: every other text empty or null.
QsoLogged example_qso() {
    QsoLogged q;
    q.dx_call = "DL1ABC";
    q.dx_grid = "JN47";
    q.mode = "FT8";
    q.report_sent = "-12";
    q.report_received = "-08";
    q.datetime_on = utc(2024, 5, 1, 12, 34, 15, 500);
    q.datetime_off = utc(2024, 5, 1, 12, 35, 30);
    q.tx_frequency_hz = 14074000;
    q.my_call = "K1ABC";
    q.my_grid = "FN31";
    q.tx_power = "";
    q.comments = QString();
    q.name = std::nullopt;
    q.operator_call = "";
    return q;
}

// Keys and values of a record, in order, as "k=v" strings.
std::vector<QString> dump(const LogbookRecord& r) {
    std::vector<QString> out;
    for (int i = 0; i < r.size(); ++i) out.push_back(r.key_at(i) + "=" + r.value_at(i));
    return out;
}

}  // namespace

// ----------------------------------------------------------------- writing

TEST(AdifField, LengthsAndEmptyValues) {
    EXPECT_EQ(_adif_field(u"call", OptText()), "");
    EXPECT_EQ(_adif_field(u"call", QString("")), "");
    EXPECT_EQ(_adif_field(u"call", QString()), "");
    EXPECT_EQ(_adif_field(u"n", QString("0")), "<n:1>0");
    // six letters, one of them two bytes in UTF-8
    EXPECT_EQ(_adif_field(u"name", QString::fromUtf8("Jürgen")), QString::fromUtf8("<name:7>Jürgen"));
    // a character outside the BMP: one code point, two UTF-16 units, four bytes
    EXPECT_EQ(_adif_field(u"comment", QString::fromUtf8("a😀")), QString::fromUtf8("<comment:5>a😀"));
    EXPECT_EQ(_adif_field(u"id", qint64(42)), "<id:2>42");
}

TEST(BuildAdifRecord, WorkedExampleByteForByte) {
    const QString expected =
        "<call:6>DL1ABC<gridsquare:4>JN47<mode:3>FT8<rst_sent:3>-12<rst_rcvd:3>-08"
        "<qso_date:8>20240501<time_on:6>123415<qso_date_off:8>20240501<time_off:6>123530"
        "<freq:9>14.074000<band:3>20m<station_callsign:5>K1ABC<my_gridsquare:4>FN31<eor>";
    EXPECT_EQ(build_adif_record(example_qso()), expected);
    EXPECT_EQ(build_adif_record(example_qso()).toUtf8(), expected.toUtf8());
    WsjtxMessage m;
    m.type = MessageType::qso_logged;
    m.body = example_qso();
    EXPECT_EQ(build_adif_record(m), expected);
}

TEST(BuildAdifRecord, OnlyDatetimeOffGivesBothStartAndEnd) {
    QsoLogged q;
    q.dx_call = "W1AW";
    q.datetime_off = utc(2023, 12, 31, 23, 59, 59, 999);
    EXPECT_EQ(build_adif_record(q),
              "<call:4>W1AW<qso_date:8>20231231<time_on:6>235959"
              "<qso_date_off:8>20231231<time_off:6>235959<eor>");
    // an invalid (null) datetime_on counts as absent
    q.datetime_on = QDateTime();
    EXPECT_EQ(build_adif_record(q),
              "<call:4>W1AW<qso_date:8>20231231<time_on:6>235959"
              "<qso_date_off:8>20231231<time_off:6>235959<eor>");
}

TEST(BuildAdifRecord, LocalTimesAreWrittenInUtc) {
    QsoLogged q;
    q.datetime_off = QDateTime(QDate(2024, 5, 1), QTime(14, 0, 0), Qt::OffsetFromUTC, 7200);
    EXPECT_EQ(build_adif_record(q),
              "<qso_date:8>20240501<time_on:6>120000<qso_date_off:8>20240501<time_off:6>120000<eor>");
}

TEST(BuildAdifRecord, FrequencyAndBand) {
    struct Case {
        quint64 hz;
        const char* fields;
    } cases[] = {
        {0, ""},
        {1300000000, "<freq:11>1300.000000<band:4>23cm"},
        {1300000001, "<freq:11>1300.000001"},
        {137800, "<freq:8>0.137800<band:5>2190m"},
        {14074000, "<freq:9>14.074000<band:3>20m"},
        {5000000, "<freq:8>5.000000"},
    };
    for (const Case& c : cases) {
        QsoLogged q;
        q.tx_frequency_hz = c.hz;
        EXPECT_EQ(build_adif_record(q), QString(c.fields) + "<eor>") << c.hz;
    }
}

TEST(BuildAdifRecord, EmptyOptionalsDropOutAndOrderHolds) {
    QsoLogged q;
    q.dx_call = "DL1ABC";
    q.dx_grid = std::nullopt;
    q.mode = "FT8";
    q.adif_propagation_mode = "";
    q.tx_power = "5";
    q.comments = "c";
    q.name = QString::fromUtf8("Zoë");
    q.my_call = "K1ABC";
    q.operator_call = "K1OP";
    q.my_grid = "FN31";
    q.exchange_sent = "1A";
    q.exchange_received = "2B";
    EXPECT_EQ(build_adif_record(q),
              QString::fromUtf8("<call:6>DL1ABC<mode:3>FT8<tx_pwr:1>5<comment:1>c<name:4>Zoë"
                                "<station_callsign:5>K1ABC<operator:4>K1OP<my_gridsquare:4>FN31"
                                "<stx_string:2>1A<srx_string:2>2B<eor>"));
    q.adif_propagation_mode = "EME";
    EXPECT_TRUE(build_adif_record(q).endsWith("<prop_mode:3>EME<eor>"));
}

// WSJT-X writes FT4, FST4 and Q65 as submodes of MFSK in its own ADIF; every
// other mode name is the ADIF mode itself.
TEST(BuildAdifRecord, ModesAsWsjtxWritesThem) {
    struct Case {
        const char* wsjtx_mode;
        const char* fields;
    } cases[] = {
        {"FT8", "<mode:3>FT8"},
        {"FT4", "<mode:4>MFSK<submode:3>FT4"},
        {"FST4", "<mode:4>MFSK<submode:4>FST4"},
        {"Q65", "<mode:4>MFSK<submode:3>Q65"},
        {"JT65", "<mode:4>JT65"},
        {"MSK144", "<mode:6>MSK144"},
        {"FST4W", "<mode:5>FST4W"},
        {"", ""},
    };
    for (const Case& c : cases) {
        QsoLogged q;
        q.dx_call = "DL1ABC";
        q.mode = QString::fromLatin1(c.wsjtx_mode);
        EXPECT_EQ(build_adif_record(q), "<call:6>DL1ABC" + QString::fromLatin1(c.fields) + "<eor>") << c.wsjtx_mode;
    }
}

// A record stored before FT4 went out as MFSK/FT4 is sent corrected when it
// is retried or replaced; any other record goes as it was stored.
TEST(WithAdifMode, CorrectsOnlyOldSubmodeRecords) {
    struct Case {
        const char* stored;
        const char* sent;
    } cases[] = {
        {"<call:6>DL1ABC<mode:3>FT4<rst_sent:3>-12<eor>", "<call:6>DL1ABC<mode:4>MFSK<submode:3>FT4<rst_sent:3>-12<eor>"},
        {"<call:6>DL1ABC<mode:4>FST4<eor>", "<call:6>DL1ABC<mode:4>MFSK<submode:4>FST4<eor>"},
        {"<call:6>DL1ABC<MODE:3>q65<eor>", "<call:6>DL1ABC<mode:4>MFSK<submode:3>q65<eor>"},
        {"<call:6>DL1ABC<mode:3>FT8<eor>", "<call:6>DL1ABC<mode:3>FT8<eor>"},
        {"<call:6>DL1ABC<mode:4>MFSK<submode:3>FT4<eor>", "<call:6>DL1ABC<mode:4>MFSK<submode:3>FT4<eor>"},
        {"<call:6>DL1ABC<mode:5>FST4W<eor>", "<call:6>DL1ABC<mode:5>FST4W<eor>"},
        {"<call:6>DL1ABC<eor>", "<call:6>DL1ABC<eor>"},
        {"<mode:9>FT4", "<mode:9>FT4"},  // a length past the end: left alone
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_adif_mode(QString::fromLatin1(c.stored)), QString::fromLatin1(c.sent)) << c.stored;
}

// The record built from a real WSJT-X's QSOLogged holds the same fields and
// values as the ADIF that WSJT-X sent for the same QSO (LoggedADIF).
TEST(BuildAdifRecord, SameFieldsAsTheRealWsjtxLoggedAdif) {
    auto datagram = [](const char* name) {
        QFile f(QStringLiteral(VANTREL_SOURCE_DIR "/tests/fixtures/wsjtx-real/") + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        return f.readAll();
    };
    const WsjtxMessage logged = parse_datagram(datagram("real-s1-034-qsologged-schema3.bin"));
    ASSERT_NE(logged.qso_logged(), nullptr);
    const QByteArray ours = build_adif_record(logged).toUtf8();

    // LoggedADIF: header (magic, schema, type, id), then the ADIF as one
    // byte string, which WSJT-X fills with Latin-1.
    QDataStream in(datagram("real-s1-035-loggedadif-schema3.bin"));
    in.setByteOrder(QDataStream::BigEndian);
    quint32 magic = 0, schema = 0, type = 0;
    QByteArray id, text;
    in >> magic >> schema >> type >> id >> text;
    ASSERT_EQ(MessageType(type), MessageType::logged_adif);
    const QByteArray theirs = QString::fromLatin1(text).toUtf8();
    const std::size_t eoh = std::string_view(theirs.constData(), std::size_t(theirs.size())).find("<EOH>");
    ASSERT_NE(eoh, std::string_view::npos);

    auto fields = [](std::string_view adif) {
        std::map<QString, QString> out;
        const RecordList records = parse_adif_utf8(adif);
        EXPECT_EQ(records.size(), 1u);
        if (records.empty()) return out;
        for (int i = 0; i < records.front()->size(); ++i)
            if (!records.front()->value_at(i).trimmed().isEmpty())
                out[records.front()->key_at(i)] = records.front()->value_at(i).trimmed();
        return out;
    };
    std::map<QString, QString> mine = fields(std::string_view(ours.constData(), std::size_t(ours.size())));
    std::map<QString, QString> wsjtx = fields(std::string_view(theirs.constData(), std::size_t(theirs.size())).substr(eoh + 5));
    ASSERT_TRUE(mine.count("freq") && wsjtx.count("freq"));
    EXPECT_DOUBLE_EQ(mine["freq"].toDouble(), wsjtx["freq"].toDouble());
    mine.erase("freq");
    wsjtx.erase("freq");
    EXPECT_EQ(mine, wsjtx);
    EXPECT_EQ(wsjtx["name"], QString::fromUtf8("Jürgen"));
}

TEST(BuildAdifRecordFromFields, SkipsExcludedAndEmptyKeepsOrder) {
    LogbookRecord r;
    r.set(u"app_qrzlog_logid", QString("123"));
    r.set(u"distance", QString("100"));
    r.set(u"call", QString("DL1ABC"));
    EXPECT_EQ(build_adif_record_from_fields(r), "<call:6>DL1ABC<eor>");

    for (QStringView name : ADIF_RESUBMIT_EXCLUDE) {
        LogbookRecord x;
        x.set(name, QString("v"));
        EXPECT_EQ(build_adif_record_from_fields(x), "<eor>") << name.toString().toStdString();
    }

    // a cached row: integer id, logid under its column name, a null column
    LogbookRecord row;
    row.set_int(u"id", 7);
    row.set(u"call", QString("K1ABC"));
    row.set(u"qso_date", QString("20240501"));
    row.set(u"rst_sent", QString(""));
    row.set(u"logid", QString("99"));
    row.set_null(u"name");
    row.set(u"comment", QString::fromUtf8("Grüße"));
    EXPECT_EQ(build_adif_record_from_fields(row),
              QString::fromUtf8("<id:1>7<call:5>K1ABC<qso_date:8>20240501<logid:2>99<comment:7>Grüße<eor>"));
}

TEST(BuildAdifRecordFromFields, RoundTripsThroughParse) {
    LogbookRecord r;
    r.set(u"call", QString("DL1ABC"));
    r.set(u"comment", QString::fromUtf8("<eor> inside, <b>, é and 😀"));
    r.set(u"qsl_sent", QString("N"));
    const QString text = build_adif_record_from_fields(r);
    // The writer counts bytes; the reader counts code points. A value that
    // is followed directly by the next field still reads back whole.
    RecordList back = parse_adif_utf8(text.toStdString());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]->get(u"call"), "DL1ABC");
    EXPECT_EQ(back[0]->get(u"qsl_sent"), "N");
}

// ---------------------------------------------------------------- the record

TEST(LogbookRecord, OrderKindsAndRevision) {
    LogbookRecord r;
    EXPECT_EQ(r.size(), 0);
    const auto rev0 = r.revision();
    r.set(u"call", QString("A1AA"));
    r.set(u"band", QStringView(u"20m"));
    r.set_int(u"id", -5);
    r.set_null(u"name");
    r.set(u"call", QString("B2BB"));  // keeps its first place
    EXPECT_GT(r.revision(), rev0);
    EXPECT_EQ(dump(r), (std::vector<QString>{"call=B2BB", "band=20m", "id=-5", "name="}));
    EXPECT_EQ(r.kind(u"id"), LogbookRecord::Kind::Integer);
    EXPECT_EQ(r.int_at(2), -5);
    EXPECT_EQ(r.kind(u"name"), LogbookRecord::Kind::Null);
    EXPECT_EQ(r.kind(u"missing"), LogbookRecord::Kind::Null);
    EXPECT_TRUE(r.contains(u"name"));
    EXPECT_FALSE(r.contains(u"missing"));
    EXPECT_EQ(r.get(u"missing"), "");
    r.set_int(u"big", std::numeric_limits<qint64>::min());
    EXPECT_EQ(r.get(u"big"), QString::number(std::numeric_limits<qint64>::min()));
    r.set(u"big", QString::fromUtf8("ü"));
    EXPECT_EQ(r.get(u"big"), QString::fromUtf8("ü"));

    // values given again and again do not pile up
    for (int i = 0; i < 1000; ++i) r.set(u"call", QString("K%1ABC").arg(i));
    EXPECT_EQ(r.get(u"call"), "K999ABC");
    EXPECT_EQ(r.get(u"band"), "20m");
    EXPECT_LT(r.heap_bytes(), 1024u);
    r.set(u"call", QString("B2BB"));

    LogbookRecord copy = r;
    copy.set(u"call", QString("C3CC"));
    EXPECT_EQ(r.get(u"call"), "B2BB");
    EXPECT_EQ(copy.get(u"call"), "C3CC");
}

// The search text: every value in order (integers in decimal, null as "")
// joined by spaces and lower-cased; made anew after a change, never shared
// with a copy.
TEST(LogbookRecord, SearchTextFollowsTheValues) {
    LogbookRecord r;
    r.set(u"call", QString("DL1ABC"));
    r.set_int(u"id", -42);
    r.set_null(u"name");
    r.set(u"comment", QString::fromUtf8("Grüße ÄÖÜ"));
    EXPECT_FALSE(r.has_search_text());
    EXPECT_EQ(r.search_text(), "dl1abc -42  " + std::string("grüße äöü"));
    EXPECT_TRUE(r.has_search_text());

    struct Change {
        const char* name;
        std::function<void(LogbookRecord&)> apply;
        std::string text;
    };
    const Change changes[] = {
        {"text", [](LogbookRecord& x) { x.set(u"call", QString("K1XYZ")); }, "k1xyz -42  grüße äöü"},
        {"integer", [](LogbookRecord& x) { x.set_int(u"call", 7); }, "7 -42  grüße äöü"},
        {"null", [](LogbookRecord& x) { x.set_null(u"comment"); }, "7 -42  "},
        {"new_field", [](LogbookRecord& x) { x.set(u"band", QString("20M")); }, "7 -42   20m"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        c.apply(r);
        EXPECT_FALSE(r.has_search_text());
        EXPECT_EQ(r.search_text(), c.text);
    }

    LogbookRecord copy = r;
    EXPECT_FALSE(copy.has_search_text());
    copy.set(u"band", QString("40M"));
    EXPECT_EQ(copy.search_text(), "7 -42   40m");
    EXPECT_EQ(r.search_text(), "7 -42   20m");
    copy = r;
    EXPECT_EQ(copy.search_text(), "7 -42   20m");
    EXPECT_EQ(LogbookRecord().search_text(), "");
}

TEST(LogbookRecord, LogbookId) {
    LogbookRecord fetched;
    fetched.set(u"app_qrzlog_logid", QString("111"));
    fetched.set(u"logid", QString("222"));
    EXPECT_EQ(fetched.logbook_id(), "111");
    LogbookRecord cached;
    cached.set(u"app_qrzlog_logid", QString(""));
    cached.set(u"logid", QString("222"));
    EXPECT_EQ(cached.logbook_id(), "222");
    EXPECT_EQ(LogbookRecord().logbook_id(), "");
}

// ----------------------------------------------------------------- reading

struct ParseCase {
    const char* label;
    const char* text;  // UTF-8
    // records as "k=v|k=v", one string per record
    std::vector<const char*> records;
};

class ParseAdif : public ::testing::TestWithParam<ParseCase> {};

namespace {

// Records as "k=v|k=v", one string per record.
std::vector<QString> flat(const RecordList& recs) {
    std::vector<QString> got;
    for (const RecordPtr& r : recs) {
        QStringList parts;
        for (int i = 0; i < r->size(); ++i) parts << r->key_at(i) + "=" + r->value_at(i);
        got.push_back(parts.join('|'));
    }
    return got;
}

}  // namespace

// Records on the heap and records made in an arena read the same.
TEST_P(ParseAdif, Reads) {
    const ParseCase& c = GetParam();
    std::vector<QString> want;
    for (const char* r : c.records) want.push_back(QString::fromUtf8(r));
    for (const bool in_arena : {false, true}) {
        SCOPED_TRACE(in_arena ? "arena" : "heap");
        const auto arena = in_arena ? std::make_shared<RecordArena>() : nullptr;
        EXPECT_EQ(flat(parse_adif_utf8(c.text, arena)), want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseAdif,
    ::testing::Values(
        ParseCase{"empty", "", {}},
        ParseCase{"no_specifier", "just text <b>bold</b> <eor>", {}},
        ParseCase{"two_records", "<call:4>W1AW<band:3>20m<eor><call:5>K1ABC<eor>",
                  {"call=W1AW|band=20m", "call=K1ABC"}},
        ParseCase{"header_upper_eoh", "<adif_ver:5>3.1.4<programid:3>QRZ\n<EOH>\n<call:4>W1AW<eor>\n",
                  {"call=W1AW"}},
        ParseCase{"header_without_eoh_joins_first_record", "<adif_ver:1>3<call:4>W1AW<EoR>",
                  {"adif_ver=3|call=W1AW"}},
        ParseCase{"names_lowered_values_kept", "<CALL:4>w1aw<Band:3>20M<eor>", {"call=w1aw|band=20M"}},
        ParseCase{"type_letter_ignored", "<qso_date:8:D>20240501<time_on:6>123400<eor>",
                  {"qso_date=20240501|time_on=123400"}},
        ParseCase{"two_letter_type_is_no_specifier", "<qso_date:8:DT>20240501<call:2>AB<eor>", {"call=AB"}},
        ParseCase{"value_holds_eor", "<comment:11>a<eor>b<x:1>c<call:2>AB<eor>", {"comment=a<eor>b<x:1|call=AB"}},
        ParseCase{"duplicate_keeps_first_place", "<call:1>A<band:3>20m<call:1>B<eor>", {"call=B|band=20m"}},
        ParseCase{"double_eor_adds_nothing", "<call:1>A<eor><eor>  <EOR><call:1>B", {"call=A", "call=B"}},
        ParseCase{"length_beyond_end_takes_rest", "<call:1>A<comment:99>short", {"call=A|comment=short"}},
        ParseCase{"last_record_without_eor", "<call:1>A<eor>\n<call:1>B\n", {"call=A", "call=B"}},
        ParseCase{"text_between_fields_passed_over", "junk <call:1>A , <not a tag> <band:3>20m<eor> tail",
                  {"call=A|band=20m"}},
        ParseCase{"zero_length_value", "<call:0><band:3>20m<eor>", {"call=|band=20m"}},
        ParseCase{"malformed_tags", "<:3>abc<call:>x<call:3x>y<call 3>z<call:1>A<eor>", {"call=A"}},
        ParseCase{"eor_inside_header_value_not_marker", "<x:5><eoh><eoh><call:1>A<eor>", {"call=A"}},
        // six letters with one two-byte letter behind a length of 6, followed
        // directly by the next field: code points, read whole
        ParseCase{"code_point_length", "<name:6>Jürgen<call:4>W1AW<eor>", {"name=Jürgen|call=W1AW"}},
        // one code point outside the BMP counts once
        ParseCase{"surrogate_pair_is_one", "<comment:3>a😀b<call:1>A<eor>", {"comment=a😀b|call=A"}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

// A length counted in UTF-8 bytes, as seen in real logbook answers.
TEST(ParseAdifByteCountedLengths, ByteReadingWinsOnlyBeforeWhiteSpaceOrNextField) {
    struct Case {
        const char* text;
        const char* name;  // expected value of "name"
        const char* call;  // expected value of "call" ("" = absent)
    } cases[] = {
        // 15 characters, one accented, declared as 16 bytes, one field per line
        {"<name:16>Jose Maria Pére\n<call:4>EA1X\n<eor>\n", "Jose Maria Pére", "EA1X"},
        {"<name:16>Jose Maria Pére\r\n<call:4>EA1X\r\n<eor>\r\n", "Jose Maria Pére", "EA1X"},
        // no line break: the code-point reading would eat the "<" of call
        {"<name:16>Jose Maria Pére<call:4>EA1X<eor>", "Jose Maria Pére", "EA1X"},
        // at the end of the text
        {"<call:4>EA1X<name:16>Jose Maria Pére\n", "Jose Maria Pére", "EA1X"},
        // the code-point count is right: a letter follows the byte reading
        {"<name:6>Jürgen<call:4>EA1X<eor>", "Jürgen", "EA1X"},
        // byte count that ends inside a character: code points win
        {"<name:3>üü\n<call:4>EA1X<eor>", "üü\n", "EA1X"},
        // a byte count that ends on a boundary before white space
        {"<name:2>ü\n<call:4>EA1X<eor>", "ü", "EA1X"},
        // ASCII-only values are never re-read
        {"<name:5>abcd\n<call:4>EA1X<eor>", "abcd\n", "EA1X"},
        // white space then text (not a field) after the byte reading
        {"<name:3>é x<call:4>EA1X<eor>", "é x", "EA1X"},
    };
    for (const Case& c : cases) {
        const RecordList recs = parse_adif_utf8(c.text);
        ASSERT_EQ(recs.size(), 1u) << c.text;
        EXPECT_EQ(recs[0]->get(u"name"), QString::fromUtf8(c.name)) << c.text;
        EXPECT_EQ(recs[0]->get(u"call"), QString::fromUtf8(c.call)) << c.text;
    }
}

// Records made in an arena: they keep it alive, leave it before their first
// change, and copies and moved-out values never point into it (the
// sanitizers catch a read of a freed arena).
TEST(RecordArena, RecordsKeepItAliveAndLeaveItWhenChanged) {
    const QString text = QString::fromUtf8(
        "<call:4>W1AW<name:6>Jürgen<call:5>K1ABC<eor>"  // a repeated field leaves bytes behind
        "<call:6>DL1ABC<comment:0><eor>"
        "<call:5>EA1XX<app_qrzlog_logid:3>123<eor>");
    auto arena = std::make_shared<RecordArena>();
    const std::weak_ptr<RecordArena> watch = arena;
    RecordList recs = parse_adif_utf8(text.toStdString(), arena);
    arena.reset();
    ASSERT_EQ(recs.size(), 3u);
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(dump(*recs[0]), (std::vector<QString>{"call=K1ABC", QString::fromUtf8("name=Jürgen")}));
    EXPECT_EQ(recs[2]->search_text(), "ea1xx 123");

    const LogbookRecord copy = *recs[1];
    LogbookRecord moved = std::move(*recs[2]);
    LogbookRecord assigned;
    assigned = *recs[0];
    const auto revision = recs[0]->revision();
    recs[0]->set(u"band", QString("20m"));  // a change: the fields leave the arena
    recs[0]->set(u"call", QString("K1ABD"));
    EXPECT_GT(recs[0]->revision(), revision);
    EXPECT_EQ(dump(*recs[0]), (std::vector<QString>{"call=K1ABD", QString::fromUtf8("name=Jürgen"), "band=20m"}));

    RecordPtr kept = recs[0];
    recs.clear();
    EXPECT_FALSE(watch.expired()) << "a record still held keeps its arena";
    EXPECT_EQ(kept->get(u"band"), "20m");
    kept.reset();
    EXPECT_TRUE(watch.expired()) << "the arena goes with its last record";

    EXPECT_EQ(dump(copy), (std::vector<QString>{"call=DL1ABC", "comment="}));
    EXPECT_EQ(dump(moved), (std::vector<QString>{"call=EA1XX", "app_qrzlog_logid=123"}));
    EXPECT_EQ(moved.search_text(), "ea1xx 123");
    EXPECT_EQ(dump(assigned), (std::vector<QString>{"call=K1ABC", QString::fromUtf8("name=Jürgen")}));
}

// A logbook larger than one block of the arena, and a record larger than a
// block, read whole.
TEST(RecordArena, SpansManyBlocksAndOversizeRecords) {
    QString text;
    const QString filler(300, u'x');
    for (int i = 0; i < 10000; ++i)
        text += QStringLiteral("<call:%1>K%2<comment:300>%3<eor>").arg(QString::number(i).size() + 1).arg(i).arg(filler);
    const QString huge(3 * 1024 * 1024, u'y');
    text += QStringLiteral("<call:4>HUGE<comment:%1>%2<eor><call:4>LAST<eor>").arg(huge.size()).arg(huge);
    auto arena = std::make_shared<RecordArena>();
    const RecordList recs = parse_adif_utf8(text.toStdString(), arena);
    ASSERT_EQ(recs.size(), 10002u);
    // The ordinary records span blocks; a record of more than 64 KiB of
    // values is made on the heap instead (it could not be frozen).
    EXPECT_GE(arena->reserved_bytes(), std::size_t(4) << 20);
    EXPECT_LT(arena->reserved_bytes(), std::size_t(6) << 20);
    for (const int i : {0, 4999, 9999}) {
        EXPECT_EQ(recs[static_cast<std::size_t>(i)]->get(u"call"), QStringLiteral("K%1").arg(i));
        EXPECT_EQ(recs[static_cast<std::size_t>(i)]->get(u"comment"), filler);
    }
    EXPECT_EQ(recs[10000]->get(u"comment"), huge);
    EXPECT_EQ(recs[10001]->get(u"call"), "LAST");
}

TEST(ParseAdif, NullAndViewsOfLargerText) {
    EXPECT_TRUE(parse_adif_utf8(std::string_view()).empty());
    const std::string big = "<call:4>W1AW<eor><call:5>K1ABC<eor>";
    // a view that ends inside a value: the value is cut at the view's end
    const RecordList recs = parse_adif_utf8(std::string_view(big).substr(0, 10));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]->get(u"call"), "W1");
}

// Random mutations of a valid logbook, any byte included (cut sequences,
// stray continuation bytes): never a crash, a hang or a read past the input
// (the sanitizers watch), and every value stays inside the text.
TEST(ParseAdifFuzz, RandomMutationsAreHarmless) {
    const std::string seed_text =
        "ADIF export <adif_ver:5>3.1.4 <eoh>\n"
        "<call:6>DL1ABC<qso_date:8:D>20240501<time_on:6>123415<name:16>Jose Maria P\xc3\xa9re\n"
        "<comment:11>a<eor>b<x:1>c<app_qrzlog_logid:9>123456789<eor>\n"
        "<CALL:5>K1ABC<freq:9>14.074000<name:6>J\xc3\xbcrgen<comment:3>a\xf0\x9f\x98\x80" "b<EOR>\n";
    const std::string alphabet = "<>:eEoOrRhH0123456789abcDL_ \n\xc3\xa9\xf0\x9f\x98\x80";
    std::mt19937 rng(20240501);
    for (int round = 0; round < 4000; ++round) {
        std::string t = seed_text;
        const int edits = 1 + static_cast<int>(rng() % 12);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = t.empty() ? 0 : rng() % (t.size() + 1);
            switch (rng() % 4) {
            case 0:  // insert
                t.insert(t.begin() + static_cast<long>(at), alphabet[rng() % alphabet.size()]);
                break;
            case 1:  // delete
                if (at < t.size()) t.erase(at, 1);
                break;
            case 2:  // replace with any byte
                if (at < t.size()) t[at] = static_cast<char>(rng() % 0x100);
                break;
            default:  // truncate
                t.resize(at);
                break;
            }
        }
        // Parse an exact-size heap copy so a read past the end is caught by
        // AddressSanitizer.
        std::unique_ptr<char[]> heap(new char[t.size() + 1]);
        std::copy(t.begin(), t.end(), heap.get());
        const std::string_view view(heap.get(), t.size());
        const RecordList recs = parse_adif_utf8(view);
        for (const RecordPtr& r : recs) {
            ASSERT_GT(r->size(), 0);
            for (int i = 0; i < r->size(); ++i) {
                ASSERT_FALSE(r->key_at(i).isEmpty());
                ASSERT_LE(r->value_at(i).size(), static_cast<qsizetype>(view.size()));
            }
        }
    }
}
