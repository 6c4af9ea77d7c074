#include "app/service_endpoints.h"

#include "core/qrz/qrz_api.h"

#ifdef VANTREL_TEST_HOOKS
#include <QFile>
#include <QtGlobal>
#endif

namespace vantrel {

QrzEndpoint qrz_endpoint() {
    QrzEndpoint endpoint;
#ifdef VANTREL_TEST_HOOKS
    endpoint.url = qEnvironmentVariable("VANTREL_TEST_QRZ_URL");
    const QString ca_file = qEnvironmentVariable("VANTREL_TEST_QRZ_CA_FILE");
    if (!ca_file.isEmpty()) endpoint.trusted_cas = QSslCertificate::fromPath(ca_file);
#endif
    return endpoint;
}

quint16 ntp_port() {
#ifdef VANTREL_TEST_HOOKS
    bool ok = false;
    const uint port = qEnvironmentVariableIntValue("VANTREL_TEST_NTP_PORT", &ok);
    if (ok && port > 0 && port < 65536) return static_cast<quint16>(port);
#endif
    return 123;
}

QrzClient make_qrz_client(const QString& key, const QrzEndpoint& endpoint) {
    const QUrl url = endpoint.url.isEmpty() ? QUrl(QString::fromLatin1(API_URL)) : QUrl(endpoint.url);
    std::optional<QList<QSslCertificate>> cas;
    if (!endpoint.trusted_cas.isEmpty()) cas = endpoint.trusted_cas;
    return QrzClient(key, url, cas);
}

}  // namespace vantrel
