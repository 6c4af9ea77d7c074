#pragma once
// Where the program reaches its outside services.
//
// The shipped program always talks to the real QRZ Logbook API with the
// system's trusted roots and to NTP port 123. Test builds (VANTREL_TEST_HOOKS)
// let the end-to-end tests point the real binary at local stand-ins through
// VANTREL_TEST_* environment variables (app/test_hooks.h); release builds do
// not contain that code at all.

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace vantrel {

struct QrzEndpoint {
    QString url;                        // empty: the client's default API_URL
    QList<QSslCertificate> trusted_cas; // empty: the system's trusted roots
};

// The endpoints of this run: the real services, or in a test build the
// stand-ins named by the environment.
QrzEndpoint qrz_endpoint();
quint16 ntp_port();  // 123 unless a test build says otherwise

class QrzClient;
// The one way the program makes its QRZ client: `key` against `endpoint`.
QrzClient make_qrz_client(const QString& key, const QrzEndpoint& endpoint);

}  // namespace vantrel
