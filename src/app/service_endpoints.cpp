/*
 * Chooses the QRZ and NTP endpoints, starting from the defaults and letting the test hooks replace
 * them, and builds the QRZ client from the result.
 */
#include "app/service_endpoints.h"

#include "app/test_hooks.h"
#include "core/qrz/qrz_api.h"

namespace vantrel {

QrzEndpoint qrz_endpoint() {
    QrzEndpoint endpoint;
    override_qrz_endpoint(endpoint);  // test builds only
    return endpoint;
}

quint16 ntp_port() {
    quint16 port = 123;
    override_ntp_port(port);  // test builds only
    return port;
}

QrzClient make_qrz_client(const QString& key, const QrzEndpoint& endpoint) {
    const QUrl url = endpoint.url.isEmpty() ? QUrl(QString::fromLatin1(API_URL)) : QUrl(endpoint.url);
    std::optional<QList<QSslCertificate>> cas;
    // Without certificates in the endpoint, cas stays unset rather than an empty list.
    if (!endpoint.trusted_cas.isEmpty()) cas = endpoint.trusted_cas;
    return QrzClient(key, url, cas);
}

}  // namespace vantrel
