#include "core/adif/adif.h"

#include "core/adif/bands_countries.h"
#include "core/adif/record_builder.h"
#include "core/support/utf8.h"

#include <QRegularExpression>
#include <cstring>
#include <string>
#include <vector>

namespace vantrel {

const std::array<QStringView, 7> ADIF_RESUBMIT_EXCLUDE = {
    u"distance",
    u"app_qrzlog_logid",
    u"app_qrzlog_status",
    u"qrzcom_qso_upload_date",
    u"qrzcom_qso_download_date",
    u"qrzcom_qso_upload_status",
    u"qrzcom_qso_download_status",
};

bool _is_resubmit_excluded(QStringView name) {
    for (QStringView x : ADIF_RESUBMIT_EXCLUDE)
        if (x == name) return true;
    return false;
}

// ------------------------------------------------------------------ writing

namespace {

qsizetype utf8_length(QStringView s) {
    qsizetype n = 0;
    const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = p[i];
        if (c < 0x80) {
            n += 1;
        } else if (c < 0x800) {
            n += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(p[i + 1])) {
            n += 4;
            ++i;
        } else {
            n += 3;  // a lone surrogate goes out as U+FFFD
        }
    }
    return n;
}

void append_field(QString& out, QStringView name, QStringView value, qsizetype bytes) {
    out += u'<';
    out += name;
    out += u':';
    out += QString::number(bytes);
    out += u'>';
    out += value;
}

void append_field(QString& out, QStringView name, QStringView value) {
    if (value.isEmpty()) return;
    append_field(out, name, value, utf8_length(value));
}

void append_opt(QString& out, QStringView name, const OptText& value) {
    if (value) append_field(out, name, QStringView(*value));
}

void append_record_field(QString& out, const LogbookRecord& record, int i, QStringView name) {
    switch (record.kind_at(i)) {
    case LogbookRecord::Kind::Null:
        return;
    case LogbookRecord::Kind::Integer:
        append_field(out, name, QString::number(record.int_at(i)));
        return;
    case LogbookRecord::Kind::Text: {
        const std::string_view bytes = record.text_utf8_at(i);
        if (bytes.empty()) return;
        append_field(out, name,
                     QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())),
                     static_cast<qsizetype>(bytes.size()));
        return;
    }
    }
}

// Start and end of a logged QSO: the start is datetime_on when there is a
// valid one, else datetime_off; the end is datetime_off, else the start.
std::optional<QDateTime> valid(const QDateTime& t) {
    if (t.isValid()) return t.toUTC();
    return std::nullopt;
}

}  // namespace

QString _adif_field(QStringView name, QStringView value) {
    QString out;
    append_field(out, name, value);
    return out;
}

QString _adif_field(QStringView name, const QString& value) {
    return _adif_field(name, QStringView(value));
}

QString _adif_field(QStringView name, const char* value) {
    if (!value) return QString();
    return _adif_field(name, QString::fromUtf8(value));
}

QString _adif_field(QStringView name, const OptText& value) {
    if (!value) return QString();
    return _adif_field(name, QStringView(*value));
}

QString _adif_field(QStringView name, qint64 value) {
    return _adif_field(name, QString::number(value));
}

QString _adif_field(const LogbookRecord& record, int i) {
    QString out;
    append_record_field(out, record, i, record.key_at(i));
    return out;
}

AdifMode adif_mode_of(const QString& wsjtx_mode) {
    for (QStringView sub : {u"FT4", u"FST4", u"Q65"})
        if (wsjtx_mode.compare(sub, Qt::CaseInsensitive) == 0) return {QStringLiteral("MFSK"), wsjtx_mode};
    return {wsjtx_mode, QString()};
}

