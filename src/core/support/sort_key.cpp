/*
 * Builds keys that let table cells be sorted without parsing or lower-casing them at each
 * comparison. A cell is tried as a number first and becomes a text key only if that fails; date
 * and time pairs are always texts. Comparing looks at the class, then the number or packed prefix,
 * then the full strings.
 */
#include "core/support/sort_key.h"

#include "core/support/numbers.h"

#include <algorithm>

namespace vantrel {

bool parse_sort_number(QStringView text, double* value) {
    const std::optional<double> v = parse_decimal(text);
    if (v && value) *value = *v;
    return v.has_value();
}

namespace {

// UTF-16 unit mapped so that unit order is code-point order: surrogates
// (characters beyond U+FFFF) move above U+E000..U+FFFF.
inline quint64 code_point_rank(char16_t u) {
    // Ranks stay within 16 bits, so each fits its place in the prefix: 0xE000 becomes 0xD800, and
    // the surrogate 0xD800 becomes 0xF800.
    if (u >= 0xE000) return quint64(u) - 0x800;
    if (u >= 0xD800) return quint64(u) + 0x2000;
    return u;
}

void fill_prefix(SortKey& k) {
    const qsizetype n = std::min<qsizetype>(k.text.size(), 8);
    const char16_t* p = QStringView(k.text).utf16();
    // The first unit takes the highest bits, so comparing integers compares texts: "20m" packs as
    // 0x00320030006D0000. The bits are ORed in, so the prefix must still be zero.
    for (qsizetype i = 0; i < n; ++i) k.prefix[i / 4] |= code_point_rank(p[i]) << (48 - 16 * (i % 4));
}

}  // namespace

SortKey make_sort_key(const QString& cell) {
    SortKey k;
    double v = 0;
    if (parse_sort_number(cell, &v)) {
        k.number = v;
    } else {
        k.is_text = true;
        k.text = cell.toLower();
        fill_prefix(k);
    }
    return k;
}

SortKey make_pair_sort_key(const QString& date, const QString& time) {
    SortKey k;
    k.is_text = true;
    k.text = date;
    k.text2 = time;
    fill_prefix(k);
    return k;
}

int compare_code_points(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = pa[i], y = pb[i];
        if (x == y) continue;
        // Surrogates (U+D800..U+DFFF) stand for code points above U+FFFF:
        // move them above U+E000..U+FFFF.
        return code_point_rank(x) < code_point_rank(y) ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool operator<(const SortKey& a, const SortKey& b) {
    if (a.is_text != b.is_text) return !a.is_text;
    if (!a.is_text) return a.number < b.number;
    if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
    if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
    const int c = compare_code_points(a.text, b.text);
    if (c != 0) return c < 0;
    return compare_code_points(a.text2, b.text2) < 0;
}

}  // namespace vantrel
