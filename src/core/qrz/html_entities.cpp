#include "core/qrz/html_entities.h"

#include "core/qrz/html_entities_table.h"
#include "core/support/utf8.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vantrel {
namespace {

using html_entities::NAMED_REFERENCE_COUNT;
using html_entities::NAMED_REFERENCES;
using html_entities::NamedReference;

bool is_ascii_alnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

int hex_value(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Compares an ASCII candidate (UTF-16) with a table name, byte order.
int compare_name(QStringView candidate, const char* name) {
    const qsizetype n = candidate.size();
    for (qsizetype i = 0;; ++i) {
        const unsigned char b = static_cast<unsigned char>(name[i]);
        if (i == n) return b == 0 ? 0 : -1;
        if (b == 0) return 1;
        const char16_t c = candidate[i].unicode();
        if (c != b) return c < b ? -1 : 1;
    }
}

const NamedReference* find_name(QStringView candidate) {
    const NamedReference* first = NAMED_REFERENCES;
    const NamedReference* last = NAMED_REFERENCES + NAMED_REFERENCE_COUNT;
    const NamedReference* it = std::lower_bound(
        first, last, candidate,
        [](const NamedReference& ref, QStringView c) { return compare_name(c, ref.name) > 0; });
    if (it != last && compare_name(candidate, it->name) == 0) return it;
    return nullptr;
}

void append_code_point(QString& out, char32_t cp) {
    if (cp < 0x10000) {
        out.append(QChar(static_cast<char16_t>(cp)));
    } else {
        const char32_t v = cp - 0x10000;
        out.append(QChar(static_cast<char16_t>(0xD800 + (v >> 10))));
        out.append(QChar(static_cast<char16_t>(0xDC00 + (v & 0x3FF))));
    }
}

char32_t numeric_replacement(char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    const auto* first = html_entities::NUMERIC_REPLACEMENTS;
    const auto* last = first + html_entities::NUMERIC_REPLACEMENT_COUNT;
    const auto* it = std::lower_bound(first, last, cp, [](const auto& r, char32_t c) { return r.code < c; });
    if (it != last && it->code == cp) return it->replacement;
    return cp;
}

// Decodes the reference that starts with the "&" at text[pos]. Answers how
// many characters it took (0: not a reference, the "&" stays literal).
qsizetype decode_reference(QStringView text, qsizetype pos, QString& out) {
    const qsizetype n = text.size();
    qsizetype i = pos + 1;
    if (i < n && text[i] == u'#') {
        ++i;
        const bool hex = i < n && (text[i] == u'x' || text[i] == u'X');
        if (hex) ++i;
        const qsizetype digits_start = i;
        char32_t value = 0;
        constexpr char32_t TOO_BIG = 0x110000;
        for (; i < n; ++i) {
            const int d = hex ? hex_value(text[i]) : (text[i].isDigit() && text[i].unicode() < 0x80 ? text[i].unicode() - u'0' : -1);
            if (d < 0) break;
            if (value < TOO_BIG) value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
            if (value > TOO_BIG) value = TOO_BIG;
        }
        if (i == digits_start) return 0;
        if (i < n && text[i] == u';') ++i;
        append_code_point(out, numeric_replacement(value));
        return i - pos;
    }

    // Named: the longest name of the table that the text continues with.
    qsizetype run_end = i;
    const qsizetype limit = std::min<qsizetype>(n, i + static_cast<qsizetype>(html_entities::LONGEST_NAME));
    while (run_end < limit && is_ascii_alnum(text[run_end])) ++run_end;
    if (run_end == i) return 0;
    if (run_end < n && text[run_end] == u';') {
        if (const NamedReference* ref = find_name(text.sliced(i, run_end + 1 - i))) {
            out.append(QStringView(ref->value));
            return run_end + 1 - pos;
        }
    }
    // Legacy names, accepted without ";".
    for (qsizetype end = run_end; end > i; --end) {
        if (const NamedReference* ref = find_name(text.sliced(i, end - i))) {
            out.append(QStringView(ref->value));
            return end - pos;
        }
    }
    return 0;
}

}  // namespace

QString html_unescape(QStringView text) {
    const QChar* const begin = text.data();
    const QChar* const end = begin + text.size();
    if (std::find(begin, end, QChar(u'&')) == end) return text.toString();
    QString out;
    html_unescape_into(text, out);
    return out;
}

void html_unescape_into(QStringView text, QString& out) {
    const QChar* const begin = text.data();
    const QChar* const end = begin + text.size();
    const QChar* amp = std::find(begin, end, QChar(u'&'));

    // Decoding never makes text longer: write into a buffer of the input's
    // size, then cut it to what was written. (Resizing shared text would
    // copy it first.)
    if (!out.isDetached()) out = QString();
    out.resize(text.size());
    QChar* dst = out.data();
    const QChar* src = begin;
    QString scratch;  // rare references: decode_reference appends here
    while (true) {
        dst = std::copy(src, amp, dst);
        if (amp == end) break;
        const qsizetype left = end - amp;
        const char16_t* a = reinterpret_cast<const char16_t*>(amp);
        // The names that make up nearly all of QRZ's escaping.
        if (left >= 4 && a[2] == u't' && a[3] == u';' && (a[1] == u'l' || a[1] == u'g')) {
            *dst++ = QChar(a[1] == u'l' ? u'<' : u'>');
            src = amp + 4;
        } else if (left >= 5 && a[1] == u'a' && a[2] == u'm' && a[3] == u'p' && a[4] == u';') {
            *dst++ = QChar(u'&');
            src = amp + 5;
        } else {
            scratch.clear();
            qsizetype used = decode_reference(text, amp - begin, scratch);
            if (used == 0) {
                scratch = QStringLiteral("&");
                used = 1;
            }
            if (scratch.size() > used) throw std::logic_error("html_unescape: reference longer decoded");
            dst = std::copy(scratch.cbegin(), scratch.cend(), dst);
            src = amp + used;
        }
        amp = std::find(src, end, QChar(u'&'));
    }
    out.truncate(dst - out.constData());
}

namespace {

// Room for `more` bytes at d in out; answers d in the (maybe moved) buffer.
char* make_room(QByteArray& out, char* d, qsizetype more) {
    const qsizetype used = d - out.data();
    if (out.size() - used < more) out.resize(std::max(out.size() * 2, used + more + 64));
    return out.data() + used;
}

bool is_reference_char(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '#';
}

}  // namespace

void html_unescape_utf8_into(std::string_view text, QByteArray& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto n = static_cast<qsizetype>(text.size());
    // The room left never falls below the bytes still to read: plain bytes,
    // valid sequences and the common references take no more room than they
    // read, so they are written without a check; a byte taken as Latin-1 and
    // a rare reference make room first.
    if (!out.isDetached()) out = QByteArray();
    out.resize(n + 64);
    char* d = out.data();
    QString scratch;
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80 && b != '&') {
            *d++ = static_cast<char>(b);
            ++i;
            continue;
        }
        if (b >= 0x80) {
            const int length = utf8_sequence_at(p, n, i);
            if (length > 0) {
                std::memcpy(d, p + i, static_cast<std::size_t>(length));
                d += length;
                i += length;
            } else {  // Latin-1
                d = make_room(out, d, 2 + (n - i - 1));
                *d++ = static_cast<char>(0xC0 | (b >> 6));
                *d++ = static_cast<char>(0x80 | (b & 0x3F));
                ++i;
            }
            continue;
        }
        const qsizetype left = n - i;
        // The names that make up nearly all of QRZ's escaping.
        if (left >= 4 && p[i + 2] == 't' && p[i + 3] == ';' && (p[i + 1] == 'l' || p[i + 1] == 'g')) {
            *d++ = p[i + 1] == 'l' ? '<' : '>';
            i += 4;
            continue;
        }
        if (left >= 5 && p[i + 1] == 'a' && p[i + 2] == 'm' && p[i + 3] == 'p' && p[i + 4] == ';') {
            *d++ = '&';
            i += 5;
            continue;
        }
        // Any other: a reference reads only ASCII letters, digits, "#" and
        // a closing ";", so these bytes, read as Latin-1, decide it.
        qsizetype end = i + 1;
        while (end < n && is_reference_char(p[end])) ++end;
        if (end < n) ++end;
        scratch.clear();
        const qsizetype used = decode_reference(QString::fromLatin1(text.data() + i, end - i), 0, scratch);
        if (used == 0) {
            *d++ = '&';
            ++i;
            continue;
        }
        const QByteArray utf8 = scratch.toUtf8();
        d = make_room(out, d, utf8.size() + (n - i - used));
        std::memcpy(d, utf8.constData(), static_cast<std::size_t>(utf8.size()));
        d += utf8.size();
        i += used;
    }
    out.truncate(d - out.constData());
}

}  // namespace vantrel
