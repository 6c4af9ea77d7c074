#pragma once
// Reading UTF-8 that may not be valid: the one rule every reader of outside
// bytes in this program shares.

#include <QtGlobal>

namespace vantrel {

// Length (1 to 4) of the valid UTF-8 sequence that begins at p[i], or 0
// when the byte there begins none. Overlong forms, surrogates, code points
// past U+10FFFF and sequences cut short by n are not valid. *cp, when
// given, receives the code point of a valid sequence.
inline int utf8_sequence_at(const unsigned char* p, qsizetype n, qsizetype i, char32_t* cp = nullptr) {
    const unsigned char b = p[i];
    char32_t value = 0;
    int length = 0;
    auto cont = [&](qsizetype k) { return k < n && (p[k] & 0xC0) == 0x80; };
    if (b < 0x80) {
        value = b;
        length = 1;
    } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
        value = ((b & 0x1F) << 6) | (p[i + 1] & 0x3F);
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
        value = ((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
        if (value >= 0x800 && (value < 0xD800 || value > 0xDFFF)) length = 3;
    } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        value = ((b & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
        if (value >= 0x10000 && value <= 0x10FFFF) length = 4;
    }
    if (length && cp) *cp = value;
    return length;
}

}  // namespace vantrel
