// The station heard in a decoded message: its call and grid, CQ or QRZ,
// and whether the message is addressed to the operator.
#include "core/dxcc/decode_text.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// The own call that Message hands to heard_station for each row. The to_me column is worked out
// against it, so another call here means deriving that column anew.
constexpr const char* OWN = "K1ABC";

// One message and the complete result expected for it. Rows are filled by position, so call, grid
// and to must keep their order: a swap still compiles, as all are strings. An empty string means
// the message gives no such part.
struct HeardCase {
    const char* message;
    const char* call;
    const char* grid;
    const char* to;
    bool answerable;
    // Separate from the addressee in to: "K1ABC RR73; W9XYZ <KH1/KH7Z> -08" gives to W9XYZ, yet
    // to_me is true because the first half speaks to K1ABC.
    bool to_me;  // with own call K1ABC
};

// GoogleTest prints a failing parameter through this operator; without it the row would show as
// raw bytes. The quotes make the empty message and outer blanks visible.
std::ostream& operator<<(std::ostream& os, const HeardCase& c) { return os << '"' << c.message << '"'; }

class HeardStationOf : public ::testing::TestWithParam<HeardCase> {};

// Every field is checked with EXPECT, so one wrong field does not hide the others. The last check
// repeats the message without an own call, which must turn even the rows with to_me true to false.
TEST_P(HeardStationOf, Message) {
    const HeardCase& c = GetParam();
    const HeardStation h = heard_station(QString::fromLatin1(c.message), QString::fromLatin1(OWN));
    EXPECT_EQ(h.call, QString::fromLatin1(c.call));
    EXPECT_EQ(h.grid, QString::fromLatin1(c.grid));
    EXPECT_EQ(h.to_call, QString::fromLatin1(c.to));
    EXPECT_EQ(h.answerable, c.answerable);
    EXPECT_EQ(h.to_me, c.to_me);
    // Without an own call nothing is addressed to the operator.
    EXPECT_FALSE(heard_station(QString::fromLatin1(c.message)).to_me);
}

// The caller is the first token shaped like a call after CQ or QRZ, so DX, POTA and 145 are
// stepped over. "CQ TEST" has no such token and yields nothing. With "<...>" the call is unknown,
// and the grid JO62 is dropped with it instead of being reported alone. The operator's own CQ
// stays answerable but is not addressed to the operator, since a CQ names no addressee.
INSTANTIATE_TEST_SUITE_P(
    Cq, HeardStationOf,
    ::testing::Values(HeardCase{"CQ DL1ABC JO62", "DL1ABC", "JO62", "", true, false},
                      HeardCase{"CQ DX DL1ABC JO62", "DL1ABC", "JO62", "", true, false},
                      HeardCase{"CQ POTA DL1ABC JO62", "DL1ABC", "JO62", "", true, false},
                      HeardCase{"CQ 145 DL1ABC JO62", "DL1ABC", "JO62", "", true, false},
                      HeardCase{"QRZ DL1ABC JO62", "DL1ABC", "JO62", "", true, false},
                      HeardCase{"CQ DL1ABC", "DL1ABC", "", "", true, false},
                      HeardCase{"CQ DL1ABC/P JO62", "DL1ABC/P", "JO62", "", true, false},
                      HeardCase{"CQ <DL1ABC/QRP> JO62", "DL1ABC/QRP", "JO62", "", true, false},
                      HeardCase{"cq dl1abc jo62", "DL1ABC", "JO62", "", true, false},
                      HeardCase{"  CQ   DL1ABC   JO62  ", "DL1ABC", "JO62", "", true, false},
                      HeardCase{"CQ <...> JO62", "", "", "", false, false},
                      HeardCase{"CQ TEST", "", "", "", false, false},
                      HeardCase{"CQ K1ABC FN42", "K1ABC", "FN42", "", true, false}));

