#pragma once
// The QRZ stand-in as a process of its own for benchmarks (the client's
// threads and the server's then do not share one process's CPU time).

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace vantrel::bench {

struct StandinProcess {
    QProcess process;
    quint16 port = 0;
    QString ca_path;  // each stand-in makes its own test CA
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/api").arg(port)); }
};

// Starts `program` serving the records of `adif_path` with that key and
// latency per answer (plus `extra` arguments), writing its CA to `ca_path`;
// waits for its "PORT n" line. False when it did not come up.
inline bool start_standin_process(StandinProcess& s, const QString& program, const QString& adif_path,
                                  const QString& ca_path, const QString& api_key, int latency_ms,
                                  const QStringList& extra = {}) {
    s.ca_path = ca_path;
    s.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    s.process.start(program, QStringList{"--adif-file", adif_path, "--ca-out", ca_path, "--key", api_key,
                                         "--latency-ms", QString::number(latency_ms), "--exit-on-stdin-eof"} +
                                 extra);
    if (!s.process.waitForStarted(10000)) return false;
    QByteArray out;
    while (!out.contains('\n')) {
        if (!s.process.waitForReadyRead(120000)) return false;
        out += s.process.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("PORT ")) return false;
    s.port = static_cast<quint16>(line.mid(5).toUInt());
    return s.port != 0;
}

}  // namespace vantrel::bench
