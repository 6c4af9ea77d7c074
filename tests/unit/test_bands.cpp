// Band plan, prefix-to-country table, callsigns in message text.
#include "core/adif/bands_countries.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace vantrel;

// Both edges belong to a band: 14350000 is still 20m and 14350001 is none. Zero, negative and
// out-of-band frequencies give an empty name.
TEST(BandFromFreqHz, BoundsAreInclusive) {
    struct Case {
        std::int64_t hz;
        const char* band;
    } cases[] = {
        {14074000, "20m"},  {14350000, "20m"}, {14350001, ""},      {14000000, "20m"},
        {13999999, ""},     {135700, "2190m"}, {137800, "2190m"},   {135699, ""},
        {0, ""},            {-14074000, ""},   {1300000000, "23cm"}, {1300000001, ""},
        {222000000, "1.25m"}, {50313000, "6m"}, {7074000, "40m"},   {472000, "630m"},
    };
    for (const Case& c : cases) EXPECT_EQ(band_from_freq_hz(c.hz), c.band) << c.hz;
    // every row answers its own name at both bounds
    for (const Band& b : BANDS) {
        // Walking the table covers new rows without new cases, and fails if another row claims one
        // of a band's edges first.
        EXPECT_EQ(band_from_freq_hz(b.lower_hz), b.name);
        EXPECT_EQ(band_from_freq_hz(b.upper_hz), b.name);
    }
}

TEST(PrefixTable, ShapeAndLongestFirstOrder) {
    std::set<std::string> prefixes, codes;
    for (const PrefixCountry& r : PREFIX_COUNTRY) {
        // A prefix may occur only once, since a second row would make its country ambiguous. Codes
        // may repeat: mainland USA and Hawaii both use US.
        EXPECT_TRUE(prefixes.insert(r.prefix).second) << "duplicate prefix " << r.prefix;
        codes.insert(r.code);
    }
    EXPECT_EQ(codes.size(), 103u);
    EXPECT_TRUE(codes.count("XK"));
    const auto sorted = prefix_country_sorted();
    // Stops here on a wrong size, because the loops below index up to 248 + 7 = 255.
    ASSERT_EQ(sorted.size(), 256u);
    const char* first_ten[] = {"KG4", "KH6", "KP4", "HB9", "HB3", "3D2", "VP8", "VP9", "KP2", "KP5"};
    // Longer prefixes come first, so that a scan meets KP4 before K. Equal lengths are not in
    // alphabetical order: HB9 stands before HB3.
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(sorted[static_cast<std::size_t>(i)].prefix, first_ten[i]);
    const char* last_eight[] = {"K", "N", "W", "G", "M", "F", "I", "R"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(sorted[248 + static_cast<std::size_t>(i)].prefix, last_eight[i]);
}

// The longest prefix wins, so KP4ABC is Puerto Rico although K alone is the United States. Of
// several segments the first usable one decides: W1/DL1ABC gives the United States, DL1ABC/W1
// gives Germany, and P/DL1ABC passes over the P. Outer white space and letter case do not matter.
TEST(CountryFromCallsign, LongestPrefixSuffixesAndSegments) {
    struct Case {
        const char* call;
        const char* name;
        const char* code;
    } cases[] = {
        {"DL1ABC/P", "Germany", "DE"},
        {"DL1ABC/MM", "Germany", "DE"},
        {"DL1ABC/QRP", "Germany", "DE"},
        {"  dl1abc/p \t", "Germany", "DE"},
        {"KP4ABC", "Puerto Rico", "PR"},
        {"KH6ABC", "USA (Hawaii)", "US"},
        {"K1ABC", "United States", "US"},
        {"GM4ABC", "Scotland", "GB"},
        {"G4ABC", "England", "GB"},
        {"M0ABC", "England", "GB"},
        {"2E0ABC", "England", "GB"},
        {"RA3ABC", "Russia", "RU"},
        {"R3ABC", "Russia", "RU"},
        {"UA3ABC", "Russia", "RU"},
        {"UR5ABC", "Ukraine", "UA"},
        {"W1/DL1ABC", "United States", "US"},
        {"DL1ABC/W1", "Germany", "DE"},
        {"P/DL1ABC", "Germany", "DE"},
        {"Z60A", "Kosovo", "XK"},
        {"3D2AG", "Fiji", "FJ"},
        {"QQ1ABC", "", ""},
        {"", "", ""},
        {"/", "", ""},
        {"P", "", ""},
        {"PORTABLE/MARITIME", "", ""},
        {"QQ1/", "", ""},
    };
    for (const Case& c : cases) {
        const Country got = country_from_callsign(QString::fromUtf8(c.call));
        // No match leaves both name and code empty, so the two are checked together.
        EXPECT_EQ(got.name, c.name) << c.call;
        EXPECT_EQ(got.code, c.code) << c.call;
    }
}

// The token needs a digit with one to three letters after it and may carry one suffix: K1ABCDE has
// four letters, K11 and JN47 have none. Lower case is refused here, unlike in the country lookup.
TEST(CallsignToken, Shape) {
    struct Case {
        const char* token;
        bool fits;
    } cases[] = {
        {"DL1ABC", true}, {"4X1AB", true},   {"W1A", true},      {"DL1ABC/P", true},
        {"3D2AG", true},  {"K1ABCDE", false}, {"ABCD1EF", false}, {"1ABC", false},
        {"JN47", false},  {"-12", false},    {"dl1abc", false},  {"W1/DL1ABC", false},
        {"DL1ABC/", false}, {"DL1ABC/P/M", false}, {"", false},  {"K11", false},
    };
    for (const Case& c : cases) EXPECT_EQ(_is_callsign_token(QString::fromUtf8(c.token)), c.fits) << c.token;
    // A word added to the ignore list must never pass as a callsign, whatever its shape.
    for (const char* w : MESSAGE_IGNORE_TOKENS) EXPECT_FALSE(_is_callsign_token(QString::fromUtf8(w))) << w;
}

// Tokens are tried from the left and the first that fits is returned, so "K1ABC DL1ABC -12" gives
// K1ABC. Angle brackets around a call are dropped, but <...> holds no call. W1/DL1ABC is not split
// into its parts, so that message gives an empty result.
TEST(ExtractCallsignFromMessage, FirstCallsignToken) {
    struct Case {
        const char* message;
        const char* call;
    } cases[] = {
        {"CQ DL1ABC JN47", "DL1ABC"},
        {"CQ DX DL1ABC JN47", "DL1ABC"},
        {"CQ POTA DL1ABC JN47", "DL1ABC"},
        {"<K1ABC> DL1ABC RR73", "K1ABC"},
        {"K1ABC DL1ABC -12", "K1ABC"},
        {"CQ <...> JN47", ""},
        {"CQ DL1ABC/P JN47", "DL1ABC/P"},
        {"CQ W1/DL1ABC JN47", ""},
        {"CQ\tTEST\n  K1ABC  FN31", "K1ABC"},
        {"", ""},
        {"73", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extract_callsign_from_message(QString::fromUtf8(c.message)), c.call) << c.message;
}
