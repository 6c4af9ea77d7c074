#include "core/qrz/qrz_api.h"

#include "core/adif/adif.h"
#include "core/qrz/html_entities.h"
#include "core/qrz/qrz_transport.h"
#include "core/support/utf8.h"

#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace vantrel {
namespace {

constexpr QStringView ADIF_KEY = u"ADIF";
constexpr QStringView LOGID_FIELD = u"app_qrzlog_logid";

// Keys that the service is known to put after the ADIF field.
constexpr QStringView TRAILING_KEYS[] = {u"RESULT", u"COUNT",  u"REASON", u"EXTENDED",
                                         u"LOGID",  u"LOGIDS", u"STATUS"};

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// application/x-www-form-urlencoded: UTF-8, percent-encoding, space as "+".
void form_encode_to(QByteArray& out, const QString& text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.append(ch);
        } else if (c == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(HEX[c >> 4]);
            out.append(HEX[c & 0xF]);
        }
    }
}

QByteArray form_encode(const QrzFields& fields) {
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty()) out.append('&');
        form_encode_to(out, name);
        out.append('=');
        form_encode_to(out, value);
    }
    return out;
}

bool is_key_char(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// Whether text[amp] ("&") is followed by a key and "=" (white space around
// the key allowed): the start of the next pair.
bool pair_starts_at(QStringView text, qsizetype amp) {
    qsizetype i = amp + 1;
    const qsizetype n = text.size();
    auto blank = [&](qsizetype k) { return k < n && (text[k] == u' ' || text[k] == u'\t'); };
    while (blank(i)) ++i;
    const qsizetype key_from = i;
    while (i < n && is_key_char(text[i])) ++i;
    if (i == key_from) return false;
    while (blank(i)) ++i;
    return i < n && text[i] == u'=';
}

// Whether text[amp] ("&") begins an HTML character reference ("&lt;",
// "&#39;", "&amp" ...): the service escapes its values, so such an "&" is
// part of the value, not a separator.
bool reference_starts_at(QStringView text, qsizetype amp) {
    qsizetype end = text.indexOf(u'&', amp + 1);
    if (end < 0) end = text.size();
    const QStringView piece = text.sliced(amp, std::min<qsizetype>(end - amp, 40));
    return html_unescape(piece) != piece;
}

// Where the pair beginning at `from` ends: the next "&" that separates
// pairs, or text.size(). An "&" that begins a character reference does not,
// unless a key and "=" follow it.
qsizetype pair_end(QStringView text, qsizetype from) {
    qsizetype amp = from;
    while ((amp = text.indexOf(u'&', amp)) >= 0) {
        if (pair_starts_at(text, amp) || !reference_starts_at(text, amp)) return amp;
        ++amp;
    }
    return text.size();
}

// Splits text into KEY=value pairs at each "&" that is not part of a value
// and stores them.
void parse_pairs(QStringView text, QrzResponse& map) {
    qsizetype from = 0;
    while (from <= text.size()) {
        const qsizetype amp = pair_end(text, from);
        const QStringView part = text.sliced(from, amp - from);
        const qsizetype eq = part.indexOf(u'=');
        if (eq >= 0) {
            QString key = html_unescape(part.first(eq)).trimmed().toUpper();
            map.insert(std::move(key), html_unescape(part.sliced(eq + 1)));
        }
        from = amp + 1;
    }
}

// The functions below read either decoded text (QStringView) or a page's
// raw bytes (QLatin1StringView): they look only for ASCII markup, which a
// UTF-8 byte outside ASCII never matches.

// Where "ADIF=" (any case) starts at offset 0 or right after an "&"; -1 if nowhere.
template <typename View>
qsizetype find_adif_field(View body) {
    qsizetype from = 0;
    while (true) {
        const qsizetype at = body.indexOf(u"ADIF=", from, Qt::CaseInsensitive);
        if (at < 0) return -1;
        if (at == 0 || body.at(at - 1).unicode() == u'&') return at;
        from = at + 1;
    }
}

// The longest of those keys, and how far after an "&" its "=" can be
// (the key with white space around it).
constexpr qsizetype LONGEST_TRAILING_KEY = [] {
    qsizetype longest = 0;
    for (QStringView key : TRAILING_KEYS) longest = std::max(longest, key.size());
    return longest;
}();
constexpr qsizetype TRAILING_KEY_REACH = LONGEST_TRAILING_KEY + 8;

// Whether a known key and "=" follow value[amp] ("&"). The "=" is looked
// for only as far as the longest key reaches: a crafted tail of "&x" pairs
// without "=" then costs its length, not its length squared.
template <typename View>
bool is_trailing_key_at(View value, qsizetype amp) {
    const auto window = value.sliced(amp + 1, std::min(TRAILING_KEY_REACH, value.size() - amp - 1));
    const qsizetype eq_in_window = window.indexOf(u'=');
    if (eq_in_window < 0) return false;
    const qsizetype eq = amp + 1 + eq_in_window;
    const auto key = value.sliced(amp + 1, eq - amp - 1).trimmed();
    for (QStringView known : TRAILING_KEYS) {
        if (key.compare(known, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// The escaped ADIF text holds no raw "&": every "&" in it begins an entity,
// and no entity contains "=". A known key written as "&KEY=" after the last
// record therefore begins pairs that follow the ADIF field (the service
// sends "COUNT=..&ADIF=..&RESULT=OK"). Answers the offset of that "&" in
// value, or value.size() when the ADIF field runs to the end.
//
// Walks back over the "&"s from the end and stops at the last record's
// "<eor>" (escaped or not), so a page costs only its tail.
template <typename View>
qsizetype find_trailing_pairs(View value) {
    qsizetype found = value.size();
    qsizetype next = value.size();  // the "&" after the one looked at
    for (qsizetype amp = value.lastIndexOf(u'&'); amp >= 0; amp = amp > 0 ? value.lastIndexOf(u'&', amp - 1) : -1) {
        if (is_trailing_key_at(value, amp)) {
            found = amp;
        } else {
            const auto segment = value.sliced(amp, next - amp);
            const bool escaped_eor = segment.startsWith(u"&gt;", Qt::CaseInsensitive) && amp >= 3 &&
                                     value.sliced(amp - 3, 3).compare(u"eor", Qt::CaseInsensitive) == 0;
            if (escaped_eor || segment.contains(u"eor>", Qt::CaseInsensitive)) break;
        }
        next = amp;
    }
    return found;
}

// A REASON that says that nothing matched ("no records found", "no log
// entries", "nothing found").
bool reason_names_no_entries(const QString& reason) {
    static const QRegularExpression NO_ENTRIES(
        QStringLiteral(R"(\bno\s+(?:log\s*|logbook\s+)?(?:entries|records|qsos)(?:\s+(?:were\s+)?found)?\b)"
                       R"(|\bnothing\s+(?:was\s+)?found\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return NO_ENTRIES.match(reason).hasMatch();
}

// The service's own answer for a FETCH page that matches nothing carries
// no REASON, an empty one, or one saying so.
bool reason_says_no_entries(const QrzResponse& response) {
    const auto reason = response.constFind(QStringLiteral("REASON"));
    if (reason == response.constEnd() || reason->trimmed().isEmpty()) return true;
    return reason_names_no_entries(*reason);
}

// QRZ's refusal of an INSERT of a QSO it holds already: RESULT=FAIL (or,
// in the older form, STATUS=FAIL) and "Unable to add QSO to database:
// duplicate" as REASON.
bool says_duplicate(const QrzResponse& response) {
    static const QRegularExpression DUPLICATE(QStringLiteral(R"(\bduplicate\b)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const auto result = response.constFind(QStringLiteral("RESULT"));
    const QString outcome = (result != response.constEnd() ? *result : response.value(QStringLiteral("STATUS"))).trimmed();
    return outcome.compare(u"FAIL", Qt::CaseInsensitive) == 0 &&
           DUPLICATE.match(response.value(QStringLiteral("REASON"))).hasMatch();
}

QString without_trailing_space(QString text) {
    qsizetype n = text.size();
    while (n > 0 && text[n - 1].isSpace()) --n;
    text.truncate(n);
    return text;
}

bool is_decimal_id(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text) {
        if (c.unicode() < u'0' || c.unicode() > u'9') return false;
    }
    return true;
}

}  // namespace

QrzApiError::QrzApiError(const QString& message, Cause cause)
    : std::runtime_error(message.toStdString()), _cause(cause) {}

QString QrzApiError::message() const { return QString::fromUtf8(what()); }

QrzClient::QrzClient(QString api_key, QUrl endpoint, std::optional<QList<QSslCertificate>> trusted_cas,
                     std::chrono::milliseconds timeout)
    : _api_key(std::move(api_key)), _endpoint(std::move(endpoint)), _request(_endpoint), _timeout(timeout) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (trusted_cas) ssl.setCaCertificates(*trusted_cas);  // only these, no system roots
    _request.setSslConfiguration(ssl);
    _request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(USER_AGENT));
}

void QrzClient::_fail(const QString& message, QrzApiError::Cause cause) const {
    QString text = message;
    const QString key = _api_key.trimmed();
    if (key.size() >= 4) text.replace(key, QStringLiteral("********"), Qt::CaseInsensitive);
    throw QrzApiError(text, cause);
}

QString QrzClient::decode_body(const QByteArray& body) {
    QString text;
    _decode_body_into(body, text);
    return text;
}

void QrzClient::_decode_body_into(QByteArrayView body, QString& out) {
    if (!out.isDetached()) out = QString();  // resizing shared text would copy it first
    {
        // UTF-8 never takes more UTF-16 units than bytes.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out.resize(body.size());
        QChar* const start = out.data();
        const QChar* const end = utf8.appendToBuffer(start, body);
        if (!utf8.hasError()) {
            out.truncate(end - start);
            return;
        }
    }
    // Slow path: valid sequences as UTF-8, every other byte as Latin-1.
    out.clear();
    out.reserve(body.size());
    const auto* p = reinterpret_cast<const unsigned char*>(body.constData());
    const qsizetype n = body.size();
    for (qsizetype i = 0; i < n;) {
        char32_t cp = 0;
        const int len = utf8_sequence_at(p, n, i, &cp);
        if (len == 0) {
            out.append(QChar(static_cast<char16_t>(p[i])));  // Latin-1
            ++i;
            continue;
        }
        if (cp < 0x10000) {
            out.append(QChar(static_cast<char16_t>(cp)));
        } else {
            out.append(QChar(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10))));
            out.append(QChar(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))));
        }
        i += len;
    }
}

namespace {

// The one reading of an answer's layout, for text and for raw bytes alike:
// pairs(from, to) is called for the pairs before and after the ADIF field
// (offsets into body), field(from, size) for the ADIF field's value.
// Answers whether the ADIF field was there.
template <typename View, typename Pairs, typename Field>
bool split_answer(View body, Pairs&& pairs, Field&& field) {
    const qsizetype adif_at = find_adif_field(body);
    if (adif_at < 0) {
        pairs(0, body.size());
        return false;
    }
    pairs(0, adif_at > 0 ? adif_at - 1 : 0);
    const qsizetype value_at = adif_at + 5;
    const qsizetype tail = find_trailing_pairs(body.sliced(value_at));
    if (value_at + tail < body.size()) pairs(value_at + tail + 1, body.size());
    field(value_at, tail);
    return true;
}

}  // namespace

QrzResponse QrzClient::parse_response(QStringView body) {
    QrzResponse map;
    QString adif;
    const bool has_adif = split_answer(
        body, [&](qsizetype from, qsizetype to) { parse_pairs(body.sliced(from, to - from), map); },
        [&](qsizetype from, qsizetype size) { adif = html_unescape(body.sliced(from, size)); });
    if (has_adif) map.insert(ADIF_KEY.toString(), adif.isNull() ? QStringLiteral("") : adif);
    return map;
}

QrzResponse QrzClient::parse_page(const QByteArray& body) {
    QByteArray adif;
    bool has_adif = false;
    QrzResponse map = _parse_page_into(body, adif, has_adif);
    if (has_adif) map.insert(ADIF_KEY.toString(), adif.isEmpty() ? QStringLiteral("") : QString::fromUtf8(adif));
    return map;
}

// The same reading as parse_response(decode_body(body)), but the ADIF
// field, nearly all of a FETCH page, stays in UTF-8: it goes to adif with
// its references decoded, and only the pairs around it become text.
QrzResponse QrzClient::_parse_page_into(const QByteArray& body, QByteArray& adif, bool& has_adif) {
    QrzResponse map;
    QString text;
    const QByteArrayView bytes(body);
    adif.resize(0);
    has_adif = split_answer(
        QLatin1StringView(body.constData(), body.size()),
        [&](qsizetype from, qsizetype to) {
            _decode_body_into(bytes.sliced(from, to - from), text);
            parse_pairs(text, map);
        },
        [&](qsizetype from, qsizetype size) {
            html_unescape_utf8_into(std::string_view(body.constData() + from, static_cast<std::size_t>(size)), adif);
        });
    return map;
}

QByteArray QrzClient::_take_answer(HttpAnswer answer) const {
    if (answer.too_large) {
        _fail(QStringLiteral("QRZ answer too large: more than %1 MB").arg(MAX_RESPONSE_BYTES / (1024 * 1024)),
             QrzApiError::Cause::http);
    }
    if (answer.status != 0 && answer.status != 200) {
        _fail(QStringLiteral("QRZ HTTP error: %1").arg(answer.status), QrzApiError::Cause::http);
    }
    if (!answer.error.isEmpty() || answer.status == 0) {
        _fail(QStringLiteral("Could not connect to QRZ: %1").arg(answer.error), QrzApiError::Cause::transport);
    }
    return std::move(answer.body);
}

QrzResponse QrzClient::post(const QrzFields& fields) const {
    FormPost post(_request, form_encode(fields), _timeout, MAX_RESPONSE_BYTES);
    return parse_response(decode_body(_take_answer(post.take())));
}

QString QrzClient::_refusal_text(const QrzResponse& response, QStringView action) {
    const auto reason = response.constFind(QStringLiteral("REASON"));
    QString text = reason != response.constEnd() ? without_trailing_space(*reason)
                                                 : QStringLiteral("Unknown error (%1)").arg(action);
    const QString extended = without_trailing_space(response.value(QStringLiteral("EXTENDED"))).trimmed();
    if (!extended.isEmpty()) text = text.isEmpty() ? extended : QStringLiteral("%1 (%2)").arg(text, extended);
    return text;
}

void QrzClient::_refuse(const QrzResponse& response, QStringView action, QrzApiError::Cause cause) const {
    const QString text = _refusal_text(response, action);
    const bool auth = response.value(QStringLiteral("RESULT")).trimmed().compare(u"AUTH", Qt::CaseInsensitive) == 0;
    _fail(text, auth ? QrzApiError::Cause::auth : cause);
}

QrzResponse QrzClient::test_connection() const {
    QrzResponse response = post({{QStringLiteral("KEY"), _api_key}, {QStringLiteral("ACTION"), QStringLiteral("STATUS")}});
    if (response.value(QStringLiteral("RESULT")) != u"OK") _refuse(response, u"STATUS");
    return response;
}

QrzResponse QrzClient::insert_qso(const QString& adif_record, bool replace_duplicates) const {
    QrzFields fields{{QStringLiteral("KEY"), _api_key},
                     {QStringLiteral("ACTION"), QStringLiteral("INSERT")},
                     {QStringLiteral("ADIF"), adif_record}};
    if (replace_duplicates) fields.append({QStringLiteral("OPTION"), QStringLiteral("REPLACE")});
    QrzResponse response = post(fields);
    const QString result = response.value(QStringLiteral("RESULT"));
    if (result != u"OK" && result != u"REPLACE") {
        _refuse(response, u"INSERT", says_duplicate(response) ? QrzApiError::Cause::duplicate : QrzApiError::Cause::refused);
    }
    // The older form of the answer names the new id in LOGIDS only.
    if (response.value(QStringLiteral("LOGID")).trimmed().isEmpty()) {
        const QString logids = response.value(QStringLiteral("LOGIDS")).section(u',', 0, 0).trimmed();
        if (!logids.isEmpty()) response.insert(QStringLiteral("LOGID"), logids);
    }
    return response;
}

RecordList QrzClient::read_fetch_page(const QByteArray& body, QrzResponse& pairs, QByteArray& adif,
                                      const std::shared_ptr<RecordArena>& arena, bool* has_adif) {
    bool adif_there = false;
    pairs = _parse_page_into(body, adif, adif_there);
    if (has_adif) *has_adif = adif_there;
    return parse_adif_utf8(std::string_view(adif.constData(), static_cast<std::size_t>(adif.size())), arena);
}

namespace {

inline char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Whether text[at..] starts with `word` (lower-case ASCII), in any case.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
    if (at > text.size() || text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower_ascii(text[at + i]) != word[i]) return false;
    }
    return true;
}

