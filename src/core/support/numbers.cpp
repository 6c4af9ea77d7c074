/*
 * Reads whole and decimal numbers strictly, rounds halves to even, and writes a double with as few
 * digits as read back the same. Whole numbers go through one reader that keeps sign, digits and
 * value apart; the two parse functions built on it differ only when the value does not fit.
 * Decimals are checked character by character before the library converts them, so the accepted
 * form is decided here. The functions share no state.
 */
#include "core/support/numbers.h"

#include <QByteArray>
#include <algorithm>
#include <cfenv>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantrel {

namespace {

bool is_digit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

}  // namespace

std::optional<WholeNumber> read_whole_number(QStringView text) {
    const QStringView t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (!t.isEmpty() && (t[0] == u'+' || t[0] == u'-')) {
        negative = t[0] == u'-';
        i = 1;
    }
    if (i >= t.size()) return std::nullopt;
    for (qsizetype j = i; j < t.size(); ++j)
        if (!is_digit(t[j])) return std::nullopt;
    while (i + 1 < t.size() && t[i] == u'0') ++i;
    WholeNumber n;
    // Leading zeros are skipped by now, but the last digit stays: "-007" gives "7" and negative,
    // "-0" gives "0" without a sign.
    n.digits = t.mid(i).toString();
    n.negative = negative && n.digits != u"0";
    // The magnitude may reach LLONG_MAX, or one more for a negative number.
    const unsigned long long max_magnitude =
        static_cast<unsigned long long>(LLONG_MAX) + (n.negative ? 1u : 0u);
    unsigned long long m = 0;
    bool fits = true;
    for (QChar c : n.digits) {
        const unsigned d = c.unicode() - '0';
        // Tests m * 10 + d against the limit without overflowing. At m = 922337203685477580 a 7
        // still fits, while an 8 fits only for a negative number.
        if (m > (max_magnitude - d) / 10) {
            fits = false;
            break;
        }
        m = m * 10 + d;
    }
    // Negated while unsigned, because 9223372036854775808 has no positive long long. When the
    // digits do not fit, value stays empty but digits and sign are still returned.
    if (fits) n.value = n.negative ? static_cast<long long>(0ull - m) : static_cast<long long>(m);
    return n;
}

std::optional<long long> parse_whole(QStringView text) {
    const std::optional<WholeNumber> n = read_whole_number(text);
    if (!n) return std::nullopt;
    return n->value;
}

std::optional<long long> parse_whole_saturating(QStringView text) {
    const std::optional<WholeNumber> n = read_whole_number(text);
    if (!n) return std::nullopt;
    if (n->value) return n->value;
    return n->negative ? -LLONG_MAX : LLONG_MAX;
}

std::optional<double> parse_decimal(QStringView text) {
    const QStringView t = text.trimmed();
    const qsizetype n = t.size();
    if (n == 0 || n > 4096) return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (t[i] == u'+' || t[i] == u'-') {
        negative = t[i] == u'-';
        ++i;
    }
    const qsizetype mantissa_start = i;
    // These counts place the first nonzero digit relative to the decimal point, which later tells
    // overflow from underflow.
    qsizetype int_digits = 0, frac_digits = 0;
    qsizetype first_nonzero_int = -1, leading_frac_zeros = 0;
    bool frac_nonzero = false;
    while (i < n && is_digit(t[i])) {
        if (first_nonzero_int < 0 && t[i] != u'0') first_nonzero_int = int_digits;
        ++int_digits;
        ++i;
    }
    if (i < n && t[i] == u'.') {
        ++i;
        while (i < n && is_digit(t[i])) {
            if (!frac_nonzero && t[i] == u'0') ++leading_frac_zeros;
            if (t[i] != u'0') frac_nonzero = true;
            ++frac_digits;
            ++i;
        }
    }
    if (int_digits == 0 && frac_digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (t[i] == u'+' || t[i] == u'-')) {
            exp_negative = t[i] == u'-';
            ++i;
        }
        qsizetype exp_digits = 0;
        while (i < n && is_digit(t[i])) {
            // Stops growing at nine digits, so a long exponent cannot overflow. With at most 4096
            // characters of text, the sign of the magnitude below still comes out right.
            if (exponent < 100000000) exponent = exponent * 10 + (t[i].unicode() - '0');
            ++exp_digits;
            ++i;
        }
        if (exp_digits == 0) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    // Leftover characters refuse the whole text: "20m" is not read as 20.
    if (i != n) return std::nullopt;

    // Only ASCII is left: convert without the sign (from_chars takes no '+').
    const QByteArray bytes = t.mid(mantissa_start).toLatin1();
    double v = 0;
    auto [end, ec] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), v,
                                     std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Overflow is not finite; underflow is a (signed) zero.
        long long magnitude;
        // from_chars reports too large and too small with the same error, so the place of the
        // first nonzero digit decides: "1e400" gives 401 and is refused, "0.001e-400" gives -402
        // and becomes zero.
        if (first_nonzero_int >= 0)
            magnitude = (int_digits - first_nonzero_int) + exponent;
        else if (frac_nonzero)
            magnitude = -leading_frac_zeros + exponent;
        else
            magnitude = -1;
        if (magnitude > 0) return std::nullopt;
        v = 0;
    } else if (ec != std::errc() || end != bytes.constData() + bytes.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

double round_half_even(double value) {
    // Independent of the thread's rounding mode.
    const double floor = std::floor(value);
    // floor goes down for negative values too, so the fraction is never negative: -1.5 has floor
    // -2, which is even and stays; 3.5 has floor 3, which is odd and becomes 4.
    const double frac = value - floor;
    double r = floor;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(floor, 2.0) != 0.0)) r = floor + 1.0;
    return std::copysign(r, value);
}

long long round_half_even_whole(double value) {
    const double r = round_half_even(value);
    // double(LLONG_MAX) rounds up to 2^63, which no long long holds, so only values strictly below
    // it may reach the cast. The negated tests send NaN to LLONG_MIN.
    if (!(r > double(LLONG_MIN))) return LLONG_MIN;
    if (!(r < double(LLONG_MAX))) return LLONG_MAX;
    return static_cast<long long>(r);
}

QString shortest_decimal_text(double d) {
    if (std::isnan(d)) return QStringLiteral("nan");
    if (std::isinf(d)) return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[64];
    int prec = 1;
    // 17 significant digits are enough for any finite double to read back unchanged, so a match is
    // found by then.
    for (; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec - 1, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    const char* e = std::strchr(buf, 'e');
    const int exp10 = e ? std::atoi(e + 1) : 0;
    // The exponent is taken from the rounded text. Digits after the point are prec - 1 - exp10:
    // 12.25 has prec 4 and exponent 1, so two; 60 would get -1, held at 0.
    if (exp10 >= -4 && exp10 < 16) {
        std::snprintf(buf, sizeof buf, "%.*f", std::max(0, prec - 1 - exp10), d);
    }
    QString s = QString::fromLatin1(buf);
    if (!s.contains(u'.') && !s.contains(u'e')) s += QStringLiteral(".0");
    return s;
}

}  // namespace vantrel
