// A logged QSO from WSJT-X's two reports: the QSO read from a LoggedADIF,
// and the pairing that stores each QSO once whichever report arrives first
// or alone.
#include "core/adif/logged_adif.h"
#include "core/wsjtx/codec.h"
#include "support/wsjtx_sender.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// ADD_FAILURE is used because this function returns a value, where the fatal ASSERT and FAIL
// macros do not compile. The test therefore runs on after a missing file, with empty bytes from
// readAll.
QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(VANTREL_SOURCE_DIR "/tests/fixtures/wsjtx-real/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "missing fixture " << name;
    return f.readAll();
}

// The date and time are taken as UTC, not local time, so the comparisons hold in whatever time
// zone the tests run.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// A QSOLogged message with its band filled in, as the pipeline keys it.
WsjtxMessage with_band(WsjtxMessage m, const QString& band) {
    // The pointer is not checked, so the message must hold a QSOLogged body. It was passed by
    // value, and the caller's own message stays as it was.
    m.qso_logged()->band = band;
    return m;
}

}  // namespace

// The real pair of datagrams of one QSO: the LoggedADIF's QSO carries the
// QSOLogged's fields and the same key.
TEST(LoggedAdifQso, RealPairReadsAlike) {
    // The band is part of the key, so it must be set here for the two keys below to be equal.
    const WsjtxMessage logged = with_band(parse_datagram(fixture("real-s1-034-qsologged-schema3.bin")), "20m");
    const WsjtxMessage adif_msg = parse_datagram(fixture("real-s1-035-loggedadif-schema3.bin"));
    const std::optional<AdifQso> a = qso_from_logged_adif(adif_msg);
    // Fatal on purpose: the lines below dereference the optional.
    ASSERT_TRUE(a);
    const QsoLogged* q = a->message.qso_logged();
    ASSERT_NE(q, nullptr);
    const QsoLogged& w = *logged.qso_logged();
    EXPECT_EQ(a->message.type, MessageType::qso_logged);
    EXPECT_EQ(a->message.id, QStringLiteral("WSJT-X"));
    EXPECT_EQ(q->dx_call, w.dx_call);
    EXPECT_EQ(q->dx_grid, w.dx_grid);
    EXPECT_EQ(q->tx_frequency_hz, w.tx_frequency_hz);
    EXPECT_EQ(q->mode, w.mode);
    EXPECT_EQ(q->report_sent, w.report_sent);
    EXPECT_EQ(q->report_received, w.report_received);
    EXPECT_EQ(q->tx_power, w.tx_power);
    EXPECT_EQ(q->comments, w.comments);
    // Six letters but seven bytes in UTF-8, since the u-umlaut takes two; that is why the record
    // below says name:7.
    EXPECT_EQ(q->name, QString::fromUtf8("J\xc3\xbcrgen")) << "Latin-1 in the datagram";
    EXPECT_EQ(q->operator_call, w.operator_call);
    // The start is compared with a literal, not with the QSOLogged's own time. The keys can still
    // agree because they hold the start only to the minute, here 202612150154.
    EXPECT_EQ(q->datetime_on, utc(2026, 12, 15, 1, 54, 10)) << "ADIF times are whole seconds";
    EXPECT_EQ(q->datetime_off, utc(2026, 12, 15, 1, 54, 10));
    EXPECT_EQ(q->band, QStringLiteral("20m"));
    EXPECT_EQ(logged_qso_key(a->message), logged_qso_key(logged));
    // The record as WSJT-X wrote it, lengths in UTF-8 bytes, the empty
    // fields left out.
    EXPECT_EQ(a->adif.toStdString(),
              "<call:4>W1AW<gridsquare:4>FN31<mode:3>FT8<rst_sent:3>-12<rst_rcvd:3>-08<qso_date:8>20261215"
              "<time_on:6>015410<qso_date_off:8>20261215<time_off:6>015410<band:3>20m<freq:9>14.075500"
              "<tx_pwr:3>100<comment:27>real wsjtx 2.6.1 under Xvfb<name:7>J\xc3\xbcrgen<operator:5>K1ABC<eor>");
}

