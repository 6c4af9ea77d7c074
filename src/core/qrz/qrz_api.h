#pragma once
// Client of the QRZ Logbook API: one HTTPS endpoint that takes form posts
// (ACTION=STATUS, INSERT, FETCH) and answers KEY=value pairs joined by "&",
// values HTML-escaped, the ADIF field last or followed by a few pairs.
//
// Every call blocks until its last post is answered: call it from a worker
// thread, never from the GUI thread. A plain std::thread works; each call
// makes its own QNetworkAccessManager and event loop in the calling thread
// (a QCoreApplication must exist). The client holds no mutable state, so
// one object may be used from several threads at once.
//
// Every failure of the transport, of HTTP or reported by the service is
// thrown as QrzApiError with a message meant for the operator. The API key
// never appears in a message.

#include "core/logbook_record.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

class QNetworkAccessManager;

namespace vantrel {

inline constexpr char API_URL[] = "https://logbook.qrz.com/api";
inline constexpr char USER_AGENT[] = "Vantrel/0.1";
inline constexpr int TIMEOUT = 15;  // seconds: connecting and each wait for data
inline constexpr int FETCH_PAGE_SIZE = 500;
inline constexpr int MAX_FETCH_PAGES = 200;

class QrzApiError : public std::runtime_error {
public:
    static constexpr std::string_view KIND_NAME = "QrzApiError";
    explicit QrzApiError(const QString& message);
    QString message() const;  // what() as text
};

// Upper-case key -> HTML-decoded value. A key given twice holds its later value.
using QrzResponse = QMap<QString, QString>;
// Form fields in the order they are sent.
using QrzFields = QList<std::pair<QString, QString>>;

// A fetched logbook, parsed page by page (see fetch_logbook_records).
struct QrzLogbook {
    RecordList records;            // in the order of the pages and of each page's ADIF
    std::optional<QString> count;  // the service's COUNT of the first page that had one
};

class QrzClient {
public:
    // trusted_cas: the root certificates the server's chain must end in;
    // nullopt takes the system's trusted roots. Certificates are always
    // verified. timeout: for connecting and for each wait for data.
    explicit QrzClient(QString api_key,
                       QUrl endpoint = QUrl(QString::fromLatin1(API_URL)),
                       std::optional<QList<QSslCertificate>> trusted_cas = std::nullopt,
                       std::chrono::milliseconds timeout = std::chrono::seconds(TIMEOUT));

    // ACTION=STATUS. Succeeds only on RESULT "OK"; answers the whole map.
    QrzResponse test_connection() const;

    // ACTION=INSERT of one ADIF record (ending in "<eor>"), OPTION=REPLACE
    // when replace_duplicates. Succeeds on RESULT "OK" or "REPLACE"; the
    // new QSO's id is in LOGID.
    QrzResponse insert_qso(const QString& adif_record, bool replace_duplicates = false) const;

    // ACTION=FETCH page by page (at most MAX_FETCH_PAGES pages of
    // max_per_page records). Answers RESULT "OK", COUNT (absent when no page
    // carried one) and ADIF, the pages' ADIF texts joined in order.
    QrzResponse fetch_logbook(int max_per_page = FETCH_PAGE_SIZE) const;

    // The same requests and rules as fetch_logbook, but answers the parsed
    // records (each page parsed once) instead of the joined ADIF text.
    QrzLogbook fetch_logbook_records(int max_per_page = FETCH_PAGE_SIZE) const;

    // One POST of the fields (KEY included by the caller) to the endpoint.
    QrzResponse _post(const QrzFields& fields) const;

    // One response body -> map (see qrz_api.cpp for the rules).
    static QrzResponse _parse_response(QStringView body);

    // Body bytes -> text: UTF-8, and each byte that is not part of a valid
    // UTF-8 sequence taken as a Latin-1 character.
    static QString _decode_body(const QByteArray& body);

    const QUrl& endpoint() const { return endpoint_; }

private:
    QrzResponse post_with(QNetworkAccessManager& manager, const QrzFields& fields) const;
    template <typename PageFn>
    std::optional<QString> fetch_pages(int max_per_page, PageFn&& on_page) const;
    [[noreturn]] void fail(const QString& message) const;

    QString api_key_;
    QUrl endpoint_;
    QSslConfiguration ssl_;
    std::chrono::milliseconds timeout_;
};

}  // namespace vantrel
