#pragma once
// Client of the QRZ Logbook API: one HTTPS endpoint that takes form posts
// (ACTION=STATUS, INSERT, FETCH) and answers KEY=value pairs joined by "&",
// values HTML-escaped, the ADIF field last or followed by a few pairs.
//
// Every call blocks until its last post is answered: call it from a worker
// thread, never from the GUI thread. A plain std::thread works. All traffic
// goes through Qt Network on the calling thread's own long-lived
// QNetworkAccessManager (core/qrz/qrz_transport.h; a QCoreApplication must
// exist), whose kept-alive connections serve every page of a fetch and the
// posts. The client holds no mutable state, so one object may be used from
// several threads at once. A fetch asks for the next page before it reads
// the one in hand, so that the service works on the next answer meanwhile.
//
// Every failure of the transport, of HTTP or reported by the service is
// thrown as QrzApiError with a message meant for the operator. The API key
// never appears in a message.

#include "core/adif/logbook_record.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>


namespace vantrel {

struct HttpAnswer;

inline constexpr char API_URL[] = "https://logbook.qrz.com/api";
// The program's name and version (the project's, set by the build).
inline constexpr char USER_AGENT[] = "Vantrel/" VANTREL_VERSION;
// Seconds: the deadline of each request, from sending it to the last byte
// of its answer.
inline constexpr int TIMEOUT = 15;
inline constexpr int FETCH_PAGE_SIZE = 500;
inline constexpr int MAX_FETCH_PAGES = 200;
// Largest answer body read: far above a page of FETCH_PAGE_SIZE records
// (well under 1 MB); anything bigger is refused before it fills the memory.
inline constexpr qint64 MAX_RESPONSE_BYTES = qint64(64) * 1024 * 1024;

class QrzApiError : public std::runtime_error {
public:
    static constexpr std::string_view KIND_NAME = "QrzApiError";
    // What failed: QRZ was not reached or did not answer (transport), it
    // answered with an HTTP status other than 200 (http), it refused the
    // key (auth: RESULT=AUTH), it refused an INSERT because it holds the
    // QSO already (duplicate: RESULT=FAIL, REASON saying "duplicate"), or it
    // refused the request otherwise (refused: any other RESULT). A
    // duplicate is a refusal to everyone who does not ask for it.
    enum class Cause { transport, http, auth, refused, duplicate };
    explicit QrzApiError(const QString& message, Cause cause = Cause::refused);
    QString message() const;  // what() as text
    Cause cause() const { return _cause; }
    // Worth trying again later without a change: transport and HTTP.
    bool transient() const { return _cause == Cause::transport || _cause == Cause::http; }

private:
    Cause _cause;
};

// Upper-case key -> HTML-decoded value. A key given twice holds its later value.
using QrzResponse = QMap<QString, QString>;
// Form fields in the order they are sent.
using QrzFields = QList<std::pair<QString, QString>>;

// A fetched logbook, parsed page by page (see fetch_logbook_records).
struct QrzLogbook {
    RecordList records;            // in the order of the pages and of each page's ADIF
    std::optional<QString> count;  // the service's COUNT of the first page that had one
    // MAX_FETCH_PAGES full pages were read and the logbook holds more:
    // records is only its first part.
    bool truncated = false;
};

class QrzClient {
public:
    // trusted_cas: the root certificates the server's chain must end in;
    // nullopt takes the system's trusted roots. Certificates are always
    // verified. timeout: the deadline of each request, from sending it to
    // the last byte of its answer.
    explicit QrzClient(QString api_key,
                       QUrl endpoint = QUrl(QString::fromLatin1(API_URL)),
                       std::optional<QList<QSslCertificate>> trusted_cas = std::nullopt,
                       std::chrono::milliseconds timeout = std::chrono::seconds(TIMEOUT));

    // A refusal's message is REASON (or "Unknown error ({ACTION})" when the
    // answer has none), followed by " ({EXTENDED})" when the service added a
    // non-empty EXTENDED detail; trailing white space and line ends of both
    // are dropped.

    // ACTION=STATUS. Succeeds only on RESULT "OK"; answers the whole map.
    QrzResponse test_connection() const;

    // ACTION=INSERT of one ADIF record (ending in "<eor>"), OPTION=REPLACE
    // when replace_duplicates. Succeeds on RESULT "OK" or "REPLACE"; the
    // new QSO's id is in LOGID (taken from LOGIDS when the service answered
    // the older form without LOGID). A refusal because QRZ holds the QSO
    // already has the cause duplicate.
    QrzResponse insert_qso(const QString& adif_record, bool replace_duplicates = false) const;