QString with_adif_mode(const QString& record) {
    static const QRegularExpression MODE(QStringLiteral("<mode:(\\d{1,3})(?::[a-z])?>"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression SUBMODE(QStringLiteral("<submode:\\d"), QRegularExpression::CaseInsensitiveOption);
    if (record.contains(SUBMODE)) return record;
    const QRegularExpressionMatch m = MODE.match(record);
    if (!m.hasMatch()) return record;
    const qsizetype length = m.captured(1).toInt();
    const QString value = record.mid(m.capturedEnd(), length);
    const AdifMode fixed = adif_mode_of(value);
    if (fixed.submode.isEmpty() || value.size() != length) return record;
    QString field;
    append_field(field, u"mode", fixed.mode);
    append_field(field, u"submode", fixed.submode);
    return record.left(m.capturedStart()) + field + record.mid(m.capturedEnd() + length);
}

QString build_adif_record(const QsoLogged& qso) {
    std::optional<QDateTime> start;
    if (qso.datetime_on) start = valid(*qso.datetime_on);
    if (!start) start = valid(qso.datetime_off);
    std::optional<QDateTime> end = valid(qso.datetime_off);
    if (!end) end = start;
    const quint64 freq = qso.tx_frequency_hz;

    QString out;
    out.reserve(256);
    append_opt(out, u"call", qso.dx_call);
    append_opt(out, u"gridsquare", qso.dx_grid);
    if (qso.mode) {
        const AdifMode mode = adif_mode_of(*qso.mode);
        append_field(out, u"mode", mode.mode);
        append_field(out, u"submode", mode.submode);
    }
    append_opt(out, u"rst_sent", qso.report_sent);
    append_opt(out, u"rst_rcvd", qso.report_received);
    if (start) {
        append_field(out, u"qso_date", start->date().toString(u"yyyyMMdd"));
        append_field(out, u"time_on", start->time().toString(u"HHmmss"));
    }
    if (end) {
        append_field(out, u"qso_date_off", end->date().toString(u"yyyyMMdd"));
        append_field(out, u"time_off", end->time().toString(u"HHmmss"));
    }
    if (freq != 0) {
        const QString mhz = QString::number(freq / 1000000) + u'.' +
                            QStringLiteral("%1").arg(freq % 1000000, 6, 10, QChar(u'0'));
        append_field(out, u"freq", mhz);
        const std::int64_t hz = freq > static_cast<quint64>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(freq);
        append_field(out, u"band", band_from_freq_hz(hz));
    }
    append_opt(out, u"tx_pwr", qso.tx_power);
    append_opt(out, u"comment", qso.comments);
    append_opt(out, u"name", qso.name);
    append_opt(out, u"station_callsign", qso.my_call);
    append_opt(out, u"operator", qso.operator_call);
    append_opt(out, u"my_gridsquare", qso.my_grid);
    append_opt(out, u"stx_string", qso.exchange_sent);
    append_opt(out, u"srx_string", qso.exchange_received);
    append_opt(out, u"prop_mode", qso.adif_propagation_mode);
    out += u"<eor>";
    return out;
}

QString build_adif_record(const WsjtxMessage& message) {
    if (const QsoLogged* q = message.qso_logged()) return build_adif_record(*q);
    return QStringLiteral("<eor>");
}

QString build_adif_record_from_fields(const LogbookRecord& fields) {
    QString out;
    for (int i = 0; i < fields.size(); ++i) {
        const QString name = fields.key_at(i);
        if (_is_resubmit_excluded(name)) continue;
        append_record_field(out, fields, i, name);
    }
    out += u"<eor>";
    return out;
}

// ------------------------------------------------------------------ reading
//
// The reader takes UTF-8 (the QRZ client reads its pages without widening
// them to UTF-16). It is written over the code unit C (char), whose markup
// is ASCII.

namespace {

template <typename C>
inline char16_t unit(C c) {
    if constexpr (sizeof(C) == 1) return static_cast<unsigned char>(c);
    else return c;
}

template <typename C>
inline char16_t lower(C c) {
    const char16_t u = unit(c);
    return (u >= u'A' && u <= u'Z') ? char16_t(u | 0x20) : u;
}

inline bool is_name_char(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
}

inline bool is_ascii_space(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

// The next '<' at or after `from`; -1 when none.
inline qsizetype find_open(const char* p, qsizetype n, qsizetype from) {
    if (from >= n) return -1;
    const void* at = std::memchr(p + from, '<', static_cast<std::size_t>(n - from));
    return at ? static_cast<const char*>(at) - p : -1;
}

// "<eor>" or "<eoh>" (any case) at p[i], which is '<'.
template <typename C>
inline bool is_marker(const C* p, qsizetype n, qsizetype i, char16_t last) {
    return i + 4 < n && lower(p[i + 1]) == u'e' && lower(p[i + 2]) == u'o' &&
           lower(p[i + 3]) == last && unit(p[i + 4]) == u'>';
}

// Field name -> interned id; ids are process-wide and permanent, so the
// cache stays valid from call to call. Names are ASCII. A name that the
// table refused is looked up again next time.
class NameCache {
public:
    template <typename C>
    std::uint16_t id(const C* name, qsizetype len, std::uint32_t hash) {
        std::uint32_t mask = SLOTS - 1;
        for (std::uint32_t k = 0, s = hash & mask; k < SLOTS; ++k, s = (s + 1) & mask) {
            Slot& slot = _slots[s];
            if (!slot.used) {
                if (_used >= SLOTS / 2) break;  // keep probes short
                QString lowered = _lowered(name, len);
                const std::uint16_t id = FieldNames::intern(lowered);
                // A name the table did not take (FieldNames::FULL) is not
                // remembered: a later call may add it.
                if (id == FieldNames::FULL) return id;
                slot.used = true;
                slot.hash = hash;
                slot.name = std::move(lowered);
                slot.id = id;
                ++_used;
                return slot.id;
            }
            if (slot.hash == hash && slot.name.size() == len && _same(slot.name, name, len))
                return slot.id;
        }
        return FieldNames::intern(_lowered(name, len));
    }

private:
    static constexpr std::uint32_t SLOTS = 1024;
    struct Slot {
        bool used = false;
        std::uint32_t hash = 0;
        std::uint16_t id = 0;
        QString name;
    };
    template <typename C>
    static QString _lowered(const C* name, qsizetype len) {
        QString s(len, Qt::Uninitialized);
        char16_t* d = reinterpret_cast<char16_t*>(s.data());
        for (qsizetype i = 0; i < len; ++i) d[i] = lower(name[i]);
        return s;
    }
    template <typename C>
    static bool _same(const QString& lowered_name, const C* name, qsizetype len) {
        const char16_t* a = reinterpret_cast<const char16_t*>(lowered_name.utf16());
        for (qsizetype i = 0; i < len; ++i)
            if (a[i] != lower(name[i])) return false;
        return true;
    }
    std::vector<Slot> _slots = std::vector<Slot>(SLOTS);
    std::uint32_t _used = 0;
};

template <typename C>
struct DataTag {
    const C* name;
    qsizetype name_len;
    std::uint32_t hash;
    qsizetype length;      // declared length, saturated
    qsizetype value_start;
};

// A data specifier at p[i] (which is '<'): "<" name ":" digits [":" letter] ">".
template <typename C>
inline bool match_tag(const C* p, qsizetype n, qsizetype i, DataTag<C>& tag) {
    qsizetype j = i + 1;
    std::uint32_t hash = 2166136261u;
    while (j < n && is_name_char(unit(p[j]))) {
        hash = (hash ^ lower(p[j])) * 16777619u;
        ++j;
    }
    if (j == i + 1 || j >= n || unit(p[j]) != u':') return false;
    tag.name = p + i + 1;
    tag.name_len = j - i - 1;
    tag.hash = hash;
    ++j;
    const qsizetype digits_at = j;
    qsizetype length = 0;
    constexpr qsizetype CAP = qsizetype(1) << 40;
    while (j < n && unit(p[j]) >= u'0' && unit(p[j]) <= u'9') {
        if (length < CAP) length = length * 10 + (unit(p[j]) - u'0');
        ++j;
    }
    if (j == digits_at || j >= n) return false;
    if (unit(p[j]) == u':') {
        if (j + 2 >= n) return false;
        const char16_t t = lower(p[j + 1]);
        if (!(t >= u'a' && t <= u'z') || unit(p[j + 2]) != u'>') return false;
        j += 2;
    } else if (unit(p[j]) != u'>') {
        return false;
    }
    tag.length = length;
    tag.value_start = j + 1;
    return true;
}

// One code point of the text at p[k]: how many units it takes and how many
// UTF-8 bytes it is written as. A byte that begins no valid UTF-8 sequence
// is one code point written as U+FFFD.
struct CodePoint {
    int units;
    int bytes;
};

inline CodePoint code_point_at(const char* text, qsizetype n, qsizetype k) {
    const int length = utf8_sequence_at(reinterpret_cast<const unsigned char*>(text), n, k);
    if (length == 0) return {1, 3};
    return {length, length};
}

// Writes the UTF-8 of the code point at p[k] (cp.units units) to d.
inline char* put_code_point(const char* p, qsizetype k, CodePoint cp, char* d) {
    if (cp.units == cp.bytes) {
        std::memcpy(d, p + k, static_cast<std::size_t>(cp.units));
        return d + cp.units;
    }
    *d++ = '\xEF';  // U+FFFD
    *d++ = '\xBF';
    *d++ = '\xBD';
    return d;
}

// Appends the UTF-8 of up to `count` code points from p[start], stopping at
// n. Answers the position after the last one taken; *non_ascii tells whether
// any was outside ASCII.
template <typename C>
inline qsizetype take_code_points(const C* p, qsizetype n, qsizetype start, qsizetype count, std::string& out,
                                  bool* non_ascii) {
    const qsizetype room = n - start;
    const qsizetype units = count < room ? count : room;
    std::size_t used = out.size();
    out.resize(used + static_cast<std::size_t>(units) + 8);
    char* d = out.data() + used;
    char* limit = out.data() + out.size();
    qsizetype k = start;
    // ASCII run first: the common case for every field of a logbook.
    const qsizetype ascii_end = start + units;
    while (k < ascii_end && unit(p[k]) < 0x80) *d++ = static_cast<char>(p[k++]);
    qsizetype taken = k - start;
    bool wide = false;
    while (taken < count && k < n) {
        if (limit - d < 4) {
            used = static_cast<std::size_t>(d - out.data());
            out.resize(out.size() * 2 + 8);
            d = out.data() + used;
            limit = out.data() + out.size();
        }
        const CodePoint cp = code_point_at(p, n, k);
        if (cp.bytes > 1) wide = true;
        d = put_code_point(p, k, cp, d);
        k += cp.units;
        ++taken;
    }
    out.resize(static_cast<std::size_t>(d - out.data()));
    *non_ascii = wide;
    return k;
}

// A value declared in UTF-8 bytes where the reader counts code points: when
// the first `declared` bytes end on a character boundary, followed only by
// white space up to the next '<' or the end of the text, while the
// code-point reading ran past that point, the byte reading is the one meant.
// Answers the end of the byte reading, or -1 to keep the code-point reading.
template <typename C>
qsizetype byte_counted_end(const C* p, qsizetype n, qsizetype start, qsizetype cp_end, qsizetype declared) {
    qsizetype bytes = 0;
    qsizetype k = start;
    while (k < cp_end && bytes < declared) {
        const CodePoint cp = code_point_at(p, n, k);
        bytes += cp.bytes;
        k += cp.units;
    }
    if (bytes != declared || k >= cp_end) return -1;
    for (qsizetype j = k; j < n; ++j) {
        if (unit(p[j]) == u'<') break;
        if (!is_ascii_space(unit(p[j]))) return -1;
    }
    return k;
}

template <typename C>
RecordList parse_units(const C* p, qsizetype n, const std::shared_ptr<RecordArena>& arena) {
    RecordList out;
    if (n == 0) return out;

#ifdef _WIN32
    // Per call on Windows: with MinGW a thread_local's destructor runs after
    // the thread's storage has been freed, so a worker thread that parsed a
    // page would corrupt the heap when it ends.
    RecordBuilder builder;
    NameCache names;
#else
    // Kept per thread: the names are interned once, and the builder's
    // buffers (and the heap around them) stay as they are from call to call.
    thread_local RecordBuilder builder;
    thread_local NameCache names;
    builder.clear();
#endif
    builder.use_arena(arena);

    // Header: everything up to the first end-of-header marker.
    qsizetype cur = 0;
    for (qsizetype i = find_open(p, n, 0); i >= 0; i = find_open(p, n, i + 1)) {
        if (is_marker(p, n, i, u'h')) {
            cur = i + 5;
            break;
        }
    }

    DataTag<C> tag{};
    while (cur < n) {
        const qsizetype i = find_open(p, n, cur);
        if (i < 0) break;
        if (is_marker(p, n, i, u'r')) {
            if (!builder.empty()) out.push_back(builder.finish());
            cur = i + 5;
            continue;
        }
        if (!match_tag(p, n, i, tag)) {
            cur = i + 1;
            continue;
        }
        const std::uint16_t id = names.id(tag.name, tag.name_len, tag.hash);
        const std::size_t offset = builder.data.size();
        bool non_ascii = false;
        qsizetype end = take_code_points(p, n, tag.value_start, tag.length, builder.data, &non_ascii);
        std::size_t length = builder.data.size() - offset;
        if (non_ascii && tag.length < static_cast<qsizetype>(length)) {
            const qsizetype byte_end = byte_counted_end(p, n, tag.value_start, end, tag.length);
            if (byte_end >= 0) {
                end = byte_end;
                length = static_cast<std::size_t>(tag.length);
                builder.data.resize(offset + length);
            }
        }
        builder.add_text_at(id, offset, length);
        cur = end;
    }
    if (!builder.empty()) out.push_back(builder.finish());
    builder.clear();
    builder.use_arena(nullptr);
    return out;
}

}  // namespace

RecordList parse_adif_utf8(std::string_view text, const std::shared_ptr<RecordArena>& arena) {
    return parse_units(text.data(), static_cast<qsizetype>(text.size()), arena);
}

}  // namespace vantrel
