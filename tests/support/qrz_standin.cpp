/*
 * Runs an HTTPS server on a loopback port, in its own thread, that answers STATUS, INSERT and
 * FETCH requests of a logbook API from records held in memory. The public methods run in the
 * test's thread and share the Impl with the server thread under one mutex, so a changed setting
 * takes effect while the server runs. Incoming bytes gather in a buffer per connection, are cut
 * into requests, wait out the set latency and are then answered in order. The constructor returns
 * once the port is open; the destructor ends the server inside its own thread before the shared
 * state goes.
 */
#include "qrz_standin.h"

#include <QHash>
#include <QMetaObject>
#include <QRegularExpression>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

namespace vantrel::test {
namespace {

// The last four members are derived from the fields when the record is built, so that searches
// need not parse the block again. Replace a record as a whole through stored(); changing the block
// alone would leave them out of step.
struct StoredRecord {
    QByteArray block;    // the record as served: escaped UTF-8, "<eor>\n\n" at the end
    QString dup_key;     // call, date, time (hhmm), band, mode
    QString call;        // upper case
    QString date;        // qso_date as written (YYYYMMDD)
    QDate modified;      // UTC day it was added or last replaced
};

// Names compare without regard to case and the first match wins, which is why a logid put in front
// of other fields hides a later one.
QString field_value(const StandinFields& fields, QStringView name) {
    for (const auto& [k, v] : fields) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    }
    // The answer is a null string and not just an empty one: add_locked tells a missing logid from
    // an empty one by isNull().
    return {};
}

// Seconds are cut off, so two contacts that differ by seconds within one minute count as the same.
// For example k1abc, 20240315, 140259, 20M, ft8 gives "K1ABC|20240315|1402|20m|FT8".
QString dup_key_of(const StandinFields& fields) {
    return QStringList{field_value(fields, u"call").toUpper(), field_value(fields, u"qso_date"),
                       field_value(fields, u"time_on").left(4), field_value(fields, u"band").toLower(),
                       field_value(fields, u"mode").toUpper()}
        .join(u'|');
}

// Taken in UTC so that MODSINCE comparisons do not shift with the time zone of the machine.
QDate utc_today() { return QDateTime::currentDateTimeUtc().date(); }

// Stamps the record as modified today, so a test that wants another day has to call set_modified
// after adding or replacing.
StoredRecord stored(QByteArray block, const StandinFields& fields) {
    return StoredRecord{std::move(block), dup_key_of(fields), field_value(fields, u"call").trimmed().toUpper(),
                        field_value(fields, u"qso_date").trimmed(), utc_today()};
}

// What a FETCH's OPTION selects besides paging; an empty part selects all.
struct FetchFilter {
    QString call;          // upper case
    QString first_day;     // YYYYMMDD, inclusive
    QString last_day;      // YYYYMMDD, inclusive
    QDate modified_since;  // invalid: any
    // last_day needs no check of its own: answer_locked refuses a BETWEEN unless both ends were
    // read.
    bool any() const { return !call.isEmpty() || !first_day.isEmpty() || modified_since.isValid(); }
    // The parts combine with "and". Days written as YYYYMMDD sort as text just as they do as
    // dates, and a record without a date sorts before any first day, so a BETWEEN leaves it out. A
    // record modified on the MODSINCE day itself still matches.
    bool matches(const StoredRecord& r) const {
        if (!call.isEmpty() && r.call != call) return false;
        if (!first_day.isEmpty() && (r.date < first_day || r.date > last_day)) return false;
        if (modified_since.isValid() && r.modified < modified_since) return false;
        return true;
    }
};

// "2024-03-15" -> "20240315"; "" when it is no date.
QString adif_day(const QString& iso) {
    const QDate day = QDate::fromString(iso.trimmed(), Qt::ISODate);
    return day.isValid() ? day.toString(u"yyyyMMdd") : QString();
}

// Reads "<name:len[:t]>value" fields, len in characters; stops at <eor>.
StandinFields parse_simple_adif(const QString& text) {
    StandinFields fields;
    qsizetype i = 0;
    while ((i = text.indexOf(u'<', i)) >= 0) {
        const qsizetype close = text.indexOf(u'>', i);
        if (close < 0) break;
        const QString tag = text.mid(i + 1, close - i - 1);
        if (tag.compare(u"eor", Qt::CaseInsensitive) == 0) break;
        const QStringList parts = tag.split(u':');
        bool ok = false;
        // A tag without a readable length, such as <eoh>, is stepped over and the search goes on
        // behind its ">".
        const int len = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
        if (!ok || len < 0) {
            i = close + 1;
            continue;
        }
        fields.append({parts[0].toLower(), text.mid(close + 1, len)});
        // Jumping over the whole value lets a value contain "<" without being read as a tag. In
        // "<call:5>K1ABC<eor>" the ">" is at 7, the value fills 8 to 12 and the search resumes at
        // 13.
        i = close + 1 + len;
    }
    return fields;
}

QString unescape_simple(const QString& text) {
    QString s = text;
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    // This replacement has to come last. Done first, the escaped text "&amp;lt;" would turn into
    // "&lt;" and then into "<", although it stands for the four characters "&lt;".
    s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return s;
}

// Plus signs become spaces before the percent codes are decoded, so that an encoded plus survives:
// "a+b%2Bc" gives "a b+c".
QByteArray form_decode(const QByteArray& text) {
    QByteArray plus = text;
    plus.replace('+', ' ');
    return QByteArray::fromPercentEncoding(plus);
}

// The body is split before anything is decoded, so an encoded "&" or "=" inside a value does not
// split it. A part without "=" becomes a name with an empty value.
StandinFields parse_form(const QByteArray& body) {
    StandinFields fields;
    for (const QByteArray& part : body.split('&')) {
        if (part.isEmpty()) continue;
        const qsizetype eq = part.indexOf('=');
        const QByteArray name = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        fields.append({QString::fromUtf8(form_decode(name)), QString::fromUtf8(form_decode(value))});
    }
    return fields;
}

// Each line in extra_headers must end with CRLF, since it is pasted between the other headers as
// it is. The length counts bytes, which is why the body comes in already encoded.
QByteArray http_response(int status, const QByteArray& reason, const QByteArray& body,
                         const QByteArray& extra_headers = {}) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += extra_headers;
    // _handle replaces this exact line for the ConnectionClose framing, so its wording has to
    // match there.
    out += "Connection: keep-alive\r\n\r\n";
    out += body;
    return out;
}