// Finds a lower-case ASCII word in text, in any case, skipping ahead by
// the last byte of each window as Horspool's search does: a page of
// 500 records is looked through in a fraction of the time a byte-by-byte
// scan takes.
class NoCaseFinder {
public:
    explicit NoCaseFinder(std::string_view word) : _word(word) {
        const std::size_t m = word.size();
        _skip.fill(static_cast<std::uint8_t>(m));
        for (std::size_t i = 0; i + 1 < m; ++i) {
            const auto c = static_cast<unsigned char>(word[i]);
            _skip[c] = static_cast<std::uint8_t>(m - 1 - i);
            if (c >= 'a' && c <= 'z') _skip[c - 'a' + 'A'] = _skip[c];
        }
    }
    // Where the word next starts at or after `from`; npos when nowhere.
    std::size_t find(std::string_view text, std::size_t from) const {
        const std::size_t m = _word.size();
        const char last = _word[m - 1];
        while (from <= text.size() && text.size() - from >= m) {
            const char c = text[from + m - 1];
            if (lower_ascii(c) == last && starts_with_nocase(text, from, _word)) return from;
            from += _skip[static_cast<unsigned char>(c)];
        }
        return std::string_view::npos;
    }

private:
    std::string_view _word;
    std::array<std::uint8_t, 256> _skip{};
};

