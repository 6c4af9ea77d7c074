#pragma once
// Band plan, callsign prefix to country table, and the callsign picked out of
// decoded message text. Constant tables; every lookup is thread-safe.

#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <span>

namespace vantrel {

struct Band {
    std::int64_t lower_hz;  // inclusive
    std::int64_t upper_hz;  // inclusive
    const char* name;
};

struct PrefixCountry {
    const char* prefix;   // upper case, 1 to 3 characters
    const char* country;  // display name
    const char* code;     // ISO code, also the flag image name
};

struct Country {
    QString name;  // "" when no prefix fits
    QString code;  // "" when no prefix fits
};

// The 19 bands, low to high.
extern const std::array<Band, 19> BANDS;
// The 256 prefixes in table order (110 groups, 103 distinct codes).
extern const std::array<PrefixCountry, 256> PREFIX_COUNTRY;
// The same rows sorted once by prefix length, longest first (stable).
std::span<const PrefixCountry> prefix_country_sorted();

extern const std::array<const char*, 9> NON_LOCATION_SUFFIXES;
extern const std::array<const char*, 17> MESSAGE_IGNORE_TOKENS;

// Band name of a frequency in Hz, or "" when none fits (0 never fits).
QString band_from_freq_hz(std::int64_t freq_hz);

// Country name and ISO code of a callsign from its longest fitting prefix;
// ("", "") when no segment of the callsign fits.
Country country_from_callsign(QStringView callsign);

// Whether a whole token has the shape of a callsign: one to three of A-Z0-9,
// a digit, one to four letters, optionally "/" and one or more of A-Z0-9.
bool _is_callsign_token(QStringView token);

// The first callsign-shaped token of a message, or "".
QString extract_callsign_from_message(QStringView message);

}  // namespace vantrel
