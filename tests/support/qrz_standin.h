#pragma once
// A local stand-in for the QRZ Logbook API: HTTPS on 127.0.0.1 with an
// ephemeral port, served from a thread of its own with a certificate of the
// test CA (TestPki). It answers ACTION=STATUS, INSERT (duplicate detection,
// OPTION=REPLACE) and FETCH (paging by OPTION=MAX:{n},AFTERLOGID:{after},
// filtered by CALL:{call}, BETWEEN:{yyyy-mm-dd}+{yyyy-mm-dd} and
// MODSINCE:{yyyy-mm-dd}) the way the real service lays out its answers:
// values HTML-escaped, the ADIF one field per line with lower-case names and
// a blank line after each <eor>, "COUNT=..&ADIF=..&RESULT=OK", and
// "COUNT=0&RESULT=FAIL" for a page that matches nothing. It records every
// request, can wait before each answer (a network's latency), and can be
// switched to misbehave (stall, drop the connection, HTTP 500, garbage,
// slow bodies, endless 1xx answers, refusals, redirects, huge bodies in
// every framing, a FETCH that does not page, INSERTs stored but not
// answered).
//
// All methods are thread-safe; changes apply to the next request.
//
//   vantrel::test::QrzStandin qrz;
//   qrz.add_record({{"call", "K1ABC"}, {"qso_date", "20240101"}, ...});
//   vantrel::QrzClient client(qrz.api_key(), qrz.url(), qrz.ca_certificates());

#include "test_pki.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <QDate>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel::test {

using StandinFields = QList<std::pair<QString, QString>>;

// One request as received.
struct QrzStandinRequest {
    QString method;                 // "POST"
    QString path;                   // "/api"
    QByteArray user_agent;
    QByteArray content_type;
    QByteArray raw_body;            // the form body as sent
    StandinFields fields;           // form-decoded, in the order sent
    QString action;                 // the ACTION field ("" when absent)
    QString value(const QString& name) const;  // first field of that name, "" if none
};

enum class QrzStandinFault {
    None,
    Stall,            // read the request, never answer (the connection stays open)
    DropConnection,   // close the connection without answering
    Http500,          // "500 Internal Server Error" with the body RESULT=OK
    GarbageBody,      // 200 with a body that is no API answer (an HTML page)
    GarbageProtocol,  // bytes that are no HTTP response at all
    // 200 with a body of HUGE_BODY_BYTES, sent in chunks (no Content-Length)
    // as fast as the client takes them.
    HugeBody,
    // 200 whose Content-Length announces HUGE_DECLARED_BYTES; sends the
    // first MB of it, then nothing more (the connection stays open).
    HugeDeclaredBody,
    // 200 without Content-Length or chunking: HUGE_BODY_BYTES as fast as the
    // client takes them, then the connection closed (the end of the body).
    HugeBodyToClose,
    // 200 with the real answer's Content-Length, its body sent one byte
    // every SLOW_BYTE_MS (never stalling long enough for a read to time out).
    SlowBody,
    // "100 Continue" every SLOW_BYTE_MS, and never the answer.
    InfoStream,
};

// Faults that only INSERTs meet (see set_insert_fault). The INSERT is taken
// as a good one is (stored, or refused as a duplicate) unless said otherwise.
enum class QrzStandinInsertFault {
    None,
    StoreThenDrop,          // taken, then the connection closed without an answer
    StoreThenHttp500,       // taken, then "500 Internal Server Error"
    Http500WithoutStoring,  // "500 Internal Server Error"; nothing stored
};

// The pace of SlowBody and InfoStream.
inline constexpr int SLOW_BYTE_MS = 100;

// Sizes of the two huge answers: above anything a client should hold.
inline constexpr qint64 HUGE_BODY_BYTES = qint64(80) * 1024 * 1024;
inline constexpr qint64 HUGE_DECLARED_BYTES = qint64(1024) * 1024 * 1024;

// How well-behaved answers are framed on the wire.
enum class QrzStandinFraming {
    KeepAlive,      // Content-Length, the connection kept open (the default)
    Chunked,        // Transfer-Encoding: chunked, in small chunks
    ChunkedWithTrailer,  // the same, with a trailer field after the last chunk
    ClosesIdle,     // Content-Length, then the connection closed without notice
    ConnectionClose,  // Content-Length and "Connection: close", then closed
};

// The logbook the stand-in's key opens, as STATUS describes it: its
// figures at the top level of the answer and, as the service sends them,
// form-encoded in DATA (there with BOOK_NAME, START_DATE and END_DATE too).
// INSERT refuses, as the service does, a QSO whose station_callsign is given
// and is not the book's callsign ("wrong station_callsign for this
// logbook") when check_station_callsign is on, and a QSO whose qso_date
// lies before start_date or after end_date ("outside date range").
struct QrzStandinBook {
    QString callsign = QStringLiteral("TE5T");
    QString book_name;
    QString owner = QStringLiteral("TE5T");
    QString confirmed = QStringLiteral("0");
    QString dxcc_count = QStringLiteral("0");
    std::optional<QDate> start_date;
    std::optional<QDate> end_date;
    bool check_station_callsign = false;
};

class QrzStandin {
public:
    struct Options {
        QString api_key = QStringLiteral("ABCD-1234-EFGH-5678");
        // Serve a certificate of TestPki::untrusted() instead of trusted().
        bool untrusted_certificate = false;
    };

    QrzStandin();
    explicit QrzStandin(Options options);
    ~QrzStandin();
    QrzStandin(const QrzStandin&) = delete;
    QrzStandin& operator=(const QrzStandin&) = delete;