// A quick look at a FETCH page's raw body for where the following page
// starts: the AFTERLOGID the paging loop will ask for once the page is
// parsed (its highest app_qrzlog_logid plus one), or nullopt when the page
// does not look like a full page of records that moves on (then the loop
// decides after parsing, as it always does). Only a guess: the loop checks
// it against the parsed page and asks anew when they differ. Every record
// of the service carries its logid, so the ids found count the records.
std::optional<qint64> guess_next_after(const QByteArray& raw, int max_per_page, qint64 previous_highest) {
    const std::string_view body(raw.constData(), static_cast<std::size_t>(raw.size()));
    const std::size_t ok = body.find("RESULT=OK");
    if (ok == std::string_view::npos || (ok > 0 && body[ok - 1] != '&') || (ok + 9 < body.size() && body[ok + 9] != '&'))
        return std::nullopt;
    constexpr std::string_view LOGID_TAG = "&lt;app_qrzlog_logid:";
    static const NoCaseFinder LOGID(LOGID_TAG);
    constexpr std::size_t LOGID_SIZE = LOGID_TAG.size();
    qint64 ids = 0;
    qint64 highest = -1;
    for (std::size_t at = LOGID.find(body, 0); at != std::string_view::npos; at = LOGID.find(body, at + LOGID_SIZE)) {
        std::size_t i = at + LOGID_SIZE;
        qint64 length = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9' && length < 100) length = length * 10 + (body[i++] - '0');
        if (!starts_with_nocase(body, i, "&gt;") || length < 1 || length > 18) continue;
        i += 4;
        if (body.size() - i < static_cast<std::size_t>(length)) continue;
        qint64 id = 0;
        bool digits = true;
        for (std::size_t k = i; digits && k < i + static_cast<std::size_t>(length); ++k) {
            if (body[k] < '0' || body[k] > '9') digits = false;
            else id = id * 10 + (body[k] - '0');
        }
        if (!digits) continue;
        ++ids;
        highest = std::max(highest, id);
    }
    if (ids < max_per_page || highest <= previous_highest) return std::nullopt;
    return highest + 1;
}

}  // namespace