// A LoggedADIF from the network uploads a QSO, never a confirmation or
// another program's fields: only the fields of a QSO as WSJT-X logs it stay.
TEST(LoggedAdifQso, OnlyTheFieldsOfAQsoAreKept) {
    // The QSL and upload fields, the app_ field and my_rig must all go, as must the header.
    // QSLRDATE in capitals shows that the case of a name does not get a field through, and
    // STX_STRING is kept but comes out in lower case.
    const QByteArray text =
        "<adif_ver:5>3.1.0<eoh>"
        "<call:5>K1ABC<gridsquare:4>FN42<mode:4>MFSK<submode:3>FT4<rst_sent:3>-10<rst_rcvd:3>-11"
        "<qso_date:8>20261215<time_on:6>120000<band:3>20m<freq:9>14.080000<station_callsign:5>W1XYZ"
        "<qsl_rcvd:1>Y<QSLRDATE:8>20261216<lotw_qsl_rcvd:1>Y<eqsl_qsl_rcvd:1>Y<app_qrzlog_status:1>C"
        "<clublog_qso_upload_status:1>Y<hrdlog_qso_upload_status:1>Y<my_rig:6>IC7300<STX_STRING:3>001<eor>";
    const std::optional<AdifQso> a = qso_from_logged_adif(parse_datagram(encode_logged_adif(text)));
    ASSERT_TRUE(a);
    // The whole text is compared, so the order of the fields and their lengths are checked along
    // with the choice of fields.
    EXPECT_EQ(a->adif.toStdString(),
              "<call:5>K1ABC<gridsquare:4>FN42<mode:4>MFSK<submode:3>FT4<rst_sent:3>-10<rst_rcvd:3>-11"
              "<qso_date:8>20261215<time_on:6>120000<band:3>20m<freq:9>14.080000<station_callsign:5>W1XYZ"
              "<stx_string:3>001<eor>");
}

// FT4 is MFSK with submode FT4 in ADIF and "FT4" in QSOLogged: the same key.
TEST(LoggedAdifQso, ModesCompareAcrossBothReports) {
    // A submode wins over the mode, so MFSK with FT4 gives FT4, while an empty or blank one leaves
    // the mode: JT65 with a single space stays JT65. Lower case is raised, as with ft4.
    const struct {
        const char* mode;
        const char* submode;
        const char* expected;
    } cases[] = {{"FT8", "", "FT8"}, {"MFSK", "FT4", "FT4"}, {"ft4", "", "FT4"}, {"MFSK", "", "MFSK"},
                 {"JT65", " ", "JT65"}};
    for (const auto& c : cases)
        EXPECT_EQ(comparable_mode(c.mode, c.submode), QString::fromLatin1(c.expected)) << c.mode << "/" << c.submode;

    // This record has no band field, only the frequency 7.047500, so the 40m needed for an equal
    // key has to come from the frequency.
    const QByteArray adif = "<adif_ver:5>3.1.0 <EOH> <call:5>K2XYZ <mode:4>MFSK <submode:3>FT4 "
                            "<qso_date:8>20261215 <time_on:6>020259 <freq:8>7.047500 <EOR>";
    // The id must equal the one set on the QSOLogged below, as reports from different instances
    // have different keys.
    WsjtxMessage a = parse_datagram(encode_logged_adif(adif, 3, QStringLiteral("WSJT-X")));
    const std::optional<AdifQso> from_adif = qso_from_logged_adif(a);
    ASSERT_TRUE(from_adif);
    QsoLogged q;
    // Lower case here against K2XYZ in the record: the key must not depend on the case of the
    // call.
    q.dx_call = QStringLiteral("k2xyz");
    q.mode = QStringLiteral("FT4");
    // The record starts at 02:02:59 and this one at 02:02:00; both fall in minute 02:02, so the
    // keys agree.
    q.datetime_on = utc(2026, 12, 15, 2, 2, 0);  // the same minute, later second
    q.datetime_off = utc(2026, 12, 15, 2, 3, 0);
    q.tx_frequency_hz = 7'047'500;
    q.band = QStringLiteral("40m");
    WsjtxMessage logged;
    logged.type = MessageType::qso_logged;
    logged.id = QStringLiteral("WSJT-X");
    logged.body = q;
    EXPECT_EQ(logged_qso_key(from_adif->message), logged_qso_key(logged));
    // The message carries the mode in its comparable form, while the stored text keeps the ADIF
    // pair of mode and submode.
    EXPECT_EQ(from_adif->message.qso_logged()->mode, QStringLiteral("FT4"));
    EXPECT_TRUE(from_adif->adif.contains(u"<mode:4>MFSK<submode:3>FT4")) << from_adif->adif.toStdString();
}