// The same answer with its body sent in chunks of varying small sizes (one
// with a chunk extension), and a trailer field when asked for.
QByteArray chunked(const QByteArray& response, bool trailer) {
    // Expects a complete answer from http_response; the cut at the blank line relies on one being
    // there.
    const qsizetype head_end = response.indexOf("\r\n\r\n");
    QByteArray out;
    for (const QByteArray& line : response.first(head_end).split('\n')) {
        // The length header goes because the chunks now say where the body ends; HTTP does not let
        // an answer carry both.
        if (line.toLower().startsWith("content-length:")) continue;
        out += line.trimmed() + "\r\n";
    }
    out += "Transfer-Encoding: chunked\r\n\r\n";
    const QByteArray body = response.sliced(head_end + 4);
    qsizetype at = 0;
    // The sizes run 1, 4, 13, 40, 121 and so on and stay between 1 and 9001, so a multi-byte
    // character or an entity may be cut in two by a chunk border. An empty body skips the loop and
    // consists of the closing chunk.
    for (qsizetype size = 1; at < body.size(); size = size * 3 % 9001 + 1) {
        const qsizetype n = std::min(size, body.size() - at);
        // Chunk sizes are written in hexadecimal, as HTTP requires.
        out += QByteArray::number(n, 16) + (at == 0 ? ";name=value" : "") + "\r\n" + body.sliced(at, n) + "\r\n";
        at += n;
    }
    out += trailer ? "0\r\nX-Trailer: yes\r\n\r\n" : "0\r\n\r\n";
    return out;
}

// The size of one write of a huge body, and the unit in which _feed_huge limits what is queued.
constexpr qint64 HUGE_PIECE = qint64(1024) * 1024;

// A piece of a huge body: an API answer's start, then filler.
QByteArray huge_piece(qint64 size, bool first) {
    // The head replaces as many filler bytes as it is long, so the piece keeps its size and a
    // chunk header computed from that size stays right. A first piece must be at least those 15
    // bytes long.
    QByteArray piece(size, 'x');
    if (first) {
        static const QByteArray HEAD = "RESULT=OK&ADIF=";
        piece.replace(0, HEAD.size(), HEAD);
    }
    return piece;
}

}  // namespace

QString QrzStandinRequest::value(const QString& name) const { return field_value(fields, name); }

// Works byte by byte on UTF-8, which is sound because the four escaped characters are ASCII and do
// not occur inside a multi-byte sequence. Doing it in one pass keeps the "&" of a fresh entity
// from being escaped again: "a<b & c" gives "a&lt;b &amp; c".
QByteArray qrz_escape(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + utf8.size() / 4);
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Lengths count Unicode characters and not bytes: "José" is written with length 4 although it
// takes five bytes in UTF-8. They describe the text before escaping, so the result is passed to
// qrz_escape afterwards and a reader has to unescape before it counts.
QString qrz_adif_record(const StandinFields& fields) {
    QString out;
    for (const auto& [name, value] : fields) {
        out += QStringLiteral("<%1:%2>").arg(name.toLower()).arg(value.toUcs4().size());
        out += value;
        out += u'\n';
    }
    out += QStringLiteral("<eor>\n\n");
    return out;
}

// ---------------------------------------------------------------------------

struct QrzStandin::Impl {
    Options options;
    // Not owned. Chosen in the constructor before the thread starts and left alone after that, so
    // it is read without the lock.
    const TestPki* served_pki = nullptr;

    // Guards the records, the request log, the counters and the behaviour settings below. It is
    // not recursive: the helpers further down expect it to be held and must not lock it again. It
    // is mutable so that const readers can take it.
    mutable std::mutex m;
    // Ordered by logid, which gives FETCH its ascending pages and lets it find the start of a page
    // with lower_bound.
    std::map<std::int64_t, StoredRecord> records;
    // Stays above each logid handed out or taken over so far, so it is free whenever a new one is
    // needed. Adding a record with logid 5000 moves it to 5001; adding one with logid 7 leaves it
    // as it is.
    std::int64_t next_id = 1000;
    std::vector<QrzStandinRequest> requests;
    // Not reset by clear_requests, because the absolute request numbers below are measured against
    // it.
    int total_requests = 0;
    // Counts the FETCH requests that reach answer_locked with the right key, refused ones
    // included. A FETCH met by a redirect or a body override is not among them.
    int total_fetches = 0;

    QrzStandinFault fault = QrzStandinFault::None;
    int fault_from = 0;  // absolute request number
    bool fetch_refused = false;
    // Without a value the refusal carries no REASON at all; an empty string sends an empty REASON.
    std::optional<QString> fetch_reason;
    QString fetch_result;
    int fetch_refuse_from = 0;  // absolute FETCH number
    bool insert_always_duplicate = false;
    // Sent as written, so it need not be a number. omit_count takes precedence over it.
    std::optional<QString> count_override;
    bool omit_count = false;
    bool legacy_refusals = false;
    bool result_before_adif = false;
    std::optional<QByteArray> body_override;
    int body_override_from = 0;  // absolute request number
    std::optional<std::pair<int, QUrl>> redirect;
    std::optional<QString> empty_page_reason;
    bool modsince_refused = false;
    std::optional<QString> modsince_reason;
    QString modsince_result;
    bool ignore_after = false;
    bool insert_logids_only = false;
    QrzStandinBook book;
    QrzStandinFraming framing = QrzStandinFraming::KeepAlive;
    int connections = 0;
    std::chrono::milliseconds latency{0};
    QrzStandinInsertFault insert_fault = QrzStandinInsertFault::None;
    bool insert_fault_once = false;
    int inserts = 0;

    QThread thread;
    // Owned through a plain pointer because it has to be deleted inside the thread it lives in.
    QObject* core = nullptr;
    quint16 port = 0;

