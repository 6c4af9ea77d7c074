// Response parsing, HTML character references and body decoding of the QRZ
// client: pure functions, no network.
#include "core/qrz/html_entities.h"
#include "core/qrz/html_entities_table.h"
#include "core/qrz/qrz_api.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cstring>
#include <initializer_list>
#include <ostream>
#include <utility>

namespace vantrel {
namespace {

using Pairs = std::vector<std::pair<QString, QString>>;

// Turns a case's written list into the type the parser returns, so the two can be compared with a
// plain ==. The expected lists name each key once; a body that repeats a key, such as
// RESULT=FAIL&RESULT=OK, is expected to give only the surviving pair.
QrzResponse to_map(const Pairs& pairs) {
    QrzResponse map;
    for (const auto& [k, v] : pairs) map.insert(k, v);
    return map;
}

// Renders a map for failure messages. The brackets make blanks and empty values visible: a kept
// leading space prints as RESULT=[ OK] and an empty reason as REASON=[].
std::string dump(const QrzResponse& map) {
    std::string out;
    for (auto it = map.begin(); it != map.end(); ++it) {
        out += it.key().toStdString() + "=[" + it.value().toStdString() + "] ";
    }
    return out;
}

// ---------------------------------------------------------------------------
// parse_response

struct ParseCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Read up to its terminating zero, so a case can't contain an embedded U+0000.
    const char16_t* body;
    // Values in decoded form. The order is free: cases with trailing pairs list ADIF last although
    // it comes earlier in the body.
    Pairs expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseResponse : public ::testing::TestWithParam<ParseCase> {};

// The text reading, and the page reading of the same body in UTF-8.
TEST_P(ParseResponse, GivesTheExpectedMap) {
    const ParseCase& c = GetParam();
    const QrzResponse got = QrzClient::parse_response(QStringView(c.body));
    EXPECT_EQ(got, to_map(c.expected)) << "got: " << dump(got);
    // The same expectation serves both readings because toUtf8 yields well-formed input here;
    // stray bytes are left to the ParsePage test. EXPECT rather than ASSERT lets one run report
    // both results.
    const QrzResponse page = QrzClient::parse_page(QString::fromUtf16(c.body).toUtf8());
    EXPECT_EQ(page, to_map(c.expected)) << "page: " << dump(page);
}

// The cases fix the order of work: pairs are split off before references are decoded. In
// "&lt;c:8&gt;&amp;RESULT=&lt;eor&gt;&RESULT=OK" the first RESULT= follows an escaped ampersand
// and stays in the ADIF text, while the bare one starts a pair. Decoding first would make the two
// look alike. After the ADIF field only known keys end it, so &FOO=1 remains part of its value.
const ParseCase PARSE_CASES[] = {
    {"two_pairs", u"RESULT=OK&COUNT=12", {{"RESULT", "OK"}, {"COUNT", "12"}}},
    {"lower_case_key_is_upper_cased", u"result=OK", {{"RESULT", "OK"}}},
    {"key_trimmed_value_not", u" result \t= OK", {{"RESULT", " OK"}}},
    {"empty_body", u"", {}},
    {"part_without_equals_ignored", u"JUNK&RESULT=OK&&", {{"RESULT", "OK"}}},
    {"value_keeps_further_equals", u"A=1=2", {{"A", "1=2"}}},
    {"later_value_wins", u"RESULT=FAIL&RESULT=OK", {{"RESULT", "OK"}}},
    {"empty_value_is_kept", u"RESULT=FAIL&REASON=", {{"RESULT", "FAIL"}, {"REASON", ""}}},
    // An "&" that begins a character reference belongs to the value; one
    // followed by a key and "=" begins the next pair, also where the key
    // starts like a reference ("&REG" is one without ";").
    {"escaped_amp_is_part_of_a_head_value", u"REASON=Tom &amp; Jerry&RESULT=FAIL",
     {{"REASON", "Tom & Jerry"}, {"RESULT", "FAIL"}}},
    {"escaped_markup_in_reason_and_extended",
     u"RESULT=FAIL&REASON=wrong &lt;eor&gt; at &quot;x&quot;&EXTENDED=it&#39;s &#x3C;1&gt;&COUNT=0",
     {{"RESULT", "FAIL"}, {"REASON", "wrong <eor> at \"x\""}, {"EXTENDED", "it's <1>"}, {"COUNT", "0"}}},
    {"key_that_looks_like_a_reference", u"REASON=x&amp;&REGION=1&LT=2",
     {{"REASON", "x&"}, {"REGION", "1"}, {"LT", "2"}}},
    {"bare_amp_still_separates", u"REASON=a & b&RESULT=FAIL", {{"REASON", "a "}, {"RESULT", "FAIL"}}},
    {"adif_decoded_as_one_piece", u"RESULT=OK&ADIF=&lt;call:5&gt;K1ABC&lt;comment:3&gt;A&amp;B&lt;eor&gt;",
     {{"RESULT", "OK"}, {"ADIF", "<call:5>K1ABC<comment:3>A&B<eor>"}}},
    {"adif_at_start_lower_case", u"adif=&lt;call:1&gt;A&amp;B=1", {{"ADIF", "<call:1>A&B=1"}}},
    {"xadif_is_an_ordinary_key", u"XADIF=1&RESULT=OK", {{"XADIF", "1"}, {"RESULT", "OK"}}},
    {"adif_in_head_replaced_by_adif_field", u" ADIF=head&ADIF=body", {{"ADIF", "body"}}},
    {"adif_field_empty", u"RESULT=OK&ADIF=", {{"RESULT", "OK"}, {"ADIF", ""}}},
    // The service puts pairs after the ADIF field ("COUNT=..&ADIF=..&RESULT=OK").
    {"result_after_adif", u"COUNT=2&ADIF=&lt;call:5&gt;K1ABC\n&lt;eor&gt;\n\n&RESULT=OK",
     {{"COUNT", "2"}, {"RESULT", "OK"}, {"ADIF", "<call:5>K1ABC\n<eor>\n\n"}}},
    {"several_pairs_after_adif", u"ADIF=&lt;a:1&gt;x&lt;EOR&gt;&result=OK&LOGIDS=1,2&REASON=a&amp;b",
     {{"RESULT", "OK"}, {"LOGIDS", "1,2"}, {"REASON", "a&b"}, {"ADIF", "<a:1>x<EOR>"}}},
    {"pair_after_empty_adif", u"COUNT=0&ADIF=&RESULT=FAIL", {{"COUNT", "0"}, {"RESULT", "FAIL"}, {"ADIF", ""}}},
    {"pair_after_unterminated_record", u"ADIF=&lt;call:4&gt;K1AB&STATUS=OK",
     {{"STATUS", "OK"}, {"ADIF", "<call:4>K1AB"}}},
    {"trailing_pair_wins_over_head", u"RESULT=FAIL&ADIF=&lt;a:1&gt;x&lt;eor&gt;&RESULT=OK",
     {{"RESULT", "OK"}, {"ADIF", "<a:1>x<eor>"}}},
    {"unknown_key_after_adif_stays_adif_text", u"ADIF=&lt;a:1&gt;x&lt;eor&gt;&FOO=1",
     {{"ADIF", "<a:1>x<eor>&FOO=1"}}},
    {"escaped_key_lookalike_inside_a_record", u"ADIF=&lt;c:8&gt;&amp;RESULT=&lt;eor&gt;&RESULT=OK",
     {{"RESULT", "OK"}, {"ADIF", "<c:8>&RESULT=<eor>"}}},
    {"legacy_refusal_has_status_not_result", u"STATUS=AUTH&REASON=invalid api key",
     {{"STATUS", "AUTH"}, {"REASON", "invalid api key"}}},
};

// Names each instance after its case, as in Bodies/ParseResponse.GivesTheExpectedMap/two_pairs,
// instead of by index, so a filter keeps working when cases are inserted.
INSTANTIATE_TEST_SUITE_P(Bodies, ParseResponse, ::testing::ValuesIn(PARSE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// html_unescape

QByteArray unescape_utf8(const QByteArray& in) {
    QByteArray out;
    // The view only borrows the bytes of the input, which outlives the call, and carries an
    // explicit length, so no terminator is relied on.
    html_unescape_utf8_into(std::string_view(in.constData(), static_cast<std::size_t>(in.size())), out);
    return out;
}

struct EntityCase {
    const char16_t* in;
    const char16_t* out;
};

TEST(HtmlUnescape, FollowsTheHtml5CharacterReferenceRules) {
    // Some results worth tracing: &notit; has no full match, so the legacy name "not" is taken and
    // "it;" stays as text. Number 128 maps to the euro sign, but 0x81 has no replacement and stays
    // U+0081. Zero, surrogates and anything above 0x10FFFF (1114111) give U+FFFD; the twenty-digit
    // number exceeds 64 bits, so an accumulator that wraps around could produce a wrong character
    // instead.
    const EntityCase cases[] = {
        {u"", u""},
        {u"plain text", u"plain text"},
        {u"&lt;&gt;&amp;&quot;&apos;", u"<>&\"'"},
        {u"&AMP;&LT;&GT;", u"&<>"},
        // legacy names also without ";", longest match first
        {u"&amp &lt&gtx &copy2024", u"& <>x \u00A92024"},
        {u"&notit; &notin; &not", u"\u00ACit; \u2209 \u00AC"},
        // names that give two code points or one beyond the BMP
        {u"&Afr;&ThickSpace;&nvlt;", u"\U0001D504\u205F\u200A<\u20D2"},
        // not references: left as they are
        {u"a&b & c &unknown; &; &é &", u"a&b & c &unknown; &; &é &"},
        {u"&Afr &amq;", u"&Afr &amq;"},
        // numeric
        {u"&#65;&#x42;&#X43;&#68&#x45x", u"ABCDEx"},
        {u"&#0065;&#x00000041;", u"AA"},
        {u"&#; &#x; &#xg; &#-1;", u"&#; &#x; &#xg; &#-1;"},
        {u"&#128;&#x9F;&#x81;&#150;", u"\u20AC\u0178\u0081\u2013"},
        {u"&#0;&#xD800;&#xDFFF;&#x110000;&#99999999999999999999;", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {u"&#x1F600;&#1114111;", u"\U0001F600\U0010FFFF"},
        {u"&#x7F;&#xFFFF;", u"\u007F\uFFFF"},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf16(c.in);
        EXPECT_EQ(html_unescape(in), QString::fromUtf16(c.out)) << in.toStdString();
        // The byte version must agree with the UTF-16 one, with results written as UTF-8: U+0081
        // comes out as the two bytes C2 81, not as a single 81.
        EXPECT_EQ(unescape_utf8(in.toUtf8()), QString::fromUtf16(c.out).toUtf8()) << in.toStdString();
    }
}

TEST(HtmlUnescape, DecodesEveryNameOfTheTable) {
    using namespace html_entities;
    std::size_t without_semicolon = 0;
    for (std::size_t i = 0; i < NAMED_REFERENCE_COUNT; ++i) {
        const QString name = QString::fromLatin1(NAMED_REFERENCES[i].name);
        // Table names include their ";", so a legacy name such as "amp" is an entry separate from
        // "amp;".
        if (!name.endsWith(u';')) ++without_semicolon;
        if (i > 0) {
            // Strictly less, so a duplicate fails as well as a misplaced name. With strcmp a
            // prefix sorts before its longer forms: "amp" before "amp;".
            EXPECT_LT(std::strcmp(NAMED_REFERENCES[i - 1].name, NAMED_REFERENCES[i].name), 0) << "unsorted at " << i;
        }
        const QString value = QString::fromUtf16(NAMED_REFERENCES[i].value);
        // The letters around the reference show that exactly the name is consumed: "x&amp;y" must
        // give "x&y", with nothing lost or left over on either side.
        EXPECT_EQ(html_unescape(QStringLiteral("x&") + name + QStringLiteral("y")),
                  QStringLiteral("x") + value + QStringLiteral("y")) << name.toStdString();
        EXPECT_EQ(unescape_utf8("x&" + name.toLatin1() + "y"), (QStringLiteral("x") + value + QStringLiteral("y")).toUtf8())
            << name.toStdString();
    }
    // The standard's table: 2,231 names, 106 of them also without ";".
    EXPECT_EQ(NAMED_REFERENCE_COUNT, 2231u);
    // Leaves 2,125 entries that end in ";".
    EXPECT_EQ(without_semicolon, 106u);
}

// ---------------------------------------------------------------------------
// decode_body

TEST(DecodeBody, Utf8WithStrayBytesAsLatin1) {
    // Well-formed sequences are decoded, and each byte outside one becomes the code point of the
    // same number. The refused forms would otherwise give "/" (C0 AF), U+D800 (ED A0 80) and
    // U+110000 (F4 90 80 80). When adding cases, note that a \x escape swallows all hex digits
    // after it, so a following letter from a to f needs a split literal.
    const std::pair<QByteArray, const char16_t*> cases[] = {
        {QByteArray("RESULT=OK"), u"RESULT=OK"},
        {QByteArray("Jos\xc3\xa9 M\xc3\xbcller"), u"José Müller"},
        {QByteArray("Jos\xe9 M\xfcller"), u"José Müller"},                  // Latin-1 only
        {QByteArray("M\xc3\xbcller Jos\xe9"), u"Müller José"},             // both in one body
        {QByteArray("end \xc3"), u"end \u00C3"},                            // cut sequence
        {QByteArray("\xc0\xaf"), u"\u00C0\u00AF"},                          // overlong
        {QByteArray("\xed\xa0\x80"), u"\u00ED\u00A0\u0080"},                // encoded surrogate
        {QByteArray("\xf4\x90\x80\x80"), u"\u00F4\u0090\u0080\u0080"},      // beyond U+10FFFF
        {QByteArray("\xf0\x9f\x98\x80 \xe2\x82\xac \xff"), u"\U0001F600 \u20AC \u00FF"},
    };
    for (const auto& [bytes, text] : cases) {
        // Hex shows the exact input even where the bytes aren't valid text.
        EXPECT_EQ(QrzClient::decode_body(bytes), QString::fromUtf16(text)) << bytes.toHex().toStdString();
    }
}

// A page's stray bytes, in the ADIF field and in the pairs around it, read
// as the text reading of the decoded body reads them.
TEST(ParsePage, StrayBytesAndReferencesAsTheTextReading) {
    // Stray bytes sit where they could upset the parsing: C3 directly before &#65; must not join
    // with the decoded "A", and C3 inside "eor" keeps that tag from being an end-of-record mark.
    // Other bodies end in an unterminated &amp or a cut sequence.
    const QByteArray cases[] = {
        "COUNT=2&ADIF=&lt;name:4&gt;Jos\xe9&lt;eor&gt;&lt;name:6&gt;M\xc3\xbcller&lt;eor&gt;&RESULT=OK",
        "REASON=caf\xe9 &amp; more&ADIF=&lt;a:3&gt;\xc3&#65;\xff&lt;eor&gt;\xf0\x9f\x98\x80&STATUS=\xe9",
        "ADIF=&lt;comment:5&gt;&eacute&nGt;&#x1F600;&#128;&lt;eor&gt;&result=OK",
        "ADIF=\xed\xa0\x80\xc0\xaf&lt;a:1&gt;&lt;eor&gt;&amp",
        "RESULT=FAIL&REASON=no entries \xc3",
        "ADIF=&lt;call:4&gt;W1AW&lt;eor\xc3&gt;&COUNT=1",
    };
    for (const QByteArray& body : cases) {
        // The expectation is computed rather than written out, so this test proves agreement
        // between the two paths; the literal results of each step are fixed by ParseResponse and
        // DecodeBody.
        const QrzResponse want = QrzClient::parse_response(QrzClient::decode_body(body));
        EXPECT_EQ(QrzClient::parse_page(body), want) << body.toHex().toStdString() << " want " << dump(want);
    }
}

}  // namespace
}  // namespace vantrel
