/*
 * Builds a client from endpoint settings, turning empty ones into the client's defaults.
 */
#include "core/qrz/qrz_endpoint.h"

#include "core/qrz/qrz_api.h"

namespace vantrel {

QrzClient make_qrz_client(const QString& key, const QrzEndpoint& endpoint) {
    const QUrl url = endpoint.url.isEmpty() ? QUrl(QString::fromLatin1(API_URL)) : QUrl(endpoint.url);
    std::optional<QList<QSslCertificate>> cas;
    // An empty list stays nullopt, which the client takes as the system's roots.
    if (!endpoint.trusted_cas.isEmpty()) cas = endpoint.trusted_cas;
    return QrzClient(key, url, cas);
}

}  // namespace vantrel