    // --- answers (called with m held) ---
    QByteArray refusal(const QString& result, const std::optional<QString>& reason) const {
        // A refusal reads "RESULT=FAIL&REASON=..." or, in the legacy form,
        // "STATUS=FAIL&REASON=...".
        QByteArray out = (legacy_refusals ? "STATUS=" : "RESULT=") + qrz_escape(result);
        if (reason) out += "&REASON=" + qrz_escape(*reason);
        return out;
    }
    // STATUS's DATA: the book's pairs, form-encoded as one value.
    QByteArray status_data_locked() const {
        StandinFields pairs{{QStringLiteral("BOOKID"), QStringLiteral("4242")},
                            {QStringLiteral("CALLSIGN"), book.callsign},
                            {QStringLiteral("OWNER"), book.owner}};
        if (!book.book_name.isEmpty()) pairs.append({QStringLiteral("BOOK_NAME"), book.book_name});
        if (!omit_count) {
            pairs.append({QStringLiteral("COUNT"),
                          count_override ? *count_override : QString::number(qint64(records.size()))});
        }
        pairs.append({QStringLiteral("CONFIRMED"), book.confirmed});
        pairs.append({QStringLiteral("DXCC_COUNT"), book.dxcc_count});
        if (book.start_date) pairs.append({QStringLiteral("START_DATE"), book.start_date->toString(Qt::ISODate)});
        if (book.end_date) pairs.append({QStringLiteral("END_DATE"), book.end_date->toString(Qt::ISODate)});
        QByteArray data;
        for (const auto& [key, value] : pairs) {
            if (!data.isEmpty()) data += '&';
            data += key.toUtf8() + '=' + QUrl::toPercentEncoding(value);
        }
        // The pairs are encoded a second time as a whole, so that their own "&" and "=" do not end
        // the outer DATA value. An owner "A B" becomes "OWNER=A%20B" and then "OWNER%3DA%2520B"; a
        // reader has to decode twice.
        return QUrl::toPercentEncoding(QString::fromUtf8(data));
    }
    // Why the book refuses an INSERT of these fields, if it does.
    std::optional<QString> book_refusal_locked(const StandinFields& fields) const {
        const QString station = field_value(fields, u"station_callsign");
        // A QSO that names no station is accepted even when the check is on.
        if (book.check_station_callsign && !station.isEmpty() &&
            station.compare(book.callsign, Qt::CaseInsensitive) != 0) {
            return QStringLiteral("wrong station_callsign for this logbook");
        }
        const QDate day = QDate::fromString(field_value(fields, u"qso_date"), QStringLiteral("yyyyMMdd"));
        // Both ends of the range belong to the book, and a missing end leaves that side open. A
        // QSO whose date cannot be read is not refused here.
        if (day.isValid() && ((book.start_date && day < *book.start_date) || (book.end_date && day > *book.end_date))) {
            return QStringLiteral("outside date range");
        }
        return std::nullopt;
    }
    // Gives an empty array when the count is to be left out, so callers add the joining "&" after
    // looking at the result.
    QByteArray count_pair(std::int64_t real) const {
        if (omit_count) return {};
        return "COUNT=" + (count_override ? qrz_escape(*count_override) : QByteArray::number(real));
    }
    std::int64_t add_locked(const StandinFields& fields) {
        const QString given = field_value(fields, u"app_qrzlog_logid");
        bool numeric = false;
        const std::int64_t given_id = given.toLongLong(&numeric);
        // A given logid is used when it is a number, not negative and still free; otherwise the
        // record gets next_id.
        numeric = numeric && given_id >= 0 && !records.count(given_id);
        const std::int64_t id = numeric ? given_id : next_id;
        next_id = std::max(next_id, id + 1);
        StandinFields with_id;
        // A logid that came with the fields stays in the served text as written, even when the
        // record had to be filed under another number.
        if (given.isNull()) with_id.append({QStringLiteral("app_qrzlog_logid"), QString::number(id)});
        with_id += fields;
        records[id] = stored(qrz_escape(qrz_adif_record(with_id)), fields);
        return id;
    }
    // The start is inclusive: with logids 1000, 1001 and 1002, an `after` of 1001 gives 1001 and
    // 1002, so a client pages on with the last logid plus one. Records that the filter leaves out
    // do not use up `max`.
    QByteArray page_locked(int max, std::int64_t after, const FetchFilter& filter = {}) const {
        QByteArray adif;
        int n = 0;
        for (auto it = records.lower_bound(after); it != records.end() && n < max; ++it) {
            if (!filter.matches(it->second)) continue;
            adif += it->second.block;
            ++n;
        }
        // An empty page is reported as a failure with a count of 0, also when `max` is 0 or less.
        // The count override, the omitted count and the legacy form do not change this answer.
        if (n == 0) {
            QByteArray empty = "COUNT=0&RESULT=FAIL";
            if (empty_page_reason) empty += "&REASON=" + qrz_escape(*empty_page_reason);
            return empty;
        }
        // The count covers all records of the book that match the filter, not those on this page,
        // and takes no notice of `after`.
        const auto matching = filter.any() ? std::count_if(records.begin(), records.end(),
                                                           [&](const auto& r) { return filter.matches(r.second); })
                                           : static_cast<std::ptrdiff_t>(records.size());
        const QByteArray count = count_pair(static_cast<std::int64_t>(matching));
        const QByteArray lead = count.isEmpty() ? QByteArray() : count + '&';
        if (result_before_adif) return "RESULT=OK&" + lead + "ADIF=" + adif;
        // The ADIF value holds escaped text and so may contain "&" itself, as in "&lt;". With more
        // pairs behind it, a reader cannot simply split the body at each "&".
        return lead + "ADIF=" + adif + "&RESULT=OK";
    }
    // The key is checked before the action, so a wrong key gives the AUTH refusal whatever was
    // asked. An INSERT changes the records and a FETCH its counter, which is why this is not
    // const.
    QByteArray answer_locked(const QrzStandinRequest& req) {
        if (req.value("KEY") != options.api_key) {
            return refusal(QStringLiteral("AUTH"), QStringLiteral("invalid api key ") + req.value("KEY"));
        }
        if (req.action == u"STATUS") {
            QByteArray out = "RESULT=OK";
            const QByteArray count = count_pair(static_cast<std::int64_t>(records.size()));
            if (!count.isEmpty()) out += '&' + count;
            out += "&CONFIRMED=" + qrz_escape(book.confirmed) + "&DXCC_COUNT=" + qrz_escape(book.dxcc_count) +
                   "&OWNER=" + qrz_escape(book.owner) + "&CALLSIGN=" + qrz_escape(book.callsign) + "&BOOKID=4242";
            return out + "&DATA=" + status_data_locked();
        }
        if (req.action == u"INSERT") {
            const StandinFields fields = parse_simple_adif(req.value("ADIF"));
            if (field_value(fields, u"call").isEmpty()) {
                return refusal(QStringLiteral("FAIL"), QStringLiteral("Unable to add QSO to database: missing call"));
            }
            if (const std::optional<QString> refused = book_refusal_locked(fields)) {
                return refusal(QStringLiteral("FAIL"), *refused);
            }
            const bool replace = req.value("OPTION").compare(u"REPLACE", Qt::CaseInsensitive) == 0;
            const QString key = dup_key_of(fields);
            auto existing = records.end();
            for (auto it = records.begin(); it != records.end(); ++it) {
                // The search runs on to the end, so among several records with the same key the
                // one with the highest logid is taken. Such twins can exist because add_record
                // does not check for duplicates.
                if (it->second.dup_key == key) existing = it;
            }
            // A REPLACE passes by this refusal even while every insert is set to be a duplicate.
            if (!replace && (insert_always_duplicate || existing != records.end())) {
                return refusal(QStringLiteral("FAIL"), QStringLiteral("Unable to add QSO to database: duplicate")) +
                       "&EXTENDED=";
            }
            // The replaced record keeps its logid, written in front so that it wins over one sent
            // with the request. A REPLACE that finds nothing to replace goes on below as an
            // ordinary insert.
            if (replace && existing != records.end()) {
                StandinFields with_id{{QStringLiteral("app_qrzlog_logid"), QString::number(existing->first)}};
                with_id += fields;
                existing->second = stored(qrz_escape(qrz_adif_record(with_id)), fields);
                return "RESULT=REPLACE&LOGID=" + QByteArray::number(existing->first) + "&COUNT=1";
            }
            const std::int64_t id = add_locked(fields);
            if (insert_logids_only) return "RESULT=OK&LOGIDS=" + QByteArray::number(id) + "&COUNT=1";
            // COUNT here is the number of records this request stored, not the size of the book.
            return "RESULT=OK&LOGID=" + QByteArray::number(id) + "&COUNT=1";
        }
        if (req.action == u"FETCH") {
            // Counted before the refusal is decided, so refused pages move the number on as well.
            const int fetch_no = total_fetches++;
            if (fetch_refused && fetch_no >= fetch_refuse_from) return refusal(fetch_result, fetch_reason);
            // What applies when OPTION names neither: up to 250 records from the lowest logid.
            int max = 250;
            std::int64_t after = 0;
            FetchFilter filter;
            // OPTION is a comma-separated list such as "MAX:50,AFTERLOGID:1001"; names that are
            // not known here are ignored.
            for (const QString& opt : req.value("OPTION").split(u',')) {
                const QString name = opt.section(u':', 0, 0).trimmed().toUpper();
                const QString value = opt.section(u':', 1).trimmed();
                // A value that is no number reads as 0 and so leads to an empty page.
                if (name == u"MAX") max = value.toInt();
                if (name == u"AFTERLOGID") after = value.toLongLong();
                if (name == u"CALL") filter.call = value.toUpper();
                // A day that cannot be read leaves the date invalid, which switches this part of
                // the filter off.
                if (name == u"MODSINCE") filter.modified_since = QDate::fromString(value, Qt::ISODate);
                if (name == u"BETWEEN") {
                    // "first+last"; a "+" sent unencoded arrives as a space.
                    const QStringList days = value.split(QRegularExpression(QStringLiteral("[+ ]")));
                    filter.first_day = adif_day(days.value(0));
                    filter.last_day = adif_day(days.value(1));
                    // A range with one end missing is refused, because matches() compares with
                    // both ends as soon as the first one is set.
                    if (filter.first_day.isEmpty() || filter.last_day.isEmpty()) {
                        return refusal(QStringLiteral("FAIL"), QStringLiteral("invalid BETWEEN option"));
                    }
                }
            }
            // Decided after the loop, so the place of MODSINCE within OPTION makes no difference.
            if (modsince_refused && filter.modified_since.isValid()) {
                return refusal(modsince_result, modsince_reason);
            }
            // Every page then starts at the beginning of the book, so a client that pages on meets
            // the same records again.
            if (ignore_after) after = 0;
            return page_locked(max, after, filter);
        }
        return refusal(QStringLiteral("FAIL"), QStringLiteral("invalid action"));
    }
};

