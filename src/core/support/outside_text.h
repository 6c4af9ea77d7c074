#pragma once
// Texts from outside (WSJT-X instance ids and messages, QRZ's book name,
// answers) as the window shows them: one line, no characters that act on
// the display, and a sane length.

#include <QChar>
#include <QString>

namespace vantrel {

// Characters that would break the line (or that a terminal would act on),
// and the bidirectional controls that would turn the rest of the line
// around.
inline bool breaks_the_line(char16_t u) {
    return (u < 0x20 && u != u'\t') || u == 0x7f || u == 0x2028 || u == 0x2029 || (u >= 0x202a && u <= 0x202e) ||
           (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f || u == 0x061c;
}

// Those characters shown as U+FFFD: one text is always one line.
inline QString one_line(QString text) {
    for (QChar& c : text)
        if (breaks_the_line(c.unicode())) c = QChar(0xfffd);
    return text;
}

// A text cut to `max` characters at a character boundary (never between
// the two halves of a surrogate pair), "…" at its end.
inline QString cut_line(QString text, int max) {
    if (text.size() <= max) return text;
    qsizetype n = max;
    if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
    text.truncate(n);
    text += QChar(0x2026);
    return text;
}

// What the window shows of an outside text: one line, at most `max`
// characters.
inline QString shown_outside_text(const QString& text, int max) { return cut_line(one_line(text), max); }

// Instance ids are shown at most this long (WSJT-X's own are "WSJT-X" and
// "WSJT-X - {rig name}").
inline constexpr int MAX_SHOWN_ID_CHARS = 40;

}  // namespace vantrel