// The first call is the addressee and the second the station heard, so "W9XYZ K1ABC 579 MA" is
// heard from K1ABC and to_me is false. None of these rows is answerable; that is kept for CQ and
// QRZ. RR73 has the letters and digits of a grid but must leave the grid empty, while the R in "R
// JO62" is stepped over. "K1ABC/P" as addressee still counts as the operator, although to keeps
// the suffix. "<...>" as sender leaves call empty but keeps to.
INSTANTIATE_TEST_SUITE_P(
    TwoCalls, HeardStationOf,
    ::testing::Values(HeardCase{"K1ABC DL1ABC -12", "DL1ABC", "", "K1ABC", false, true},
                      HeardCase{"K1ABC DL1ABC +05", "DL1ABC", "", "K1ABC", false, true},
                      HeardCase{"K1ABC DL1ABC R-12", "DL1ABC", "", "K1ABC", false, true},
                      HeardCase{"K1ABC DL1ABC RR73", "DL1ABC", "", "K1ABC", false, true},
                      HeardCase{"K1ABC DL1ABC RRR", "DL1ABC", "", "K1ABC", false, true},
                      HeardCase{"K1ABC DL1ABC 73", "DL1ABC", "", "K1ABC", false, true},
                      HeardCase{"K1ABC DL1ABC JO62", "DL1ABC", "JO62", "K1ABC", false, true},
                      HeardCase{"K1ABC DL1ABC R JO62", "DL1ABC", "JO62", "K1ABC", false, true},
                      HeardCase{"K1ABC DL1ABC", "DL1ABC", "", "K1ABC", false, true},
                      HeardCase{"<K1ABC> DL1ABC", "DL1ABC", "", "K1ABC", false, true},
                      HeardCase{"K1ABC/P DL1ABC -03", "DL1ABC", "", "K1ABC/P", false, true},
                      HeardCase{"W9XYZ DL1ABC -12", "DL1ABC", "", "W9XYZ", false, false},
                      HeardCase{"W9XYZ <DL1ABC/P> R-07", "DL1ABC/P", "", "W9XYZ", false, false},
                      HeardCase{"W9XYZ <...> -12", "", "", "W9XYZ", false, false},
                      // A rover: /R belongs to the call, the grid follows.
                      HeardCase{"DL1ABC K1XYZ/R FN31", "K1XYZ/R", "FN31", "DL1ABC", false, false},
                      HeardCase{"K1XYZ/R W9XYZ/R R EN37", "W9XYZ/R", "EN37", "K1XYZ/R", false, false},
                      // Contest exchanges.
                      HeardCase{"W9XYZ K1ABC 579 MA", "K1ABC", "", "W9XYZ", false, false},
                      HeardCase{"TU; K1ABC W9XYZ R 579 WI", "W9XYZ", "", "K1ABC", false, true},
                      // DXpedition: both the previous and the next station.
                      HeardCase{"K1ABC RR73; W9XYZ <KH1/KH7Z> -08", "KH1/KH7Z", "", "W9XYZ", false, true},
                      HeardCase{"W8AAA RR73; K1ABC <KH1/KH7Z> -08", "KH1/KH7Z", "", "K1ABC", false, true},
                      HeardCase{"W8AAA RR73; W9XYZ <KH1/KH7Z> -08", "KH1/KH7Z", "", "W9XYZ", false, false}));

// A single call is not enough: "K1ABC JO62" has an addressee's place filled but no sender, so to
// stays empty as well. The last three rows guard against a second token that only resembles a
// call, namely a grid or a report with /R, or the six-character locator JO62QM.
INSTANTIATE_TEST_SUITE_P(
    NoStation, HeardStationOf,
    ::testing::Values(HeardCase{"TNX BOB 73 GL", "", "", "", false, false},
                      HeardCase{"73 GL K1ABC", "", "", "", false, false},
                      HeardCase{"123456789ABCDEF012", "", "", "", false, false},
                      HeardCase{"", "", "", "", false, false},
                      HeardCase{"K1ABC JO62", "", "", "", false, false},
                      HeardCase{"K1ABC FN31/R", "", "", "", false, false},
                      HeardCase{"K1ABC R-12/R", "", "", "", false, false},
                      HeardCase{"K1ABC JO62QM", "", "", "", false, false}));

// What the two shape tests say of one token on its own. Both may be false, but no row has both
// true: a token is never a call and a grid at once.
struct TokenCase {
    const char* token;
    bool callsign;
    bool grid;
};

std::ostream& operator<<(std::ostream& os, const TokenCase& c) { return os << '"' << c.token << '"'; }

class TokenShape : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenShape, CallOrGrid) {
    EXPECT_EQ(is_callsign(QString::fromLatin1(GetParam().token)), GetParam().callsign);
    EXPECT_EQ(is_grid4(QString::fromLatin1(GetParam().token)), GetParam().grid);
}

// The grid letters end at R, so RR99 passes and SS62 does not; RR73 would fit but is kept out
// because it is a sign-off. A call may start with a digit (2E0XYZ), carry several digits
// (DL100ABC) or stand in angle brackets, but the four parts of "DL1ABC/P/QRP/X" are too many.
// Lower case is accepted for grids.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenShape,
    ::testing::Values(TokenCase{"DL1ABC", true, false}, TokenCase{"K1A", true, false},
                      TokenCase{"2E0XYZ", true, false}, TokenCase{"4U1ITU", true, false},
                      TokenCase{"DL100ABC", true, false}, TokenCase{"VP2E/K1ABC", true, false},
                      TokenCase{"K1ABC/QRP", true, false}, TokenCase{"<KH1/KH7Z>", true, false},
                      TokenCase{"KH1/KH7Z", true, false}, TokenCase{"JO62", false, true},
                      TokenCase{"jo62", false, true}, TokenCase{"RR99", false, true},
                      TokenCase{"SS62", false, false}, TokenCase{"RR73", false, false},
                      TokenCase{"JO62QM", false, false}, TokenCase{"FN31/R", false, false},
                      TokenCase{"R-12", false, false}, TokenCase{"-12", false, false},
                      TokenCase{"73", false, false}, TokenCase{"RRR", false, false},
                      TokenCase{"CQ", false, false}, TokenCase{"POTA", false, false},
                      TokenCase{"DL1ABC/P/QRP/X", false, false}, TokenCase{"", false, false}));

// The longest part between slashes is taken as the call: in "KH1/KH7Z" the lengths are 3 and 4, so
// KH7Z wins, whichever side it stands on. The result is in upper case and without brackets, and
// empty input gives an empty string.
TEST(BaseCall, LongestPart) {
    EXPECT_EQ(base_call(u"K1ABC/P"), "K1ABC");
    EXPECT_EQ(base_call(u"vp2e/k1abc"), "K1ABC");
    EXPECT_EQ(base_call(u"<DL1ABC>"), "DL1ABC");
    EXPECT_EQ(base_call(u"KH1/KH7Z"), "KH7Z");
    EXPECT_EQ(base_call(u""), "");
}

}  // namespace