// Lives in the stand-in's thread: the server and its connections.
class StandinCore : public QObject {
public:
    explicit StandinCore(QrzStandin::Impl* d) : _d(d) {}

    quint16 start() {
        _server = new QSslServer(this);
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(_d->served_pki->server_cert);
        conf.setPrivateKey(_d->served_pki->server_key);
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients have no certificate
        _server->setSslConfiguration(conf);
        QObject::connect(_server, &QTcpServer::pendingConnectionAvailable, this, [this] { _accept(); });
        if (!_server->listen(QHostAddress::LocalHost, 0)) return 0;
        return _server->serverPort();
    }

    void stop() {
        if (_server) _server->close();
        for (auto it = _buffers.begin(); it != _buffers.end(); ++it) {
            if (it.key()) it.key()->abort();
        }
        _buffers.clear();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        QrzStandinRequest request;
        Clock::time_point due;  // when its answer may go out
    };
    struct Conn {
        QByteArray buffer;
        std::deque<Waiting> waiting;  // read, not yet answered, in order
        bool wakeup_armed = false;    // a timer will answer the first of waiting
        // Once set it stays set: no further request is cut from the buffer and none of the waiting
        // ones is answered.
        bool stalled = false;
        qint64 huge_left = 0;         // bytes of a huge body still to send
        bool huge_chunked = true;     // ... in chunks, else up to the close
        QByteArray trickle;           // bytes a SlowBody still has to send
    };

    // Sends the next pieces of a huge body while the socket has room for them.
    void _feed_huge(QSslSocket* socket) {
        auto it = _buffers.find(socket);
        if (it == _buffers.end()) return;
        // A piece is added while less than 4 MiB is queued, so the whole body never sits in
        // memory. The bytesWritten signal calls this again when the client has taken some.
        while (it->huge_left > 0 && socket->bytesToWrite() < 4 * HUGE_PIECE) {
            const qint64 size = std::min(HUGE_PIECE, it->huge_left);
            // Worked out before the subtraction below: the remainder equals the full size only
            // while nothing has been sent.
            const bool first = it->huge_left == HUGE_BODY_BYTES;
            it->huge_left -= size;
            if (!it->huge_chunked) {
                socket->write(huge_piece(size, first));
                // Without a length or chunks the close is what ends the body. disconnectFromHost
                // still sends what is queued before it closes.
                if (it->huge_left == 0) socket->disconnectFromHost();
                continue;
            }
            socket->write(QByteArray::number(size, 16) + "\r\n" + huge_piece(size, first) + "\r\n");
            if (it->huge_left == 0) socket->write("0\r\n\r\n");
        }
    }

