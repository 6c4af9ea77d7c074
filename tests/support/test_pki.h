#pragma once
// Certificates for the local HTTPS stand-ins, made once per process with the
// openssl command line into a temporary folder that lives as long as the
// process: a CA and a server certificate for 127.0.0.1 and localhost signed
// by it. Two independent sets exist, so that a test can serve a certificate
// from a CA the client does not trust.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace vantrel::test {

struct TestPki {
    QSslCertificate ca;
    QByteArray ca_pem;
    QString ca_pem_path;           // the CA as a PEM file (for other processes)
    QSslCertificate server_cert;   // CN and SAN 127.0.0.1, SAN localhost
    QSslKey server_key;

    // The CA the tests trust.
    static const TestPki& trusted();
    // A second CA that nobody trusts.
    static const TestPki& untrusted();
};

}  // namespace vantrel::test
