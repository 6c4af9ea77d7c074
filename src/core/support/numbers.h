#pragma once
// Numbers typed by the operator or read from the settings file: one reader
// for whole numbers, one for decimal numbers, and half-to-even rounding.
//
// Accepted forms (white space around the text is ignored):
//   whole    an optional sign and decimal digits: "2237", "+05", "-1"
//   decimal  an optional sign; digits with an optional '.' and fraction, or
//            '.' and digits; an optional exponent: "60", "0.5", ".5", "1e3".
//            No words ("inf", "nan"), no hexadecimal, finite values only.

#include <QString>
#include <QStringView>
#include <optional>

namespace vantrel {

// A whole number as typed: its sign, its digits without leading zeros
// ("0" for zero) and its value, which is nullopt beyond 64 bits.
struct WholeNumber {
    bool negative = false;  // never set for zero
    QString digits;
    std::optional<long long> value;
};
std::optional<WholeNumber> read_whole_number(QStringView text);

// The value of a whole number; nullopt when the text is not one or the
// number does not fit in 64 bits.
std::optional<long long> parse_whole(QStringView text);
// The same, but a number beyond 64 bits gives the largest value of its sign
// (+-9223372036854775807) instead of nullopt.
std::optional<long long> parse_whole_saturating(QStringView text);

// The value of a decimal number; nullopt when the text is not one or the
// value is not finite. A value too small to represent reads as zero.
std::optional<double> parse_decimal(QStringView text);

// A floating-point number as Python's repr() writes it, the form the
// settings fields show: the fewest significant digits that read back as the
// same number, plain for decimal exponents -4 to 15 and with ".0" when whole
// (60.0, 0.5, 0.0001), in exponent form beyond (1e+16, 1e-05); "nan",
// "inf" and "-inf" for the values that are no number.
QString shortest_decimal_text(double value);

// Rounded to the nearest whole number, an exact half to the even neighbour
// (0.5 -> 0, 1.5 -> 2, 2.5 -> 2, -0.5 -> -0). The sign of zero is kept.
double round_half_even(double value);
// The same as a whole number (values beyond 64 bits are clamped).
long long round_half_even_whole(double value);

}  // namespace vantrel