    // Every SLOW_BYTE_MS: the next byte of a SlowBody, or one more
    // "100 Continue" of an InfoStream, until the connection goes.
    void _start_trickle(QSslSocket* socket) {
        // The timer is a child of the socket, so it ends together with the connection.
        auto* timer = new QTimer(socket);
        timer->setInterval(SLOW_BYTE_MS);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer] {
            auto it = _buffers.find(socket);
            if (it == _buffers.end()) return;
            // Nothing left to trickle means an InfoStream here, because a SlowBody stops its timer
            // with its last byte.
            if (it->trickle.isEmpty()) {
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                return;
            }
            socket->write(it->trickle.first(1));
            it->trickle.remove(0, 1);
            // Without this stop the next tick would find the text empty and send "100 Continue"
            // lines behind a finished answer.
            if (it->trickle.isEmpty()) timer->stop();
        });
        timer->start();
    }

    void _accept() {
        // One signal may stand for several queued connections, so the queue is emptied each time.
        while (QTcpSocket* tcp = _server->nextPendingConnection()) {
            auto* socket = qobject_cast<QSslSocket*>(tcp);
            if (!socket) {
                tcp->deleteLater();
                continue;
            }
            {
                std::lock_guard lock(_d->m);
                ++_d->connections;
            }
            // Entered before the signals are connected, since their slots give up when they find
            // no entry for the socket.
            _buffers.insert(socket, Conn{});
            QObject::connect(socket, &QIODevice::readyRead, this, [this, socket] { _on_ready_read(socket); });
            QObject::connect(socket, &QIODevice::bytesWritten, this, [this, socket] { _feed_huge(socket); });
            QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
                _buffers.remove(socket);
                // Deleted later and not at once, because this slot is called from a signal of the
                // socket itself.
                socket->deleteLater();
            });
            // Bytes that arrived before readyRead was connected would otherwise lie unread until
            // the client sent more.
            if (socket->bytesAvailable() > 0) _on_ready_read(socket);
        }
    }

    void _on_ready_read(QSslSocket* socket) {
        auto it = _buffers.find(socket);
        if (it == _buffers.end()) return;
        // A read may end anywhere, within a header or a body, or hold several requests; the buffer
        // keeps the rest for the next call.
        it->buffer += socket->readAll();
        std::chrono::milliseconds latency{0};
        {
            std::lock_guard lock(_d->m);
            latency = _d->latency;
        }
        while (!it->stalled) {
            QByteArray& buf = it->buffer;
            const qsizetype head_end = buf.indexOf("\r\n\r\n");
            if (head_end < 0) break;
            const QList<QByteArray> lines = buf.left(head_end).split('\n');
            QrzStandinRequest req;
            // "POST /api HTTP/1.1" gives the method POST and the path /api. A missing path stays
            // empty and is answered with 404.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = QString::fromLatin1(first.value(0));
            req.path = QString::fromLatin1(first.value(1));
            // A request without a Content-Length header counts as one without a body.
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon < 0) continue;
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length") length = value.toLongLong();
                if (name == "user-agent") req.user_agent = value;
                if (name == "content-type") req.content_type = value;
            }
            // The body is not complete yet. Nothing has been taken from the buffer, so the head is
            // read again next time. With the blank line at 120 and a length of 50, the request
            // needs 174 bytes.
            if (buf.size() < head_end + 4 + length) break;
            req.raw_body = buf.mid(head_end + 4, length);
            buf.remove(0, head_end + 4 + length);
            req.fields = parse_form(req.raw_body);
            req.action = req.value("ACTION").toUpper();
            // The time runs from the moment a request has been read in full. Two requests that
            // arrive together under a latency of 100 ms are both due after 100 ms, not one after
            // the other.
            it->waiting.push_back(Waiting{std::move(req), Clock::now() + latency});
        }
        _answer_due(socket);
    }

    // Answers the requests of a connection whose time has come, in order;
    // arms a timer for the next one.
    void _answer_due(QSslSocket* socket) {
        for (;;) {
            // Looked up afresh in each round, because _handle may have removed the connection.
            // While a timer is pending nothing is sent, and the timer comes back here, which keeps
            // the answers in order.
            auto it = _buffers.find(socket);
            if (it == _buffers.end() || it->stalled || it->waiting.empty() || it->wakeup_armed) return;
            // Rounded up so that an answer does not leave before its time: 0.4 ms left becomes a
            // wait of 1 ms instead of none.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(it->waiting.front().due - Clock::now());
            if (left.count() > 0) {
                it->wakeup_armed = true;
                QTimer::singleShot(left, Qt::PreciseTimer, socket, [this, socket] {
                    // The entry goes when the connection closes, while the socket itself lives on
                    // until its deferred deletion, so the timer may still fire in between.
                    auto conn = _buffers.find(socket);
                    if (conn == _buffers.end()) return;
                    conn->wakeup_armed = false;
                    _answer_due(socket);
                });
                return;
            }
            // Taken out of the queue before it is handled, because dropping the connection
            // destroys the queue and everything in it.
            const QrzStandinRequest req = std::move(it->waiting.front().request);
            it->waiting.pop_front();
            _handle(socket, *it, req);
        }
    }

    // Answers one request (the connection may be gone or stalled after it).
    void _handle(QSslSocket* socket, Conn& conn, const QrzStandinRequest& req) {
        QByteArray response;
        QrzStandinFault fault = QrzStandinFault::None;
        QrzStandinInsertFault insert_fault = QrzStandinInsertFault::None;
        QrzStandinFraming framing = QrzStandinFraming::KeepAlive;
        {
            // Everything that depends on shared settings is decided under the lock and copied into
            // locals; the writing to the socket happens after it is released.
            std::lock_guard lock(_d->m);
            framing = _d->framing;
            // Numbers start at 0, so the total before a request is also that request's number,
            // which is what set_fault counts with.
            const int number = _d->total_requests++;
            // Noted before any fault takes effect, so tests also see the requests that got no
            // proper answer.
            _d->requests.push_back(req);
            if (number >= _d->fault_from) fault = _d->fault;
            if (req.action == u"INSERT") {
                ++_d->inserts;
                // A general fault goes first and does not use up an insert fault that was set for
                // one time.
                if (fault == QrzStandinFault::None) {
                    insert_fault = _d->insert_fault;
                    if (_d->insert_fault_once) _d->insert_fault = QrzStandinInsertFault::None;
                }
            }
            // A SlowBody needs the real answer to send it slowly. Under the other faults the book
            // is not asked, so an INSERT that meets one of them stores nothing.
            if (fault == QrzStandinFault::None || fault == QrzStandinFault::SlowBody) {
                // A redirect wins over the path check, the path check over a body override, and
                // that over the book.
                if (_d->redirect) {
                    response = http_response(_d->redirect->first, "Moved", "<html>moved</html>",
                                             "Location: " + _d->redirect->second.toEncoded() + "\r\n");
                } else if (req.path != u"/api") {
                    response = http_response(404, "Not Found", "not found");
                } else if (_d->body_override && number >= _d->body_override_from) {
                    response = http_response(200, "OK", *_d->body_override);
                } else if (insert_fault != QrzStandinInsertFault::Http500WithoutStoring) {
                    // For the two faults that store first, this call does the storing; its answer
                    // is then thrown away below.
                    response = http_response(200, "OK", _d->answer_locked(req));
                }
            }
        }
        switch (insert_fault) {
        case QrzStandinInsertFault::None:
            break;
        case QrzStandinInsertFault::StoreThenDrop:
            // Passed on to the second switch, so that the connection is dropped in one place.
            fault = QrzStandinFault::DropConnection;
            break;
        case QrzStandinInsertFault::StoreThenHttp500:
        case QrzStandinInsertFault::Http500WithoutStoring:
            // Both cases look the same to the client; whether the record exists shows only in the
            // book.
            socket->write(http_response(500, "Internal Server Error",
                                        "<html><body><h1>Internal Server Error</h1></body></html>"));
            return;
        }
        switch (fault) {
        case QrzStandinFault::None:
            switch (framing) {
            case QrzStandinFraming::KeepAlive:
                socket->write(response);
                return;
            case QrzStandinFraming::Chunked:
            case QrzStandinFraming::ChunkedWithTrailer:
                socket->write(chunked(response, framing == QrzStandinFraming::ChunkedWithTrailer));
                return;
            case QrzStandinFraming::ClosesIdle:
            case QrzStandinFraming::ConnectionClose:
                // ClosesIdle leaves the keep-alive header in place and closes all the same, so the
                // client learns of it from the closed connection; ConnectionClose announces it.
                if (framing == QrzStandinFraming::ConnectionClose)
                    response.replace("Connection: keep-alive\r\n", "Connection: close\r\n");
                socket->write(response);
                conn.stalled = true;  // nothing more is read on it
                socket->disconnectFromHost();
                return;
            }
            return;
        case QrzStandinFault::Stall:
            // The connection stays open without an answer, which leaves it to the client to give
            // up.
            conn.stalled = true;
            return;
        case QrzStandinFault::DropConnection:
            // Removed before the abort, so that slots set off by it find no entry. conn is a
            // dangling reference from here on, and _answer_due looks the socket up again after the
            // return.
            _buffers.remove(socket);  // conn goes with it
            socket->abort();
            socket->deleteLater();
            return;
        case QrzStandinFault::Http500:
            // The body reads like a stored QSO, so a client that goes by the body and not by the
            // status would take this for a success.
            socket->write(http_response(500, "Internal Server Error", "RESULT=OK&LOGID=1"));
            return;
        case QrzStandinFault::GarbageBody:
            socket->write(http_response(200, "OK", "<html><body><h1>Service Unavailable</h1></body></html>"));
            return;
        case QrzStandinFault::GarbageProtocol: {
            static const char NOT_HTTP[] = "\x01\x02 this is not HTTP \xff\xfe\r\n\r\n";
            // The length is given explicitly and leaves out the terminating zero of the literal.
            socket->write(NOT_HTTP, sizeof NOT_HTTP - 1);
            conn.stalled = true;
            socket->disconnectFromHost();
            return;
        }
        case QrzStandinFault::HugeBody:
        case QrzStandinFault::HugeBodyToClose: {
            const bool chunks = fault == QrzStandinFault::HugeBody;
            socket->write(chunks ? "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                   "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
                                 : "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                   "Connection: close\r\n\r\n");
            // Set before _feed_huge runs, which knows the first piece by this exact value.
            conn.huge_left = HUGE_BODY_BYTES;
            conn.huge_chunked = chunks;
            conn.stalled = true;  // one answer per connection
            _feed_huge(socket);
            return;
        }
        case QrzStandinFault::HugeDeclaredBody:
            // One piece follows the large declared length and then nothing more, with the
            // connection left open.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                          QByteArray::number(HUGE_DECLARED_BYTES) + "\r\nConnection: keep-alive\r\n\r\n" +
                          huge_piece(HUGE_PIECE, true));
            conn.stalled = true;
            return;
        case QrzStandinFault::SlowBody: {
            // The head goes out at once and the body byte by byte, so the client knows the full
            // length early and then has to wait for it.
            const qsizetype head_end = response.indexOf("\r\n\r\n") + 4;
            socket->write(response.first(head_end));
            conn.trickle = response.sliced(head_end);
            conn.stalled = true;
            _start_trickle(socket);
            return;
        }
        case QrzStandinFault::InfoStream:
            // Interim answers keep coming and a final one does not, so there is traffic all the
            // time but no result.
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            conn.stalled = true;
            _start_trickle(socket);
            return;
        }
    }

    // Not owned. The Impl outlives this object because ~QrzStandin deletes the core before its
    // members go.
    QrzStandin::Impl* _d;
    QSslServer* _server = nullptr;
    // A missing entry is how slots and timers learn that a connection is gone. Adding or removing
    // entries invalidates iterators and references into the table, so look a socket up again after
    // any call that may do so.
    QHash<QSslSocket*, Conn> _buffers;
};

