// The SNTP offset query: one 48-byte request, one reply.

#include "core/timesync/internal.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QtEndian>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

namespace vantrel {

namespace {

constexpr int NTP_PACKET_SIZE = 48;

double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

quint32 read_u32(const char* p) { return qFromBigEndian<quint32>(p); }

const QString MALFORMED = QStringLiteral("Malformed NTP response");

// The reply's header must make it a server's answer to our request before
// its timestamps are believed. Throws TimeSyncError otherwise: a
// Kiss-o'-Death (stratum 0) names its code, anything else is malformed.
void check_reply(const std::array<char, 48>& reply, const std::array<char, 48>& request) {
    const auto first = static_cast<unsigned char>(reply[0]);
    const unsigned leap = first >> 6;
    const unsigned mode = first & 0x07;
    const auto stratum = static_cast<unsigned char>(reply[1]);
    if (mode != 4) throw TimeSyncError(MALFORMED);  // not a server's answer
    // The originate timestamp echoes our transmit timestamp: an answer to
    // this request, not a stale or forged one.
    if (std::memcmp(reply.data() + 24, request.data() + 40, 8) != 0) throw TimeSyncError(MALFORMED);
    if (stratum == 0) {
        // Kiss-o'-Death: the reference id holds a four-letter ASCII code.
        QString code;
        for (int i = 12; i < 16; ++i) {
            const auto c = static_cast<unsigned char>(reply[i]);
            if (c == 0) break;
            code += (c >= 0x20 && c < 0x7F) ? QChar(c) : QChar(u'?');
        }
        throw TimeSyncError(QStringLiteral("NTP server refused the request (%1)").arg(code));
    }
    if (leap == 3 || stratum > 15) throw TimeSyncError(MALFORMED);  // not synchronised
    if (read_u32(reply.data() + 40) == 0 && read_u32(reply.data() + 44) == 0) throw TimeSyncError(MALFORMED);
    // The fields below a server that is broken or lying gets wrong; each
    // refusal names its reason.
    const unsigned version = (first >> 3) & 0x07;
    if (version < 1 || version > 4) throw TimeSyncError(MALFORMED + QStringLiteral(": version %1").arg(version));
    if (read_u32(reply.data() + 32) == 0 && read_u32(reply.data() + 36) == 0)
        throw TimeSyncError(MALFORMED + QStringLiteral(": no receive timestamp"));
    // Root dispersion: 16.16 fixed point seconds; beyond NTP's own limit the
    // server does not know its time.
    const double dispersion = read_u32(reply.data() + 8) / 65536.0;
    if (dispersion > NTP_MAX_ROOT_DISPERSION_S)
        throw TimeSyncError(MALFORMED + QStringLiteral(": root dispersion %1 s (more than %2 s)")
                                            .arg(dispersion, 0, 'f', 0)
                                            .arg(NTP_MAX_ROOT_DISPERSION_S, 0, 'f', 0));
}

// The server receives a request before it answers it: a receive time later
// than the transmit time (beyond rounding) is a broken reply.
void check_server_times(double receive, double transmit) {
    if (receive - transmit > NTP_SERVER_TIMES_TOLERANCE_S)
        throw TimeSyncError(MALFORMED + QStringLiteral(": receive time %1 s after transmit time")
                                            .arg(receive - transmit, 0, 'f', 3));
}

void put_u32(char* p, quint32 v) { qToBigEndian<quint32>(v, p); }

TimeSyncError unreachable(const QString& server, const QString& error) {
    return TimeSyncError(QStringLiteral("Could not reach %1: %2").arg(server, error));
}

}  // namespace

double _ntp_to_unix(quint32 seconds, quint32 fraction) {
    return (static_cast<double>(seconds) - static_cast<double>(NTP_UNIX_EPOCH_DELTA)) +
           static_cast<double>(fraction) / 4294967296.0;
}

double _offset_from_times(double t0, double t1, double t2, double t3) {
    // theta is the usual NTP offset, true time minus local time.
    const double theta = ((t1 - t0) + (t2 - t3)) / 2.0;
    return -theta;
}

double query_ntp_offset(const QString& server, double timeout_s, quint16 port) {
    // Resolve first, so that the time a name lookup takes does not sit
    // between t0 and the transmission and skew the offset.
    QHostAddress address;
    if (!address.setAddress(server) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        const QHostInfo info = QHostInfo::fromName(server);
        if (info.error() != QHostInfo::NoError)
            throw unreachable(server, info.errorString());
        address = QHostAddress();
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
        }
        if (address.isNull()) throw unreachable(server, QStringLiteral("no IPv4 address"));
    }

    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        throw std::runtime_error("Could not open a UDP socket: " + socket.errorString().toStdString());

    std::array<char, NTP_PACKET_SIZE> request{};
    request[0] = 0x1B;  // leap indicator 0, version 3, mode 3 (client)
    std::array<char, NTP_PACKET_SIZE> reply{};
    qint64 reply_size = -1;

    const qint64 timeout_ms = std::max<qint64>(0, std::llround(timeout_s * 1000.0));
    // Transmit timestamp: the time of sending, its lowest fraction bits
    // random (about 0.2 ms), so that only an answer to this very request
    // echoes it. The offset uses t0, taken right before the send, not this
    // field.
    {
        const double ntp = wall_clock() + double(NTP_UNIX_EPOCH_DELTA);
        const double whole = std::floor(ntp);
        const auto seconds = static_cast<quint32>(static_cast<quint64>(whole));
        quint32 fraction = static_cast<quint32>(std::min((ntp - whole) * 4294967296.0, 4294967295.0));
        fraction = (fraction & ~0xFFFFFu) | (QRandomGenerator::system()->generate() & 0xFFFFFu);
        put_u32(request.data() + 40, seconds);
        put_u32(request.data() + 44, fraction);
    }
    const double t0 = wall_clock();
    if (socket.writeDatagram(request.data(), NTP_PACKET_SIZE, address, port) != NTP_PACKET_SIZE)
        throw unreachable(server, socket.errorString());
    const QDeadlineTimer deadline(timeout_ms);
    double t3 = 0.0;
    while (reply_size < 0) {
        if (!socket.hasPendingDatagrams()) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0 || !socket.waitForReadyRead(static_cast<int>(left))) {
                if (socket.error() == QAbstractSocket::SocketTimeoutError || deadline.hasExpired() ||
                    socket.error() == QAbstractSocket::UnknownSocketError)
                    throw unreachable(server, QStringLiteral("timed out"));
                throw unreachable(server, socket.errorString());
            }
            continue;
        }
        QHostAddress from;
        quint16 from_port = 0;
        const qint64 n = socket.readDatagram(reply.data(), NTP_PACKET_SIZE, &from, &from_port);
        const double now = wall_clock();
        if (n < 0) {
            // An ICMP error (port unreachable) surfaces here on some systems.
            throw unreachable(server, socket.errorString());
        }
        if (from_port != port || !from.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            continue;  // not the server's reply: keep waiting for it
        reply_size = n;
        t3 = now;
    }
    socket.close();

    if (reply_size < NTP_PACKET_SIZE) throw TimeSyncError(MALFORMED);
    check_reply(reply, request);

    const double t1 = _ntp_to_unix(read_u32(reply.data() + 32), read_u32(reply.data() + 36));
    const double t2 = _ntp_to_unix(read_u32(reply.data() + 40), read_u32(reply.data() + 44));
    check_server_times(t1, t2);
    return _offset_from_times(t0, t1, t2, t3);
}

}  // namespace vantrel