    // ACTION=FETCH page by page (OPTION=MAX:{max_per_page},AFTERLOGID:{id},
    // at most MAX_FETCH_PAGES pages), parsed as the pages come: the records
    // in order, COUNT (absent when no page carried one) and whether the page
    // limit cut the logbook short. A refused page fails the whole fetch,
    // except the service's own answer for a page that matches nothing
    // (RESULT other than OK and AUTH, COUNT 0, no records, and no REASON,
    // an empty one or one saying that no entries were found), which ends
    // it. A page whose highest logid is not above the previous page's fails
    // it too: the service is not paging.
    //
    // prepare, when given, is called with each page's records on the
    // calling thread as soon as they are parsed, while the next page is on
    // the wire: the place to work out what the caller needs from every
    // record before the records go to another thread.
    using PrepareRecords = std::function<void(const RecordList& page)>;
    QrzLogbook fetch_logbook_records(int max_per_page = FETCH_PAGE_SIZE, const PrepareRecords& prepare = {}) const;

    // The records changed since `day` (added or modified on that day or
    // later): ACTION=FETCH with OPTION=MODSINCE:{yyyy-mm-dd} before the
    // paging terms, paged and judged as fetch_logbook_records, except that
    // any answer without records whose REASON says that nothing was found
    // is an empty change set (COUNT or not), and that a refusal of the
    // first page other than AUTH is no failure: it answers nullopt (the
    // service did not take the option), its message in `refusal` when
    // given. A refusal of a later page, AUTH, transport and HTTP failures
    // throw as ever. day must be valid (else std::invalid_argument).
    std::optional<QrzLogbook> fetch_modified_since(const QDate& day, int max_per_page = FETCH_PAGE_SIZE,
                                                   const PrepareRecords& prepare = {},
                                                   QString* refusal = nullptr) const;

    // The QSOs QRZ holds with that call on that day (UTC): one ACTION=FETCH
    // with OPTION=CALL:{call},BETWEEN:{yyyy-mm-dd}+{yyyy-mm-dd} (the same
    // day twice), paged and judged as fetch_logbook_records; empty when QRZ
    // answers that nothing matched. call is letters, digits and "/" only,
    // and day a valid date (else std::invalid_argument).
    RecordList find_qsos(const QString& call, const QDate& day) const;

    // How a fetch reads one page's body: its pairs into pairs, its ADIF
    // field unescaped into adif (memory the caller keeps from page to page)
    // and parsed in UTF-8 into the records answered (made in arena when
    // given). The pairs are always parse_response(decode_body(body))
    // without ADIF; has_adif, when given, says whether the ADIF field was
    // there.
    static RecordList read_fetch_page(const QByteArray& body, QrzResponse& pairs, QByteArray& adif,
                                      const std::shared_ptr<RecordArena>& arena = nullptr, bool* has_adif = nullptr);

    // One POST of the fields (KEY included by the caller) to the endpoint.
    // Redirects are not followed (the form carries the key): any status
    // other than 200 fails with "QRZ HTTP error: {status}". A body of more
    // than MAX_RESPONSE_BYTES is refused.
    QrzResponse post(const QrzFields& fields) const;

    // One response body -> map (see qrz_api.cpp for the rules).
    static QrzResponse parse_response(QStringView body);

    // Body bytes -> text: UTF-8, and each byte that is not part of a valid
    // UTF-8 sequence taken as a Latin-1 character.
    static QString decode_body(const QByteArray& body);

    // A FETCH page's body bytes -> map as the fetch reads it (the ADIF field
    // kept in UTF-8 until its records are read): always the same map as
    // parse_response(decode_body(body)).
    static QrzResponse parse_page(const QByteArray& body);

    const QUrl& endpoint() const { return _endpoint; }

private:
    struct PagesSummary {
        std::optional<QString> count;
        bool truncated = false;
        // The first page was refused (not AUTH) while the filter may be:
        // the refusal's message; nothing else is set.
        std::optional<QString> filter_refused;
    };
    // A refusal's message (see above).
    static QString _refusal_text(const QrzResponse& response, QStringView action);
    // decode_body into memory the caller keeps from page to page.
    static void _decode_body_into(QByteArrayView body, QString& out);
    // A FETCH page's body -> its pairs; the ADIF field goes to adif in
    // UTF-8 (has_adif: it was there).
    static QrzResponse _parse_page_into(const QByteArray& body, QByteArray& adif, bool& has_adif);
    // The body of an answer; throws its transport and HTTP failures.
    QByteArray _take_answer(HttpAnswer answer) const;
    // filter: OPTION items before the paging ones ("" for the whole
    // logbook). arena: where the records are made (nullptr: on the heap).
    // filter_may_be_refused: see fetch_modified_since.
    template <typename PageFn>
    PagesSummary _fetch_pages(const QString& filter, int max_per_page, const PrepareRecords& prepare,
                             const std::shared_ptr<RecordArena>& arena, PageFn&& on_page,
                             bool filter_may_be_refused = false) const;
    // cause: unless the service refused the key (auth).
    [[noreturn]] void _refuse(const QrzResponse& response, QStringView action,
                             QrzApiError::Cause cause = QrzApiError::Cause::refused) const;
    [[noreturn]] void _fail(const QString& message, QrzApiError::Cause cause = QrzApiError::Cause::refused) const;

    QString _api_key;
    QUrl _endpoint;
    QNetworkRequest _request;  // the endpoint, its TLS configuration, the user agent
    std::chrono::milliseconds _timeout;
};

}  // namespace vantrel