// ---------------------------------------------------------------------------

QrzStandin::QrzStandin() : QrzStandin(Options{}) {}

QrzStandin::QrzStandin(Options options) : _d(std::make_unique<Impl>()) {
    _d->options = std::move(options);
    _d->served_pki = _d->options.untrusted_certificate ? &TestPki::untrusted() : &TestPki::trusted();
    _d->thread.setObjectName(QStringLiteral("qrz-standin"));
    auto* core = new StandinCore(_d.get());
    _d->core = core;
    // Moved while it has no server yet, so that start() creates the sockets in the new thread.
    core->moveToThread(&_d->thread);
    _d->thread.start();
    quint16 port = 0;
    // The call blocks until start() is done, which keeps the reference to the local port valid and
    // means the port is known when the constructor returns.
    QMetaObject::invokeMethod(core, [core, &port] { port = core->start(); }, Qt::BlockingQueuedConnection);
    if (port == 0) {
        // A constructor that throws gets no destructor call, so the core and the thread have to be
        // ended here; destroying a QThread that still runs aborts the program.
        QMetaObject::invokeMethod(core, [core] { delete core; }, Qt::BlockingQueuedConnection);
        _d->thread.quit();
        _d->thread.wait();
        throw std::runtime_error("QRZ stand-in could not listen on 127.0.0.1");
    }
    _d->port = port;
}

QrzStandin::~QrzStandin() {
    auto* core = static_cast<StandinCore*>(_d->core);
    QMetaObject::invokeMethod(core, [core] {
        core->stop();
        delete core;
    }, Qt::BlockingQueuedConnection);
    _d->thread.quit();
    _d->thread.wait();
}

quint16 QrzStandin::port() const { return _d->port; }
QUrl QrzStandin::url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/api").arg(_d->port)); }
QString QrzStandin::api_key() const { return _d->options.api_key; }
// Comes from the trusted set even when untrusted_certificate makes the server present a
// certificate from the other one.
QList<QSslCertificate> QrzStandin::ca_certificates() const { return {TestPki::trusted().ca}; }
QByteArray QrzStandin::ca_pem() const { return TestPki::trusted().ca_pem; }

// Goes straight into the book: the duplicate, station and date checks of an INSERT do not apply.
std::int64_t QrzStandin::add_record(const StandinFields& fields) {
    std::lock_guard lock(_d->m);
    return _d->add_locked(fields);
}

