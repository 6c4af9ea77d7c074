// QRZ's figures of a logbook from its STATUS answer, their meta text, the
// header text made of them, and the plain explanations of the refusals an
// operator can act on: pure functions, no network.
#include "core/qrz/book_status.h"
#include "core/qrz/qrz_api.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>

namespace vantrel {
namespace {

// Follows a STATUS answer from its raw body to the words an operator reads, one stage per test.
// QrzClient::parse_response splits the body, from_response picks out the figures, to_meta_text and
// from_meta_text store and reread them, and book_status_text puts them into a line.
// explain_qrz_refusal takes the same figures as optional context for a refusal. Expected values
// are built by book(), whose arguments are positional strings, so two swapped ones still compile.
// The tests share no mutable state and can run in any order.
QrzBookStatus book(QString callsign, QString count, QString confirmed, QString dxcc, QString start, QString end,
                   QString name = {}, QString owner = {}) {
    QrzBookStatus b;
    b.callsign = std::move(callsign);
    // Name and owner come last in the parameter list because many cases omit them. An omitted one
    // is a null QString, which compares equal to an empty one.
    b.book_name = std::move(name);
    b.owner = std::move(owner);
    b.count = std::move(count);
    b.confirmed = std::move(confirmed);
    b.dxcc_count = std::move(dxcc);
    b.start_date = std::move(start);
    b.end_date = std::move(end);
    return b;
}

// Empty fields keep their place between the bars, so a failure shows which one differs: a status
// with only the callsign K1ABC prints as K1ABC followed by seven bars.
std::string dump(const QrzBookStatus& b) {
    return QStringList{b.callsign, b.book_name, b.owner, b.count, b.confirmed, b.dxcc_count, b.start_date, b.end_date}
        .join(u'|')
        .toStdString();
}

// ---------------------------------------------------------------- from the answer

struct AnswerCase {
    const char* name;
    const char16_t* body;  // the answer as the service sends it
    QrzBookStatus expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AnswerCase; without it a failing case would be printed as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class BookStatusFromAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(BookStatusFromAnswer, ReadsDataThenTheTopLevel) {
    const AnswerCase& c = GetParam();
    const QrzBookStatus got = QrzBookStatus::from_response(QrzClient::parse_response(QStringView(c.body)));
    EXPECT_EQ(got, c.expected) << dump(got);
}

// DATA is itself an encoded list, so its text is decoded twice. In the first case %3D and %26
// become "=" and "&" only after the outer split, and Portable%2520ops turns into Portable%20ops,
// then into "Portable ops". A bare "&" inside DATA would end the field early.
const AnswerCase ANSWER_CASES[] = {
    {"data_encoded_as_one_value",
     u"RESULT=OK&DATA=CALLSIGN%3DW1AW%2FP%26BOOK_NAME%3DPortable%2520ops%26OWNER%3DW1AW%26COUNT%3D1200%26"
     u"CONFIRMED%3D34%26DXCC_COUNT%3D12%26START_DATE%3D2020-01-01%26END_DATE%3D2024-12-31",
     book("W1AW/P", "1200", "34", "12", "2020-01-01", "2024-12-31", "Portable ops", "W1AW")},
    {"data_with_plus_for_space_and_lower_case_keys",
     u"RESULT=OK&DATA=callsign%3DDL1ABC%26book_name%3DMy+Book%26count%3D5",
     book("DL1ABC", "5", "", "", "", "", "My Book")},
    {"data_wins_over_the_top_level",
     u"RESULT=OK&COUNT=1&CALLSIGN=OLD1&DATA=COUNT%3D2%26CALLSIGN%3DNEW1",
     book("NEW1", "2", "", "", "", "")},
    {"top_level_only", u"RESULT=OK&COUNT=7&CONFIRMED=3&DXCC_COUNT=2&OWNER=TE5T&CALLSIGN=TE5T&BOOKID=4242",
     book("TE5T", "7", "3", "2", "", "", {}, "TE5T")},
    {"escaped_value_and_blanks_trimmed", u"RESULT=OK&BOOK_NAME= Tom &amp; Jerry &CALLSIGN= K1ABC ",
     book("K1ABC", "", "", "", "", "", "Tom & Jerry")},
    {"nothing_known", u"RESULT=OK", QrzBookStatus{}},
};

// GoogleTest accepts only letters, digits and underscores in these suffixes and needs them unique,
// which limits the name of each case.
INSTANTIATE_TEST_SUITE_P(Answers, BookStatusFromAnswer, ::testing::ValuesIn(ANSWER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The meta text holds the figures and nothing else of the answer: never the
// key, whatever the answer echoes.
TEST(BookStatusMeta, RoundTripWithoutAnythingElseOfTheAnswer) {
    // The key is echoed twice, at the top level and inside DATA, because from_response reads both
    // places.
    const QrzResponse answer = QrzClient::parse_response(
        u"RESULT=OK&KEY=ABCD-1234-EFGH-5678&DATA=CALLSIGN%3DTE5T%26COUNT%3D3%26KEY%3DABCD-1234-EFGH-5678");
    const QrzBookStatus b = QrzBookStatus::from_response(answer);
    const QString text = b.to_meta_text();
    // Half of the key is enough to fail this, so a shortened copy is caught too.
    EXPECT_FALSE(text.contains(u"ABCD-1234")) << text.toStdString();
    EXPECT_EQ(QrzBookStatus::from_meta_text(text), b);

    // The quotation marks in the book name check that the stored text escapes its values.
    const QrzBookStatus full = book("W1AW/P", "1200", "34", "12", "2020-01-01", "2024-12-31", "Book \"1\"", "W1AW");
    EXPECT_EQ(QrzBookStatus::from_meta_text(full.to_meta_text()), full);
    // Text without a known figure must give nullopt, not an empty status that looks as if it had
    // been stored.
    for (const char* bad : {"", "not json", "[1,2]", "{}", "{\"other\":\"x\"}"})
        EXPECT_EQ(QrzBookStatus::from_meta_text(QString::fromLatin1(bad)), std::nullopt) << bad;
}

// ---------------------------------------------------------------- texts

TEST(BookStatusText, NamesWhatQrzGaveAndLeavesTheRestOut) {
    struct Case {
        QrzBookStatus book;
        QString text;
    };
    // The owner appears only when it differs from the callsign: TE5T is not repeated, W1AW beside
    // W1AW/P is. A count of "0" is shown while an empty one is skipped, and 20230101 is rewritten
    // as 2023-01-01. The 100-letter name is cut to 80 and an ellipsis, which also drops its
    // trailing control character; the one in the owner becomes U+FFFD.
    const Case cases[] = {
        {book("TE5T", "1200", "34", "12", "2020-01-01", "2024-12-31", {}, "TE5T"),
         "QRZ logbook TE5T: 1200 QSOs, 34 confirmed, 12 DXCC, 2020-01-01 to 2024-12-31"},
        {book("W1AW/P", "5", "0", "1", "20230101", "", "Portable", "W1AW"),
         "QRZ logbook W1AW/P \u201cPortable\u201d (owner W1AW): 5 QSOs, 0 confirmed, 1 DXCC, from 2023-01-01"},
        {book("K1ABC", "", "", "", "", "2024-06-30"), "QRZ logbook K1ABC: until 2024-06-30"},
        {book("K1ABC", "", "", "", "", ""), "QRZ logbook K1ABC"},
        // What an answer should not hold: counts that are no plain numbers
        // are left out, texts are one line of a sane length, and a
        // direction control cannot turn the rest of the line around.
        {book("K1ABC", "99999999999999", "-5", "1e308", "", ""), "QRZ logbook K1ABC"},
        {book("K1ABC", "12", "", "", "", "", QString(100, u'b') + QChar(0x202e), QStringLiteral("AB\u202eCD")),
         QStringLiteral("QRZ logbook K1ABC \u201c") + QString(80, u'b') +
             QStringLiteral("\u2026\u201d (owner AB\uFFFDCD): 12 QSOs")},
    };
    for (const Case& c : cases) EXPECT_EQ(book_status_text(c.book), c.text) << dump(c.book);
}

TEST(ExplainRefusal, ActionableRefusalsExplainedOthersAsQrzWroteThem) {
    // Holds only what the explanations quote, the callsign and both dates.
    const std::optional<QrzBookStatus> known = book("W1AW", "", "", "", "2020-01-01", "2024-12-31");
    const std::optional<QrzBookStatus> unknown;
    const QString own_logbook = QStringLiteral(
        ". On QRZ each callsign, /P and other suffixes included, has its own logbook and its own API key: "
        "log this QSO with the key of that callsign's logbook");
    const QString range_set = QStringLiteral(". The date range is set in the logbook's settings on QRZ");
    struct Case {
        const char* name;
        QString reason;
        std::optional<QrzBookStatus> book;
        QString expected;
    };
    // The known phrases match in any letter case and anywhere in the reason, and the reason itself
    // stays in front unchanged. A status without dates gets the same wording as no status at all.
    // Near misses, such as a station refusal lacking "for this logbook", come back untouched.
    const Case cases[] = {
        {"station_known", "wrong station_callsign for this logbook", known,
         "wrong station_callsign for this logbook \u2014 the QSO's station callsign is not W1AW, the callsign this "
         "logbook is for" + own_logbook},
        {"station_unknown", "Unable to add QSO to database: Wrong Station_Callsign for this logbook", unknown,
         "Unable to add QSO to database: Wrong Station_Callsign for this logbook \u2014 the QSO's station callsign "
         "is not the one this logbook is for" + own_logbook},
        {"range_known", "outside date range", known,
         "outside date range \u2014 the QSO's date is outside this logbook's date range (2020-01-01 to "
         "2024-12-31)" + range_set},
        {"range_unknown", "QSO Outside Date Range", unknown,
         "QSO Outside Date Range \u2014 the QSO's date is outside the range of dates this logbook takes" +
             range_set},
        {"range_of_a_book_without_dates", "outside date range", book("W1AW", "1", "", "", "", ""),
         "outside date range \u2014 the QSO's date is outside the range of dates this logbook takes" + range_set},
        {"other_refusal", "wrong band", known, "wrong band"},
        {"station_without_the_words", "Wrong station_callsign K1ABC", known, "Wrong station_callsign K1ABC"},
        {"empty", "", known, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(explain_qrz_refusal(c.reason, c.book), c.expected) << c.name;
}

}  // namespace
}  // namespace vantrel