TEST(LoggedAdifQso, NoRecordNoQso) {
    // In turn: a header alone, an empty record, a record with a name but no call, and no text at
    // all.
    const QByteArray cases[] = {"<EOH>", "<adif_ver:5>3.1.0 <EOH> <EOR>", "<EOH> <name:3>Bob <EOR>", ""};
    for (const QByteArray& c : cases)
        EXPECT_FALSE(qso_from_logged_adif(parse_datagram(encode_logged_adif(c)))) << c.constData();
    // Built by hand, without the encoder, to reach the case of a body whose text was never set.
    WsjtxMessage null_text;
    null_text.type = MessageType::logged_adif;
    null_text.body = LoggedAdif{};
    EXPECT_FALSE(qso_from_logged_adif(null_text));
}

// ---- Pairing: arrival orders and losses ----------------------------------

namespace {

// "5A@0": the QSOLogged of QSO A at second 0; "12B@2.5": the LoggedADIF of
// QSO B; a trailing ' is the same QSO from another WSJT-X instance.
struct Arrival {
    QString token;
    bool adif;
    LoggedQsoKey key;
    double at;
};

// The text must contain an @, as the second part is read unchecked. For "12A'@1" the token is
// 12A', the prefix 12 makes it a LoggedADIF, and the remaining A' gives W1AW on the second
// instance at second 1.
Arrival arrival(const QString& text) {
    const QStringList parts = text.split(u'@');
    Arrival a;
    a.token = parts[0];
    a.at = parts[1].toDouble();
    a.adif = a.token.startsWith(u"12");
    const QString qso = a.token.mid(a.adif ? 2 : 1);
    const bool other_instance = qso.endsWith(u'\'');
    a.key.instance = other_instance ? QStringLiteral("WSJT-X - rig 2") : QStringLiteral("WSJT-X");
    a.key.call = qso.startsWith(u'A') ? QStringLiteral("W1AW") : QStringLiteral("K2XYZ");
    // Minute, band and mode are the same for every arrival, so only the call and the instance tell
    // two keys apart.
    a.key.start_minute = QStringLiteral("202612150154");
    a.key.band = QStringLiteral("20m");
    a.key.mode = QStringLiteral("FT8");
    return a;
}

struct PairCase {
    const char* what;
    const char* arrivals;
    const char* stored;  // the reports that made rows, in order
};

class Pairing : public ::testing::TestWithParam<PairCase> {};

}  // namespace