// The same seed gives the same contacts in the same order; their logids follow from what the book
// held before. Returns the first logid, or with n = 0 the one that would come next.
std::int64_t QrzStandin::add_generated_records(int n, std::uint32_t seed) {
    // The sizes of these tables are written out again in the draws below (16 calls, 8 names, 6
    // bands, 4 modes); change both together.
    static const char* const CALLS[] = {"K1ABC", "DL2XYZ", "JA1QRZ", "VK3ABC", "G4DEF", "F5GHI", "EA7JKL", "PY2MNO",
                                        "W9PQR", "OH1STU", "SP5VWX", "I2YZA", "ZL1BCD", "VE3EFG", "LU4HIJ", "ON4KLM"};
    static const char* const NAMES[] = {"José Müller", "Zoë O'Brien", "Łukasz Wójcik", "John Smith", "Åsa Öberg",
                                        "François Dupré", "Hiro Tanaka", "Ana \"Ani\" Silva"};
    static const char* const BANDS[][2] = {{"20m", "14.074"}, {"40m", "7.074"}, {"15m", "21.074"},
                                           {"10m", "28.074"}, {"80m", "3.573"}, {"17m", "18.100"}};
    static const char* const MODES[] = {"FT8", "FT4", "SSB", "CW"};
    // Seed 0 is taken as 1, so the two give the same records.
    std::uint32_t state = seed ? seed : 1;
    auto next = [&state](std::uint32_t mod) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after few steps, so they are shifted out. With
        // seed 1 the first state is 1015568748, which shifted is 3967065, and modulo 6 that is 3:
        // the first record is on 10m.
        return (state >> 8) % mod;
    };
    // Held for the whole run, so that no insert from a client comes in between and the logids are
    // consecutive.
    std::lock_guard lock(_d->m);
    const std::int64_t first = _d->next_id;
    for (int i = 0; i < n; ++i) {
        const auto* band = BANDS[next(6)];
        const QString call = QString::fromLatin1(CALLS[next(16)]) + QString::number(i % 97);
        // Years run from 2015 to 2024, and days stop at 28 so that the date exists in every month.
        const QString date = QStringLiteral("20%1%2%3")
                                 .arg(15 + next(10), 2, 10, QChar('0'))
                                 .arg(1 + next(12), 2, 10, QChar('0'))
                                 .arg(1 + next(28), 2, 10, QChar('0'));
        const QString time = QStringLiteral("%1%2%3")
                                 .arg(next(24), 2, 10, QChar('0'))
                                 .arg(next(60), 2, 10, QChar('0'))
                                 .arg(next(60), 2, 10, QChar('0'));
        const QString grid = QStringLiteral("%1%2%3%4")
                                 .arg(QChar('A' + next(18)))
                                 .arg(QChar('A' + next(18)))
                                 .arg(next(10))
                                 .arg(next(10));
        // The values in the braces are evaluated from first to last, so the draws have a fixed
        // order. An added or moved draw changes everything drawn after it for the same seed.
        const StandinFields fields{
            {"app_qrzlog_status", "N"},
            {"band", band[0]},
            {"band_rx", band[0]},
            {"call", call},
            {"cnty", "Some County"},
            {"comment", next(4) == 0 ? QStringLiteral("tnx <QSO> & 73, \"gl\"") : QStringLiteral("FT8 Sent: -10 Rcvd: -12")},
            {"cont", "EU"},
            {"country", "Federal Republic of Germany"},
            {"cqz", QString::number(1 + next(40))},
            {"distance", QString::number(next(20000))},
            {"dxcc", QString::number(1 + next(500))},
            {"email", call.toLower() + "@example.org"},
            {"eqsl_qsl_rcvd", "N"},
            {"eqsl_qsl_sent", "N"},
            {"freq", QString::fromLatin1(band[1]) + QString::number(next(999))},
            {"freq_rx", QString::fromLatin1(band[1])},
            {"gridsquare", grid},
            {"ituz", QString::number(1 + next(90))},
            {"lat", "N052 31.000"},
            {"lon", "E013 24.000"},
            {"lotw_qsl_rcvd", next(3) == 0 ? "Y" : "N"},
            {"lotw_qsl_sent", "Y"},
            {"mode", MODES[next(4)]},
            {"my_city", "Berlin"},
            {"my_country", "Germany"},
            {"my_gridsquare", "JO62qm"},
            {"name", QString::fromUtf8(NAMES[next(8)])},
            {"qsl_rcvd", "N"},
            {"qsl_sent", "N"},
            {"qso_date", date},
            {"qso_date_off", date},
            {"rst_rcvd", QString::number(-20 + int(next(30)))},
            {"rst_sent", QString::number(-20 + int(next(30)))},
            {"station_callsign", "TE5T"},
            {"time_off", time},
            {"time_on", time},
        };
        _d->add_locked(fields);
    }
    return first;
}

int QrzStandin::add_adif_text(const QString& adif) {
    QStringView text(adif);
    const qsizetype eoh = text.indexOf(u"<eoh>", 0, Qt::CaseInsensitive);
    // The header is cut off first, since its fields would otherwise be read as part of the first
    // record.
    if (eoh >= 0) text = text.sliced(eoh + 5);
    std::lock_guard lock(_d->m);
    int added = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype eor = text.indexOf(u"<eor>", from, Qt::CaseInsensitive);
        // Text behind the last <eor> is dropped, as it forms no complete record.
        if (eor < 0) break;
        // The line breaks after a record belong to it, so the served text keeps the spacing of the
        // source.
        qsizetype end = eor + 5;
        while (end < text.size() && (text[end] == u'\n' || text[end] == u'\r')) ++end;
        const QString block = text.sliced(from, end - from).toString();
        from = end;
        const StandinFields fields = parse_simple_adif(block);
        bool numeric = false;
        std::int64_t id = field_value(fields, u"app_qrzlog_logid").toLongLong(&numeric);
        // A record without a usable or free logid is filed under the next number. The text itself
        // is served as given, so that number does not appear in it.
        if (!numeric || _d->records.count(id)) id = _d->next_id;
        _d->next_id = std::max(_d->next_id, id + 1);
        _d->records[id] = stored(qrz_escape(block), fields);
        ++added;
    }
    return added;
}

int QrzStandin::record_count() const {
    std::lock_guard lock(_d->m);
    return static_cast<int>(_d->records.size());
}

std::vector<StandinFields> QrzStandin::records() const {
    std::lock_guard lock(_d->m);
    std::vector<StandinFields> out;
    // Unescaped before it is parsed, because the field lengths describe the text without entities.
    for (const auto& [id, rec] : _d->records) out.push_back(parse_simple_adif(unescape_simple(QString::fromUtf8(rec.block))));
    return out;
}

void QrzStandin::clear_records() {
    std::lock_guard lock(_d->m);
    // next_id is left as it is, so logids of cleared records are not handed out again.
    _d->records.clear();
}

// A copy, so the caller can go through it while the server adds further requests.
std::vector<QrzStandinRequest> QrzStandin::requests() const {
    std::lock_guard lock(_d->m);
    return _d->requests;
}

int QrzStandin::request_count() const {
    std::lock_guard lock(_d->m);
    return static_cast<int>(_d->requests.size());
}

void QrzStandin::clear_requests() {
    std::lock_guard lock(_d->m);
    // The running totals stay, so faults and overrides already set for a later request still start
    // at the same one.
    _d->requests.clear();
}

void QrzStandin::set_modified(std::int64_t id, QDate day) {
    std::lock_guard lock(_d->m);
    const auto it = _d->records.find(id);
    // An unknown logid is ignored without a sign to the caller.
    if (it != _d->records.end()) it->second.modified = day;
}

void QrzStandin::set_all_modified(QDate day) {
    std::lock_guard lock(_d->m);
    for (auto& [id, rec] : _d->records) rec.modified = day;
}

