#pragma once
// Where the QRZ Logbook API is reached: its URL and the certificates trusted
// for it, and the one way the program makes its client from them.

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace vantrel {

struct QrzEndpoint {
    QString url;                        // empty: the client's default API_URL
    QList<QSslCertificate> trusted_cas; // empty: the system's trusted roots
};

class QrzClient;
// The client of `key` against `endpoint`.
QrzClient make_qrz_client(const QString& key, const QrzEndpoint& endpoint);

}  // namespace vantrel
