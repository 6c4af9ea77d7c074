/*
 * Creates throwaway certificate authorities and server certificates with the openssl program and
 * loads them into Qt objects. The first call of either accessor builds both sets, each in its own
 * subfolder of one temporary folder, and later calls return the same objects. A failing step
 * throws std::runtime_error.
 */
#include "test_pki.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace vantrel::test {
namespace {

// Runs openssl in the given folder, which is why the callers can pass bare file names. Its error
// output is merged in, so the exception carries the reason.
void run_openssl(const QString& dir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // waitForFinished() also returns false if the program could not be started. The exit code
    // means something just after a normal exit, so the status is tested first.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        throw std::runtime_error("openssl " + args.join(' ').toStdString() + " failed: " +
                                 p.readAll().toStdString());
    }
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

// The order matters: the CA must exist before it can sign, and the request and extension file must
// exist before the last openssl call reads them.
TestPki make_pki(const QString& dir, const QString& ca_name) {
    // -nodes leaves the keys unencrypted, so they load below without a passphrase.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    run_openssl(dir, QStringList{"req", "-x509"} + ec +
                         QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj",
                                     "/CN=" + ca_name, "-addext", "basicConstraints=critical,CA:TRUE",
                                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run_openssl(dir, QStringList{"req"} + ec +
                         QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    {
        // The inner block closes the file and so flushes it before openssl opens it.
        QFile ext(dir + "/server.ext");
        if (!ext.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write server.ext");
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n");
    }
    // By default x509 -req does not copy extensions from the request, so the address and host name
    // come from the extension file. The 2 days of the server certificate end before the 3 days of
    // its CA.
    run_openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                      "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});

    TestPki pki;
    pki.ca_pem_path = dir + "/ca.pem";
    pki.ca_pem = read_file(pki.ca_pem_path);
    pki.ca = QSslCertificate(pki.ca_pem, QSsl::Pem);
    pki.server_cert = QSslCertificate(read_file(dir + "/server.pem"), QSsl::Pem);
    pki.server_key = QSslKey(read_file(dir + "/server.key"), QSsl::Ec, QSsl::Pem);
    // Qt reports unreadable PEM data by a null object and not by an exception.
    if (pki.ca.isNull() || pki.server_cert.isNull() || pki.server_key.isNull()) {
        throw std::runtime_error("test certificates could not be loaded from " + dir.toStdString());
    }
    return pki;
}

// Separate subfolders are needed because both sets use the same file names. The folder lives as
// long as the store, which keeps ca_pem_path usable.
struct PkiStore {
    QTemporaryDir dir;
    TestPki trusted;
    TestPki untrusted;
    PkiStore() {
        if (!dir.isValid()) throw std::runtime_error("no temporary folder for test certificates");
        QDir(dir.path()).mkpath("trusted");
        QDir(dir.path()).mkpath("untrusted");
        trusted = make_pki(dir.path() + "/trusted", QStringLiteral("Vantrel Test CA"));
        untrusted = make_pki(dir.path() + "/untrusted", QStringLiteral("Unknown Test CA"));
    }
};

PkiStore& store() {
    static PkiStore instance;  // made on first use, its folder removed at exit
    return instance;
}

}  // namespace

const TestPki& TestPki::trusted() { return store().trusted; }
const TestPki& TestPki::untrusted() { return store().untrusted; }

}  // namespace vantrel::test