bool QrzStandin::replace_record(std::int64_t id, const StandinFields& fields) {
    std::lock_guard lock(_d->m);
    const auto it = _d->records.find(id);
    if (it == _d->records.end()) return false;
    StandinFields with_id{{QStringLiteral("app_qrzlog_logid"), QString::number(id)}};
    for (const auto& field : fields) {
        // A logid among the new fields is left out, so that the record keeps its own and carries
        // it once.
        if (field.first.compare(u"app_qrzlog_logid", Qt::CaseInsensitive) != 0) with_id.append(field);
    }
    // Also sets the modified day to today, which makes the record turn up in a MODSINCE fetch.
    it->second = stored(qrz_escape(qrz_adif_record(with_id)), fields);
    return true;
}

bool QrzStandin::remove_record(std::int64_t id) {
    std::lock_guard lock(_d->m);
    return _d->records.erase(id) > 0;
}

// Affects FETCH requests whose MODSINCE holds a readable day; others are served as before.
void QrzStandin::refuse_modsince(std::optional<QString> reason, const QString& result) {
    std::lock_guard lock(_d->m);
    _d->modsince_refused = true;
    _d->modsince_reason = std::move(reason);
    _d->modsince_result = result;
}

// Counts over the requests kept since the last clear_requests. An option is compared by its name:
// "MODSINCE" finds "MAX:50,MODSINCE:2024-01-01". An empty option name counts every request with
// the action.
int QrzStandin::request_count(const QString& action, const QString& option_name) const {
    std::lock_guard lock(_d->m);
    int n = 0;
    for (const QrzStandinRequest& r : _d->requests) {
        if (r.action.compare(action, Qt::CaseInsensitive) != 0) continue;
        if (!option_name.isEmpty()) {
            bool named = false;
            for (const QString& term : r.value(QStringLiteral("OPTION")).split(u','))
                named |= term.section(u':', 0, 0).trimmed().compare(option_name, Qt::CaseInsensitive) == 0;
            if (!named) continue;
        }
        ++n;
    }
    return n;
}

// Applies to requests read from now on; those already waiting keep the time they were given.
void QrzStandin::set_latency(std::chrono::milliseconds per_answer) {
    std::lock_guard lock(_d->m);
    _d->latency = per_answer;
}

void QrzStandin::set_insert_fault(QrzStandinInsertFault fault, bool once) {
    std::lock_guard lock(_d->m);
    _d->insert_fault = fault;
    // With `once` set, the first INSERT that meets no general fault uses the fault up.
    _d->insert_fault_once = once;
}

// Counts INSERT requests as they arrive, whether or not a record came of them, and is not reset by
// clear_requests.
int QrzStandin::insert_count() const {
    std::lock_guard lock(_d->m);
    return _d->inserts;
}

void QrzStandin::set_fault(QrzStandinFault fault, int from_request) {
    std::lock_guard lock(_d->m);
    _d->fault = fault;
    // Counted from now: after 7 requests, a from_request of 2 gives 9, so the next two (7 and 8)
    // are answered normally and the fault holds from the third until it is changed.
    _d->fault_from = _d->total_requests + from_request;
}

void QrzStandin::refuse_fetch(std::optional<QString> reason, int from_page, const QString& result) {
    std::lock_guard lock(_d->m);
    _d->fetch_refused = true;
    _d->fetch_reason = std::move(reason);
    _d->fetch_result = result;
    // Pages count from 1 here: after 5 fetches, from_page 3 gives 7, so two more pages are served
    // before the refusals begin. 0 and 1 both mean the very next one.
    _d->fetch_refuse_from = _d->total_fetches + std::max(0, from_page - 1);
}

void QrzStandin::set_insert_always_duplicate(bool on) {
    std::lock_guard lock(_d->m);
    _d->insert_always_duplicate = on;
}

// No value brings the real count back.
void QrzStandin::set_count_override(std::optional<QString> count) {
    std::lock_guard lock(_d->m);
    _d->count_override = std::move(count);
}

void QrzStandin::set_omit_count(bool omit) {
    std::lock_guard lock(_d->m);
    _d->omit_count = omit;
}

void QrzStandin::set_legacy_refusals(bool on) {
    std::lock_guard lock(_d->m);
    _d->legacy_refusals = on;
}

void QrzStandin::set_result_before_adif(bool on) {
    std::lock_guard lock(_d->m);
    _d->result_before_adif = on;
}

// Counts from_request as set_fault does. It replaces the answer to any action on /api, so an
// INSERT it meets stores nothing.
void QrzStandin::set_body_override(std::optional<QByteArray> body, int from_request) {
    std::lock_guard lock(_d->m);
    _d->body_override = std::move(body);
    _d->body_override_from = _d->total_requests + from_request;
}

void QrzStandin::set_redirect(std::optional<std::pair<int, QUrl>> redirect) {
    std::lock_guard lock(_d->m);
    _d->redirect = std::move(redirect);
}

void QrzStandin::set_empty_page_reason(std::optional<QString> reason) {
    std::lock_guard lock(_d->m);
    _d->empty_page_reason = std::move(reason);
}

void QrzStandin::set_ignore_after(bool on) {
    std::lock_guard lock(_d->m);
    _d->ignore_after = on;
}

void QrzStandin::set_insert_logids_only(bool on) {
    std::lock_guard lock(_d->m);
    _d->insert_logids_only = on;
}

void QrzStandin::set_book(const QrzStandinBook& book) {
    std::lock_guard lock(_d->m);
    _d->book = book;
}

// Shapes answers that no fault touches; the faults write their own framing.
void QrzStandin::set_framing(QrzStandinFraming framing) {
    std::lock_guard lock(_d->m);
    _d->framing = framing;
}

// All connections accepted since the start, closed ones included, so a test can tell whether a
// client reused one.
int QrzStandin::connection_count() const {
    std::lock_guard lock(_d->m);
    return _d->connections;
}

// Goes back to ordinary answers but keeps the records, the request log, the counters and the book.
// The starting numbers may stay because they count for nothing while their switches are off.
// Connections already stalled remain so.
void QrzStandin::reset_behaviour() {
    std::lock_guard lock(_d->m);
    _d->framing = QrzStandinFraming::KeepAlive;
    _d->fault = QrzStandinFault::None;
    _d->latency = std::chrono::milliseconds(0);
    _d->insert_fault = QrzStandinInsertFault::None;
    _d->fetch_refused = false;
    _d->insert_always_duplicate = false;
    _d->count_override.reset();
    _d->omit_count = false;
    _d->legacy_refusals = false;
    _d->result_before_adif = false;
    _d->body_override.reset();
    _d->redirect.reset();
    _d->empty_page_reason.reset();
    _d->modsince_refused = false;
    _d->ignore_after = false;
    _d->insert_logids_only = false;
}

// Builds the page without a request, so nothing is logged or counted and refusals, faults and
// ignore_after play no part. The count settings, the order of the pairs and the reason for an
// empty page still apply.
QByteArray QrzStandin::fetch_body(int max, std::int64_t after) const {
    std::lock_guard lock(_d->m);
    return _d->page_locked(max, after);
}

}  // namespace vantrel::test