TEST_P(Pairing, EachQsoStoredOnce) {
    const PairCase& c = GetParam();
    LoggedQsoPairs pairs;
    QStringList stored;
    // Appends the held LoggedADIFs whose wait is over by the given time; the message id is the
    // token set below.
    auto store_due = [&](double now) {
        for (const AdifQso& q : pairs.take_due(now)) stored << q.message.id.value_or(QString());
    };
    // Declared outside the loop because the last arrival time is needed for the final flush.
    double now = 0;
    for (const QString& text : QString::fromLatin1(c.arrivals).split(u' ', Qt::SkipEmptyParts)) {
        const Arrival a = arrival(text);
        now = a.at;
        // This must come before the arrival is handled. With "12A@0 5A@7" the held 12A is stored
        // first, and the late 5A must then be refused.
        store_due(now);  // the pipeline's timer runs between datagrams
        if (a.adif) {
            AdifQso q;
            q.message.id = a.token;  // which report made the row
            // The result is not needed: a LoggedADIF whose QSOLogged already made a row is simply
            // not held, and the list of rows shows it.
            pairs.hold_adif(a.key, std::move(q), now);
        } else if (pairs.take_qso_logged(a.key, now)) {
            stored << a.token;
        }
    }
    // Even a report held at the last arrival is due exactly now, so the limit of the hold is
    // inclusive.
    store_due(now + LoggedQsoPairs::HOLD_S);
    // Only waiting LoggedADIFs count as held; a QSOLogged remembered for a later partner does not.
    EXPECT_EQ(pairs.held(), 0u);
    EXPECT_EQ(stored.join(u' ').toStdString(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pairing,
    ::testing::Values(
        PairCase{"QSOLogged then LoggedADIF", "5A@0 12A@0.01", "5A"},
        PairCase{"LoggedADIF then QSOLogged", "12A@0 5A@0.01", "5A"},
        PairCase{"LoggedADIF then QSOLogged late in the hold", "12A@0 5A@4.9", "5A"},
        PairCase{"only QSOLogged (LoggedADIF lost)", "5A@0", "5A"},
        PairCase{"only LoggedADIF (QSOLogged lost)", "12A@0", "12A"},
        PairCase{"LoggedADIF twice", "12A@0 12A@1", "12A"},
        PairCase{"LoggedADIF twice after its row was stored", "12A@0 12A@8", "12A"},
        PairCase{"QSOLogged, then LoggedADIF twice", "5A@0 12A@1 12A@2", "5A"},
        PairCase{"two QSOs interleaved", "5A@0 12B@0.5 12A@1 5B@2", "5A 5B"},
        PairCase{"two QSOs, one QSOLogged lost each way", "12A@0 5B@0.5 12B@1", "5B 12A"},
        PairCase{"different instances do not pair (5 first)", "5A@0 12A'@1", "5A 12A'"},
        PairCase{"different instances do not pair (12 first)", "12A@0 5A'@1", "5A' 12A"},
        PairCase{"QSOLogged after the hold: the LoggedADIF's row stands", "12A@0 5A@7", "12A"},
        PairCase{"LoggedADIF long after its QSOLogged", "5A@0 12A@30", "5A"},
        PairCase{"the same QSO logged twice in WSJT-X", "5A@0 12A@1 5A@60 12A@61", "5A 5A"},
        PairCase{"logged twice, second LoggedADIF first", "5A@0 12A@1 12A@60 5A@61", "5A 5A"}),
    [](const ::testing::TestParamInfo<PairCase>& i) { return "case" + std::to_string(i.index); });

// Closing: what is held is stored at once.
TEST(PairingClose, HeldQsosComeOutAtClose) {
    LoggedQsoPairs pairs;
    for (const char* t : {"12A@0", "12B@1"}) {
        const Arrival a = arrival(QString::fromLatin1(t));
        AdifQso q;
        q.message.id = a.token;
        // True means the report was taken to wait, as no QSOLogged with its key came before.
        EXPECT_TRUE(pairs.hold_adif(a.key, std::move(q), a.at));
    }
    // At second 2 neither hold has run out, so what take_all returns next is still waiting and
    // comes out regardless of time.
    EXPECT_TRUE(pairs.take_due(2).empty());
    const std::vector<AdifQso> all = pairs.take_all();
    ASSERT_EQ(all.size(), 2u);
    // The reports come out in the order they arrived.
    EXPECT_EQ(all[0].message.id, QStringLiteral("12A"));
    EXPECT_EQ(all[1].message.id, QStringLiteral("12B"));
    EXPECT_EQ(pairs.held(), 0u);
}
