/*
 * Looks up bands and countries in constant tables and picks callsigns out of message text. The
 * country lookup takes the slash-separated segments of a call in turn and tries each against a
 * copy of the prefix table sorted longest first, which is built on first use and then shared
 * read-only. The message search splits on white space and returns the first word that passes a
 * shape test. That test does not consult the prefix table, so a callsign found in a message may
 * still have no country.
 */
#include "core/adif/bands_countries.h"

#include <QList>

#include <algorithm>
#include <vector>

namespace vantrel {

// The ranges do not overlap, so at most one row fits a frequency. The array size is fixed here and
// in the header: a row deleted without lowering it leaves a zero-filled last row, which a
// frequency of 0 would then fit.
const std::array<Band, 19> BANDS = {{
    {135700, 137800, "2190m"},
    {472000, 479000, "630m"},
    {1800000, 2000000, "160m"},
    {3500000, 4000000, "80m"},
    {5250000, 5450000, "60m"},
    {7000000, 7300000, "40m"},
    {10100000, 10150000, "30m"},
    {14000000, 14350000, "20m"},
    {18068000, 18168000, "17m"},
    {21000000, 21450000, "15m"},
    {24890000, 24990000, "12m"},
    {28000000, 29700000, "10m"},
    {50000000, 54000000, "6m"},
    {70000000, 71000000, "4m"},
    {144000000, 148000000, "2m"},
    {222000000, 225000000, "1.25m"},
    {420000000, 450000000, "70cm"},
    {902000000, 928000000, "33cm"},
    {1240000000, 1300000000, "23cm"},
}};

// The rows do not stand in order of length, so a search from the top would go wrong: K comes
// before KP4, and KP4AB would land in the United States instead of Puerto Rico. Lookups go through
// sorted_table. Removing a row means lowering the size too, since a leftover row would hold null
// pointers that the sort reads as strings.
const std::array<PrefixCountry, 256> PREFIX_COUNTRY = {{
    {"KG4", "USA (Guantanamo Bay)", "US"},
    {"KH6", "USA (Hawaii)", "US"},
    {"KL", "USA (Alaska)", "US"},
    {"AL", "USA (Alaska)", "US"},
    {"K", "United States", "US"},
    {"N", "United States", "US"},
    {"W", "United States", "US"},
    {"AA", "United States", "US"},
    {"AB", "United States", "US"},
    {"AC", "United States", "US"},
    {"AD", "United States", "US"},
    {"AE", "United States", "US"},
    {"AF", "United States", "US"},
    {"AG", "United States", "US"},
    {"AI", "United States", "US"},
    {"AJ", "United States", "US"},
    {"AK", "United States", "US"},
    {"VE", "Canada", "CA"},
    {"VA", "Canada", "CA"},
    {"VO", "Canada", "CA"},
    {"VY", "Canada", "CA"},
    {"XE", "Mexico", "MX"},
    {"XF", "Mexico", "MX"},
    {"CE", "Chile", "CL"},
    {"CX", "Uruguay", "UY"},
    {"LU", "Argentina", "AR"},
    {"PY", "Brazil", "BR"},
    {"PP", "Brazil", "BR"},
    {"PQ", "Brazil", "BR"},
    {"PT", "Brazil", "BR"},
    {"PU", "Brazil", "BR"},
    {"ZV", "Brazil", "BR"},
    {"ZW", "Brazil", "BR"},
    {"HK", "Colombia", "CO"},
    {"YV", "Venezuela", "VE"},
    {"OA", "Peru", "PE"},
    {"CP", "Bolivia", "BO"},
    {"HC", "Ecuador", "EC"},
    {"HP", "Panama", "PA"},
    {"TI", "Costa Rica", "CR"},
    {"YS", "El Salvador", "SV"},
    {"HR", "Honduras", "HN"},
    {"YN", "Nicaragua", "NI"},
    {"TG", "Guatemala", "GT"},
    {"CO", "Cuba", "CU"},
    {"HI", "Dominican Republic", "DO"},
    {"KP4", "Puerto Rico", "PR"},
    {"G", "England", "GB"},
    {"M", "England", "GB"},
    {"2E", "England", "GB"},
    {"GM", "Scotland", "GB"},
    {"GW", "Wales", "GB"},
    {"GI", "Northern Ireland", "GB"},
    {"EI", "Ireland", "IE"},
    {"EJ", "Ireland", "IE"},
    {"F", "France", "FR"},
    {"TM", "France", "FR"},
    {"DL", "Germany", "DE"},
    {"DA", "Germany", "DE"},
    {"DB", "Germany", "DE"},
    {"DC", "Germany", "DE"},
    {"DD", "Germany", "DE"},
    {"DF", "Germany", "DE"},
    {"DG", "Germany", "DE"},
    {"DH", "Germany", "DE"},
    {"DJ", "Germany", "DE"},
    {"DK", "Germany", "DE"},
    {"DM", "Germany", "DE"},
    {"DO", "Germany", "DE"},
    {"DP", "Germany", "DE"},
    {"DQ", "Germany", "DE"},
    {"DR", "Germany", "DE"},
    {"I", "Italy", "IT"},
    {"IZ", "Italy", "IT"},
    {"EA", "Spain", "ES"},
    {"EB", "Spain", "ES"},
    {"EC", "Spain", "ES"},
    {"ED", "Spain", "ES"},
    {"CT", "Portugal", "PT"},
    {"CS", "Portugal", "PT"},
    {"CQ", "Portugal", "PT"},
    {"ON", "Belgium", "BE"},
    {"OO", "Belgium", "BE"},
    {"OQ", "Belgium", "BE"},
    {"OR", "Belgium", "BE"},
    {"PA", "Netherlands", "NL"},
    {"PB", "Netherlands", "NL"},
    {"PC", "Netherlands", "NL"},
    {"PD", "Netherlands", "NL"},
    {"PE", "Netherlands", "NL"},
    {"PF", "Netherlands", "NL"},
    {"PG", "Netherlands", "NL"},
    {"PH", "Netherlands", "NL"},
    {"PI", "Netherlands", "NL"},
    {"HB9", "Switzerland", "CH"},
    {"HB3", "Switzerland", "CH"},
    {"HE", "Switzerland", "CH"},
    {"OE", "Austria", "AT"},
    {"SM", "Sweden", "SE"},
    {"SA", "Sweden", "SE"},
    {"SB", "Sweden", "SE"},
    {"SK", "Sweden", "SE"},
    {"LA", "Norway", "NO"},
    {"LB", "Norway", "NO"},
    {"LJ", "Norway", "NO"},
    {"OZ", "Denmark", "DK"},
    {"OU", "Denmark", "DK"},
    {"OV", "Denmark", "DK"},
    {"OH", "Finland", "FI"},
    {"OF", "Finland", "FI"},
    {"OG", "Finland", "FI"},
    {"OI", "Finland", "FI"},
    {"TF", "Iceland", "IS"},
    {"SP", "Poland", "PL"},
    {"SN", "Poland", "PL"},
    {"SO", "Poland", "PL"},
    {"SQ", "Poland", "PL"},
    {"SR", "Poland", "PL"},
    {"3Z", "Poland", "PL"},
    {"OK", "Czech Republic", "CZ"},
    {"OL", "Czech Republic", "CZ"},
    {"OM", "Slovakia", "SK"},
    {"HA", "Hungary", "HU"},
    {"HG", "Hungary", "HU"},
    {"YO", "Romania", "RO"},
    {"YP", "Romania", "RO"},
    {"YQ", "Romania", "RO"},
    {"YR", "Romania", "RO"},
    {"LZ", "Bulgaria", "BG"},
    {"SV", "Greece", "GR"},
    {"SW", "Greece", "GR"},
    {"SX", "Greece", "GR"},
    {"SY", "Greece", "GR"},
    {"TA", "Turkey", "TR"},
    {"TB", "Turkey", "TR"},
    {"TC", "Turkey", "TR"},
    {"YU", "Serbia", "RS"},
    {"YT", "Serbia", "RS"},
    {"9A", "Croatia", "HR"},
    {"S5", "Slovenia", "SI"},
    {"E7", "Bosnia and Herzegovina", "BA"},
    {"Z3", "North Macedonia", "MK"},
    {"Z6", "Kosovo", "XK"},
    {"4O", "Montenegro", "ME"},
    {"ER", "Moldova", "MD"},
    {"UR", "Ukraine", "UA"},
    {"US", "Ukraine", "UA"},
    {"UT", "Ukraine", "UA"},
    {"UW", "Ukraine", "UA"},
    {"UX", "Ukraine", "UA"},
    {"UY", "Ukraine", "UA"},
    {"UZ", "Ukraine", "UA"},
    {"EW", "Belarus", "BY"},
    {"EU", "Belarus", "BY"},
    {"EV", "Belarus", "BY"},
    {"YL", "Latvia", "LV"},
    {"LY", "Lithuania", "LT"},
    {"ES", "Estonia", "EE"},
    {"R", "Russia", "RU"},
    {"UA", "Russia", "RU"},
    {"UB", "Russia", "RU"},
    {"RA", "Russia", "RU"},
    {"RK", "Russia", "RU"},
    {"RN", "Russia", "RU"},
    {"RU", "Russia", "RU"},
    {"RV", "Russia", "RU"},
    {"RW", "Russia", "RU"},
    {"RX", "Russia", "RU"},
    {"RZ", "Russia", "RU"},
    {"VK", "Australia", "AU"},
    {"ZL", "New Zealand", "NZ"},
    {"JA", "Japan", "JP"},
    {"JE", "Japan", "JP"},
    {"JF", "Japan", "JP"},
    {"JG", "Japan", "JP"},
    {"JH", "Japan", "JP"},
    {"JI", "Japan", "JP"},
    {"JJ", "Japan", "JP"},
    {"JK", "Japan", "JP"},
    {"JL", "Japan", "JP"},
    {"JM", "Japan", "JP"},
    {"JN", "Japan", "JP"},
    {"JO", "Japan", "JP"},
    {"JP", "Japan", "JP"},
    {"JQ", "Japan", "JP"},
    {"JR", "Japan", "JP"},
    {"JS", "Japan", "JP"},
    {"7J", "Japan", "JP"},
    {"7K", "Japan", "JP"},
    {"7L", "Japan", "JP"},
    {"7M", "Japan", "JP"},
    {"7N", "Japan", "JP"},
    {"8J", "Japan", "JP"},
    {"BV", "Taiwan", "TW"},
    {"BY", "China", "CN"},
    {"BG", "China", "CN"},
    {"BH", "China", "CN"},
    {"BI", "China", "CN"},
    {"BD", "China", "CN"},
    {"HL", "South Korea", "KR"},
    {"DS", "South Korea", "KR"},
    {"6K", "South Korea", "KR"},
    {"HS", "Thailand", "TH"},
    {"E2", "Thailand", "TH"},
    {"9M", "Malaysia", "MY"},
    {"9V", "Singapore", "SG"},
    {"YB", "Indonesia", "ID"},
    {"YC", "Indonesia", "ID"},
    {"YD", "Indonesia", "ID"},
    {"YE", "Indonesia", "ID"},
    {"YF", "Indonesia", "ID"},
    {"YG", "Indonesia", "ID"},
    {"DU", "Philippines", "PH"},
    {"DV", "Philippines", "PH"},
    {"DW", "Philippines", "PH"},
    {"VU", "India", "IN"},
    {"AT", "India", "IN"},
    {"AU", "India", "IN"},
    {"AP", "Pakistan", "PK"},
    {"S2", "Bangladesh", "BD"},
    {"4S", "Sri Lanka", "LK"},
    {"VR", "Hong Kong", "HK"},
    {"XV", "Vietnam", "VN"},
    {"3W", "Vietnam", "VN"},
    {"ZS", "South Africa", "ZA"},
    {"ZR", "South Africa", "ZA"},
    {"ZT", "South Africa", "ZA"},
    {"SU", "Egypt", "EG"},
    {"5N", "Nigeria", "NG"},
    {"7X", "Algeria", "DZ"},
    {"CN", "Morocco", "MA"},
    {"ST", "Sudan", "SD"},
    {"5H", "Tanzania", "TZ"},
    {"5Z", "Kenya", "KE"},
    {"9J", "Zambia", "ZM"},
    {"7Q", "Malawi", "MW"},
    {"V5", "Namibia", "NA"},
    {"A2", "Botswana", "BW"},
    {"3D2", "Fiji", "FJ"},
    {"4X", "Israel", "IL"},
    {"4Z", "Israel", "IL"},
    {"A6", "United Arab Emirates", "AE"},
    {"A4", "Oman", "OM"},
    {"HZ", "Saudi Arabia", "SA"},
    {"7Z", "Saudi Arabia", "SA"},
    {"9K", "Kuwait", "KW"},
    {"A9", "Bahrain", "BH"},
    {"A7", "Qatar", "QA"},
    {"EP", "Iran", "IR"},
    {"YI", "Iraq", "IQ"},
    {"JY", "Jordan", "JO"},
    {"OD", "Lebanon", "LB"},
    {"VP8", "Falkland Islands", "FK"},
    {"VP9", "Bermuda", "BM"},
    {"KP2", "US Virgin Islands", "VI"},
    {"KP5", "USA (Navassa)", "US"},
}};

// Without this list some of these would be read as prefixes: MM and MARITIME begin with M
// (England), ALT with AL (Alaska). Only a whole segment counts, so M is skipped but M0ABC is not.
const std::array<const char*, 9> NON_LOCATION_SUFFIXES = {
    "A", "M", "P", "AM", "MM", "ALT", "QRP", "MARITIME", "PORTABLE"};

// Compared with whole words and in upper case only, so DE is skipped while DE1ABC goes on to the
// shape test.
const std::array<const char*, 17> MESSAGE_IGNORE_TOKENS = {
    "73", "AF", "AS", "CQ", "DE", "DX", "EU", "NA", "OC",
    "SA", "QRZ", "R73", "RRR", "POTA", "RR73", "SOTA", "TEST"};

namespace {

// Built once, on the first call; the language makes that initialisation thread-safe. Nothing
// changes the vector afterwards, so references and spans to it stay valid.
const std::vector<PrefixCountry>& sorted_table() {
    static const std::vector<PrefixCountry> table = [] {
        std::vector<PrefixCountry> t(PREFIX_COUNTRY.begin(), PREFIX_COUNTRY.end());
        std::stable_sort(t.begin(), t.end(), [](const PrefixCountry& a, const PrefixCountry& b) {
            // Strictly greater, as the sort needs: rows of equal length count as equal and keep
            // their table order. KG4 and KH6 end up ahead of KL, and KL ahead of K.
            return std::char_traits<char>::length(a.prefix) > std::char_traits<char>::length(b.prefix);
        });
        return t;
    }();
    return table;
}

// Case-sensitive. The size test comes before s[i] because a view has no terminating zero to stop
// at.
bool equals_ascii(QStringView s, const char* word) {
    qsizetype i = 0;
    for (; word[i]; ++i)
        if (i >= s.size() || s[i].unicode() != static_cast<unsigned char>(word[i])) return false;
    // The word has run out, so s must end here too; otherwise CQX would equal CQ.
    return i == s.size();
}

// Has no final length test, so whatever follows the prefix is free. An empty prefix would fit
// everything.
bool starts_with_ascii(QStringView s, const char* prefix) {
    for (qsizetype i = 0; prefix[i]; ++i)
        if (i >= s.size() || s[i].unicode() != static_cast<unsigned char>(prefix[i])) return false;
    return true;
}

// ASCII only, unlike the Unicode tests of QChar, so accented capitals and digits of other scripts
// cannot pass as part of a callsign.
bool is_upper(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

// The span refers to the shared static vector, so the caller gets no copy.
std::span<const PrefixCountry> prefix_country_sorted() { return sorted_table(); }

// Both edges count as inside: 14350000 gives 20m, while 14350001 falls in the gap below 17m and
// gives a null string, as do 0 and negative values.
QString band_from_freq_hz(std::int64_t freq_hz) {
    for (const Band& b : BANDS)
        if (b.lower_hz <= freq_hz && freq_hz <= b.upper_hz) return QString::fromLatin1(b.name);
    return QString();
}

// The first segment with a fitting prefix decides, and later ones are not looked at: F/DL1ABC
// gives France.
Country country_from_callsign(QStringView callsign) {
    if (callsign.isEmpty()) return {};
    // The prefixes are upper case, so the call is converted first. The segments below are views
    // into this string, so it must outlive the loop.
    const QString call = callsign.trimmed().toString().toUpper();
    const auto& table = sorted_table();
    for (QStringView segment : QStringView(call).split(u'/')) {
        // Comes from a leading, trailing or doubled slash, or from input that was only white
        // space.
        if (segment.isEmpty()) continue;
        bool suffix = false;
        for (const char* s : NON_LOCATION_SUFFIXES)
            if (equals_ascii(segment, s)) suffix = true;
        if (suffix) continue;
        // Longest rows come first, so the first fit is also the longest for this segment: KP4AB
        // meets KP4 before K.
        for (const PrefixCountry& row : table)
            if (starts_with_ascii(segment, row.prefix))
                return {QString::fromUtf8(row.country), QString::fromLatin1(row.code)};
    }
    // Reached for a call such as Q1ABC, whose first letter begins no row.
    return {};
}

// Works backwards from the end of the base. DL1ABC has 6 characters and 3 final letters, so the
// digit must be at index 6 - 3 - 1 = 2, which leaves DL in front. Nothing is upper-cased here, so
// lower-case text fails.
bool _is_callsign_token(QStringView token) {
    // Only the characters before the first "/" can hold the callsign proper;
    // the rest must be one "/" and one or more of A-Z0-9.
    qsizetype slash = token.indexOf(u'/');
    QStringView base = slash < 0 ? token : token.left(slash);
    if (slash >= 0) {
        QStringView suffix = token.mid(slash + 1);
        // A bare trailing slash, as in DL1ABC/, is refused.
        if (suffix.isEmpty()) return false;
        // Refuses a second slash as well, since it is neither letter nor digit.
        for (QChar c : suffix)
            if (!is_upper(c.unicode()) && !is_digit(c.unicode())) return false;
    }
    // The letters part ends the base and is preceded by a digit, so it is
    // exactly the base's final run of letters.
    qsizetype end = base.size();
    qsizetype letters = 0;
    while (letters < end && is_upper(base[end - 1 - letters].unicode())) ++letters;
    // Words that end in a digit stop here, such as RR73 or the locator JO62.
    if (letters < 1 || letters > 4) return false;
    const qsizetype digit_at = end - letters - 1;
    // A base of letters only gives -1 (TEST: 4 - 4 - 1), so this test must come before digit_at is
    // used as an index.
    if (digit_at < 1 || digit_at > 3) return false;
    if (!is_digit(base[digit_at].unicode())) return false;
    // Digits are allowed here too, for calls such as 9A1ABC or 3D2AB, where the digit checked
    // above is the last one.
    for (qsizetype i = 0; i < digit_at; ++i)
        if (!is_upper(base[i].unicode()) && !is_digit(base[i].unicode())) return false;
    return true;
}

// Words are tested left to right: K1ABC DL5XYZ -10 gives K1ABC, and CQ DL5XYZ JO62 gives DL5XYZ.
QString extract_callsign_from_message(QStringView message) {
    if (message.isEmpty()) return QString();
    QString text = message.toString();
    // Brackets would fail the shape test, so they go first and <DL1ABC> is found as DL1ABC.
    text.remove(u'<');
    text.remove(u'>');
    const QStringView all(text);
    qsizetype start = 0;
    // Runs one step past the last character, because the last word may have no white space after
    // it to end it. The size test inside must therefore precede all[i].
    for (qsizetype i = 0; i <= all.size(); ++i) {
        if (i < all.size() && !all[i].isSpace()) continue;
        const QStringView token = all.mid(start, i - start);
        // Moved on before the checks below, so that no continue can leave start at an old word.
        start = i + 1;
        if (token.isEmpty()) continue;
        bool ignored = false;
        for (const char* w : MESSAGE_IGNORE_TOKENS)
            if (equals_ascii(token, w)) ignored = true;
        if (ignored) continue;
        // Copies the characters, since token points into the local text.
        if (_is_callsign_token(token)) return token.toString();
    }
    return QString();
}

}  // namespace vantrel