// The paging loop. on_page(records) is called for every page that has
// records, in order; answers the count held and whether the page limit cut
// the logbook short.
//
// The next page is asked for before a page is read (its AFTERLOGID guessed
// from the raw body), so that the service works on its answer meanwhile:
// two requests at most, on this thread's manager. The pages are still
// judged one by one exactly as if each had been asked for after the one
// before was read: a page that fails fails the fetch before the next page
// counts, a guess that turns out wrong is dropped (its request aborted) and
// the right page asked for, and the answer to a request that the loop
// would not have made is dropped unread.
template <typename PageFn>
QrzClient::PagesSummary QrzClient::_fetch_pages(const QString& filter, int max_per_page, const PrepareRecords& prepare,
                                               const std::shared_ptr<RecordArena>& arena, PageFn&& on_page,
                                               bool filter_may_be_refused) const {
    const NetworkScope network;  // one manager for every page
    // The pages of one fetch add a bounded number of new field names: a
    // page of crafted names leaves room for the names of later fetches.
    const FieldNames::NewNameCap new_names;
    PagesSummary summary;
    std::optional<QString>& count = summary.count;
    const QString paging = QStringLiteral("MAX:%1,AFTERLOGID:%2");
    auto post_page = [&](qint64 after) {
        const QString option = paging.arg(max_per_page).arg(after);
        const QrzFields fields{{QStringLiteral("KEY"), _api_key},
                               {QStringLiteral("ACTION"), QStringLiteral("FETCH")},
                               {QStringLiteral("OPTION"), filter.isEmpty() ? option : filter + u',' + option}};
        return std::make_unique<FormPost>(_request, form_encode(fields), _timeout, MAX_RESPONSE_BYTES);
    };
    qint64 previous_highest = -1;
    qint64 fetched = 0;
    bool more = true;  // the last page was full and named where to go on
    // A page's ADIF field in UTF-8, in memory kept from page to page (fresh
    // memory for every page costs more than the copying).
    QByteArray adif;
    std::unique_ptr<FormPost> current = post_page(0);
    for (int page = 0; page < MAX_FETCH_PAGES && more; ++page) {
        QByteArray body = _take_answer(current->take());
        current.reset();

        std::unique_ptr<FormPost> next;
        qint64 next_after = -1;
        if (page + 1 < MAX_FETCH_PAGES) {
            if (const auto guess = guess_next_after(body, max_per_page, previous_highest)) {
                next_after = *guess;
                next = post_page(next_after);
            }
        }
        // The next page's request is out before this page is read.
        QrzResponse response;
        bool has_adif = false;
        RecordList records = read_fetch_page(body, response, adif, arena, &has_adif);
        body = QByteArray();
        if (prepare && !records.empty()) prepare(records);

        const auto count_it = response.constFind(QStringLiteral("COUNT"));
        if (response.value(QStringLiteral("RESULT")) != u"OK") {
            // A page that matches nothing is answered RESULT=FAIL, COUNT=0,
            // without REASON or with one saying so: the empty page that ends
            // the loop (an empty logbook, or one of an exact multiple of the
            // page size). Any other refusal fails the fetch.
            //
            // With a filter the service may not know, a REASON that says
            // that nothing matched is that empty page too, COUNT or not; any
            // other refusal of the first page is a refusal of the filter,
            // answered in the summary instead of thrown.
            const QString result = response.value(QStringLiteral("RESULT"));
            const bool auth = result.compare(u"AUTH", Qt::CaseInsensitive) == 0;
            const bool counted_empty = count_it != response.constEnd() && count_it->trimmed() == u"0" &&
                                       reason_says_no_entries(response);
            const bool said_empty = filter_may_be_refused &&
                                    reason_names_no_entries(response.value(QStringLiteral("REASON")));
            const bool empty_page = !auth && records.empty() && (counted_empty || said_empty);
            if (!empty_page && filter_may_be_refused && page == 0 && !auth) {
                summary.filter_refused = _refusal_text(response, u"FETCH");
                return summary;
            }
            if (!empty_page) _refuse(response, u"FETCH");
            if (!count && count_it != response.constEnd()) count = *count_it;
            more = false;
            break;
        }
        if (!count && count_it != response.constEnd()) count = *count_it;

        // A page that says OK carries its records in the ADIF field; only
        // COUNT=0 says that there are none. An OK page without records that
        // does not say so is a broken answer, not an empty logbook: believed,
        // it would empty the cache.
        if (records.empty() && !(count_it != response.constEnd() && count_it->trimmed() == u"0")) {
            _fail(has_adif ? QStringLiteral("QRZ sent a broken answer to the logbook fetch: RESULT=OK with an "
                                            "ADIF field that holds no records (page %1)")
                                 .arg(page + 1)
                           : QStringLiteral("QRZ sent a broken answer to the logbook fetch: RESULT=OK without the "
                                            "ADIF field or COUNT=0 (page %1)")
                                 .arg(page + 1),
                  QrzApiError::Cause::http);
        }

        if (records.empty()) {
            more = false;
            break;
        }

        qint64 highest = -1;
        for (const RecordPtr& record : records) {
            const QString id = record->get(LOGID_FIELD);
            if (!is_decimal_id(id)) continue;
            bool ok = false;
            const qint64 value = id.toLongLong(&ok);
            if (ok && value > highest) highest = value;
        }
        // A service that ignores AFTERLOGID would answer the same page for
        // ever: stop at the first page that does not move on.
        if (highest >= 0 && previous_highest >= 0 && highest <= previous_highest) {
            _fail(QStringLiteral("QRZ returned the same records twice"));
        }
        if (highest >= 0) previous_highest = highest;
        const qsizetype size = static_cast<qsizetype>(records.size());
        fetched += size;
        on_page(std::move(records));
        more = size >= max_per_page && highest >= 0;
        const qint64 after = highest + 1;
        if (more && page + 1 < MAX_FETCH_PAGES && (!next || next_after != after)) {
            next = post_page(after);  // the request of a wrong guess is aborted
        }
        current = std::move(next);
    }
    if (more) {
        // The page limit ended the loop. Unless the service's count says
        // that every record is here, the logbook goes on beyond it.
        bool ok = false;
        const qint64 total = count ? count->trimmed().toLongLong(&ok) : 0;
        summary.truncated = !ok || total > fetched;
    }
    return summary;
}

