/*
 * Splits a decoded message at white space and reads sender, addressee and grid from the order of
 * the tokens. heard_station tries the forms in turn: CQ or QRZ, then the two-part form with a
 * semicolon, then the plain two-call form; when the tokens do not fit, it returns what it has so
 * far, which may be nothing. is_callsign and is_grid4 judge the tokens, and base_call reduces
 * compound calls so that the operator is recognised with a prefix or suffix too.
 */
#include "core/dxcc/decode_text.h"

#include <array>

namespace vantrel {

namespace {

bool is_upper(QChar c) { return c >= u'A' && c <= u'Z'; }
bool is_digit(QChar c) { return c >= u'0' && c <= u'9'; }
bool is_alnum(QChar c) { return is_upper(c) || is_digit(c); }

// Folds ASCII letters only; a full Unicode upper-casing could turn a foreign letter into one that
// passes is_upper.
QChar up(QChar c) { return (c >= u'a' && c <= u'z') ? QChar(c.unicode() - u'a' + u'A') : c; }

QStringView strip_brackets(QStringView t) {
    if (t.size() >= 2 && t.front() == u'<' && t.back() == u'>') return t.mid(1, t.size() - 2);
    return t;
}

// A six-character locator: AA00AA-RR99XX.
bool is_grid6(QStringView t) {
    if (t.size() != 6) return false;
    const QChar a = up(t[0]), b = up(t[1]), e = up(t[4]), f = up(t[5]);
    return a >= u'A' && a <= u'R' && b >= u'A' && b <= u'R' && is_digit(t[2]) && is_digit(t[3]) &&
           e >= u'A' && e <= u'X' && f >= u'A' && f <= u'X';
}

// A call without slashes: 3 to 11 of A-Z 0-9 with a digit that is not the
// last character, and ending in a letter ("K1A", "DL1ABC", "2E0XYZ",
// "4U1ITU", "DL100ABC").
bool is_base_call(QStringView t) {
    if (t.size() < 3 || t.size() > 11) return false;
    bool digit = false;
    for (QChar c : t) {
        c = up(c);
        if (!is_alnum(c)) return false;
        if (is_digit(c)) digit = true;
    }
    // JO62AB has a digit and ends in a letter, so only the locator test keeps it from passing as a
    // call.
    return digit && is_upper(up(t.back())) && !is_grid6(t);
}

bool is_word_part(QStringView t) {
    if (t.isEmpty() || t.size() > 6) return false;
    for (QChar c : t)
        if (!is_alnum(up(c))) return false;
    return true;
}

QString upper(QStringView t) {
    QString s = t.toString();
    for (QChar& c : s) c = up(c);
    return s;
}

// A call token of a two-call message: a callsign or a hash in brackets.
bool is_call_token(QStringView t) {
    // What stands in brackets is not examined here, so "<...>" counts as a call token although
    // is_callsign refuses it.
    if (t.size() >= 3 && t.front() == u'<' && t.back() == u'>') return true;
    return is_callsign(t);
}

// The sender's text for HeardStation::call: "" for the unresolved hash.
QString call_text(QStringView t) {
    const QStringView s = strip_brackets(t);
    if (s == u"...") return QString();
    return upper(s);
}

bool same_station(QStringView a, QStringView b) {
    // Without this test an empty own call would equal an unresolved hash, as both have an empty
    // base call.
    if (a.isEmpty() || b.isEmpty()) return false;
    return base_call(a) == base_call(b);
}

}  // namespace

bool is_grid4(QStringView t) {
    if (t.size() != 4) return false;
    const QChar a = up(t[0]), b = up(t[1]);
    if (!(a >= u'A' && a <= u'R' && b >= u'A' && b <= u'R' && is_digit(t[2]) && is_digit(t[3]))) return false;
    return !(a == u'R' && b == u'R' && t[2] == u'7' && t[3] == u'3');
}

bool is_callsign(QStringView token) {
    const QStringView t = strip_brackets(token);
    if (t.isEmpty() || t.size() > 20) return false;
    bool base = false;
    qsizetype start = 0;
    int parts = 0;
    // The <= also brings up the part behind a trailing slash: "K1ABC/" gives K1ABC and an empty
    // part, which is_word_part refuses.
    while (start <= t.size()) {
        qsizetype slash = t.indexOf(u'/', start);
        if (slash < 0) slash = t.size();
        const QStringView part = t.mid(start, slash - start);
        if (is_base_call(part))
            base = true;
        else if (!is_word_part(part))
            return false;
        ++parts;
        start = slash + 1;
    }
    // At least one part must be a full call: KH1/KH7Z passes thanks to KH7Z, while KH1 alone ends
    // in a digit and fails.
    return base && parts <= 3;
}

QString base_call(QStringView call) {
    const QStringView t = strip_brackets(call.trimmed());
    QStringView best;
    qsizetype start = 0;
    while (start <= t.size()) {
        qsizetype slash = t.indexOf(u'/', start);
        if (slash < 0) slash = t.size();
        const QStringView part = t.mid(start, slash - start);
        if (part.size() > best.size()) best = part;
        start = slash + 1;
    }
    return upper(best);
}

HeardStation heard_station(QStringView message, QStringView own_call) {
    // Twelve tokens are kept and later ones ignored. They are views into `message`, so nothing is
    // copied.
    std::array<QStringView, 12> tok;
    qsizetype n = 0;
    for (qsizetype i = 0; i < message.size() && n < static_cast<qsizetype>(tok.size());) {
        while (i < message.size() && message[i].isSpace()) ++i;
        const qsizetype begin = i;
        while (i < message.size() && !message[i].isSpace()) ++i;
        if (i > begin) tok[static_cast<std::size_t>(n++)] = message.mid(begin, i - begin);
    }
    // Past the last token this gives an empty view, which is_call_token and is_grid4 both refuse,
    // so short messages need no length checks of their own.
    auto at = [&](qsizetype i) { return i < n ? tok[static_cast<std::size_t>(i)] : QStringView(); };

    HeardStation h;
    qsizetype first = 0;
    if (at(0) == u"TU;") first = 1;  // "TU; K1ABC W9XYZ R 579 MA"
    const QStringView head = at(first);

    if (head.compare(u"CQ", Qt::CaseInsensitive) == 0 || head.compare(u"QRZ", Qt::CaseInsensitive) == 0) {
        // In "CQ DX DL1ABC JO62" i starts at 1, on DX, and moves to 2, so the grid is looked for
        // at 3. Only one such word is skipped.
        qsizetype i = first + 1;
        // "CQ DX", "CQ POTA", "CQ 145": a word that is no call before the call.
        if (!is_call_token(at(i)) && is_call_token(at(i + 1))) ++i;
        if (!is_call_token(at(i))) return h;
        h.call = call_text(at(i));
        if (h.call.isEmpty()) return h;  // an unresolved hash cannot be answered
        h.answerable = true;
        if (is_grid4(at(i + 1))) h.grid = upper(at(i + 1));
        return h;
    }

    // "K1ABC RR73; W9XYZ <KH1/KH7Z> -08": the second half names the sender.
    if (n >= first + 4 && at(first + 1).endsWith(u';') && is_call_token(at(first)) &&
        is_call_token(at(first + 2)) && is_call_token(at(first + 3))) {
        h.to_call = call_text(at(first + 2));
        h.call = call_text(at(first + 3));
        // to_call can name just one of the two addressees, but to_me is set for either.
        h.to_me = same_station(own_call, call_text(at(first))) || same_station(own_call, h.to_call);
        return h;
    }

    if (!is_call_token(head) || !is_call_token(at(first + 1))) return h;
    h.to_call = call_text(head);
    h.call = call_text(at(first + 1));
    h.to_me = same_station(own_call, h.to_call);
    // With the sender unresolved, to_call and to_me stay filled in but no grid is read.
    if (h.call.isEmpty()) return h;
    const QStringView rest = at(first + 2);
    if (is_grid4(rest))
        h.grid = upper(rest);
    else if (rest == u"R" && is_grid4(at(first + 3)))
        h.grid = upper(at(first + 3));
    return h;
}

}  // namespace vantrel