    quint16 port() const;
    QUrl url() const;  // https://127.0.0.1:{port}/api
    QString api_key() const;
    // The CA a client must trust to reach this stand-in (always the trusted
    // test CA, also when serving the untrusted certificate).
    QList<QSslCertificate> ca_certificates() const;
    QByteArray ca_pem() const;

    // --- the logbook -----------------------------------------------------
    // Adds a record (ADIF field name -> value, in order) and answers its
    // logbook id: the fields' own numeric app_qrzlog_logid when they carry
    // one, else the next free id (from 1000 on), sent as app_qrzlog_logid.
    // A non-numeric app_qrzlog_logid is sent as it is; paging then follows
    // the stand-in's own id.
    std::int64_t add_record(const StandinFields& fields);
    // Adds n realistic records (~35 fields, with accented names and text
    // that needs escaping); answers the id of the first.
    std::int64_t add_generated_records(int n, std::uint32_t seed = 1);
    // Adds the records of ADIF text (a header up to <eoh> is skipped), each
    // served exactly as written between the <eor> marks; a record's numeric
    // app_qrzlog_logid is its id. Answers how many were added.
    int add_adif_text(const QString& adif);
    int record_count() const;
    // The stored records as fields, each with its app_qrzlog_logid, by id.
    std::vector<StandinFields> records() const;
    void clear_records();

    // --- the requests received -------------------------------------------
    std::vector<QrzStandinRequest> requests() const;
    int request_count() const;
    void clear_requests();

    // Marks the record of that id as last changed on that day (UTC; a record
    // added or replaced is changed today), as MODSINCE reads it.
    void set_modified(std::int64_t id, QDate day);
    // The same for every stored record.
    void set_all_modified(QDate day);
    // The record of that id gets these fields (its id kept; changed today);
    // false when there is none.
    bool replace_record(std::int64_t id, const StandinFields& fields);
    // The record of that id is deleted; false when there is none.
    bool remove_record(std::int64_t id);
    // Requests of that ACTION since clear_requests; with option_name only
    // those whose OPTION has a term of that name (e.g. "MODSINCE").
    int request_count(const QString& action, const QString& option_name = {}) const;

    // --- behaviours --------------------------------------------------------
    // Every answer (faults included) waits this long after its request was
    // read, as a distant server's does; requests on one connection are still
    // answered in their order. 0, the default: answered at once.
    void set_latency(std::chrono::milliseconds per_answer);
    // The fault applies to every request from the given one on (0: the
    // next request; counted from now).
    void set_fault(QrzStandinFault fault, int from_request = 0);
    // The fault meets every INSERT from now on, or with once only the next
    // one. A fault set with set_fault comes first.
    void set_insert_fault(QrzStandinInsertFault fault, bool once = false);
    // INSERT requests received since the stand-in started, faults included
    // (clear_requests does not reset it).
    int insert_count() const;
    // FETCH pages from the from_page-th (1-based, counted from now) are
    // refused: RESULT={result}, plus REASON={reason} when given.
    void refuse_fetch(std::optional<QString> reason, int from_page = 1,
                      const QString& result = QStringLiteral("FAIL"));
    // Every FETCH with a MODSINCE term is refused: RESULT={result}, plus
    // REASON={reason} when given (as a service that does not know it).
    void refuse_modsince(std::optional<QString> reason, const QString& result = QStringLiteral("FAIL"));
    // Every INSERT without OPTION=REPLACE is refused as a duplicate.
    void set_insert_always_duplicate(bool on);
    // COUNT of FETCH and STATUS answers: this text instead of the real
    // number; with omit, no COUNT at all. nullopt/false: the real count.
    void set_count_override(std::optional<QString> count);
    void set_omit_count(bool omit);
    // Refusals written as before 2024: STATUS=FAIL / STATUS=AUTH, no RESULT.
    void set_legacy_refusals(bool on);
    // RESULT before the ADIF field instead of after it.
    void set_result_before_adif(bool on);
    // Every answer is exactly this body (200, no parsing of the request),
    // from the given request on (0: the next request; counted from now).
    void set_body_override(std::optional<QByteArray> body, int from_request = 0);
    // Every request is answered with this redirect status (301, 302, 307,
    // 308, ...) and "Location: {location}"; nullopt: no redirect.
    void set_redirect(std::optional<std::pair<int, QUrl>> redirect);
    // The FETCH page that matches nothing ("COUNT=0&RESULT=FAIL") also
    // carries REASON={reason} (nullopt: no REASON, as by default).
    void set_empty_page_reason(std::optional<QString> reason);
    // FETCH ignores AFTERLOGID: every page starts at the first record.
    void set_ignore_after(bool on);
    // INSERT answers its success in the older form, the new id in LOGIDS
    // and no LOGID ("RESULT=OK&LOGIDS=..&COUNT=1").
    void set_insert_logids_only(bool on);
    // The book STATUS describes and INSERT checks against (the default
    // book until changed; reset_behaviour keeps it).
    void set_book(const QrzStandinBook& book);
    // Framing of the well-behaved answers (KeepAlive until changed).
    void set_framing(QrzStandinFraming framing);
    // TLS connections accepted since the stand-in started.
    int connection_count() const;
    // Back to a well-behaved service (faults, refusals, overrides and
    // latency off).
    void reset_behaviour();

    // The body a FETCH page would get right now (for benchmarks and tests
    // that compare against a second client such as curl).
    QByteArray fetch_body(int max, std::int64_t after) const;

    struct Impl;  // internal, shared with the server thread

private:
    std::unique_ptr<Impl> _d;
};

// HTML-escapes text as the service does (&, <, >, ").
QByteArray qrz_escape(const QString& text);
// One record laid out as the service does: "<name:len>value\n" per field
// (len in characters), "<eor>\n\n" at the end; not escaped.
QString qrz_adif_record(const StandinFields& fields);

}  // namespace vantrel::test