QrzLogbook QrzClient::fetch_logbook_records(int max_per_page, const PrepareRecords& prepare) const {
    QrzLogbook logbook;
    // The records are kept together: one arena for the whole logbook.
    const auto arena = std::make_shared<RecordArena>();
    PagesSummary summary = _fetch_pages({}, max_per_page, prepare, arena, [&](RecordList records) {
        logbook.records.insert(logbook.records.end(), std::make_move_iterator(records.begin()),
                               std::make_move_iterator(records.end()));
    });
    logbook.count = std::move(summary.count);
    logbook.truncated = summary.truncated;
    return logbook;
}

std::optional<QrzLogbook> QrzClient::fetch_modified_since(const QDate& day, int max_per_page,
                                                         const PrepareRecords& prepare, QString* refusal) const {
    if (!day.isValid()) throw std::invalid_argument("fetch_modified_since: not a date");
    QrzLogbook changes;
    const auto arena = std::make_shared<RecordArena>();
    PagesSummary summary = _fetch_pages(
        QStringLiteral("MODSINCE:%1").arg(day.toString(Qt::ISODate)), max_per_page, prepare, arena,
        [&](RecordList records) {
            changes.records.insert(changes.records.end(), std::make_move_iterator(records.begin()),
                                   std::make_move_iterator(records.end()));
        },
        true);
    if (summary.filter_refused) {
        if (refusal) *refusal = *summary.filter_refused;
        return std::nullopt;
    }
    changes.count = std::move(summary.count);
    changes.truncated = summary.truncated;
    return changes;
}

RecordList QrzClient::find_qsos(const QString& call, const QDate& day) const {
    // The call goes into the OPTION list: nothing in it may end an item.
    static const QRegularExpression CALL(QStringLiteral("^[A-Za-z0-9/]+$"));
    if (!CALL.match(call).hasMatch()) throw std::invalid_argument("find_qsos: not a call sign");
    if (!day.isValid()) throw std::invalid_argument("find_qsos: not a date");
    const QString date = day.toString(Qt::ISODate);
    RecordList found;
    _fetch_pages(QStringLiteral("CALL:%1,BETWEEN:%2+%2").arg(call, date), FETCH_PAGE_SIZE, {}, nullptr,
                [&](RecordList records) {
                    found.insert(found.end(), std::make_move_iterator(records.begin()),
                                 std::make_move_iterator(records.end()));
                });
    return found;
}

}  // namespace vantrel
