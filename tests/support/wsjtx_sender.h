#pragma once
// Test support: WSJT-X datagrams built field by field as WSJT-X writes them,
// and a sender with a real UDP socket on loopback that plays WSJT-X.
//
//   vantrel::testing::WsjtxSender wsjtx(listener_port);
//   wsjtx.send_heartbeat();                       // schema 2, id "WSJT-X"
//   wsjtx.send(encode_status(sample_status()));
//   auto reply = wsjtx.receive(2000);             // heartbeat reply / Halt Tx

#include "core/wsjtx/codec.h"
#include "core/wsjtx/messages.h"
#include "core/wsjtx/udp_socket.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace vantrel::testing {

inline const QString WSJTX_ID = QStringLiteral("WSJT-X");

// Encoders. Optional-group fields are written in order up to the first one
// that is absent (std::nullopt for a std::optional<bool/int>, and for
// QsoLogged::datetime_on); optional texts that are std::nullopt inside the
// group are written as null texts, as WSJT-X does. The result decodes back to
// the same struct.
QByteArray encode_header(MessageType type, quint32 schema = SCHEMA, const OptText& id = WSJTX_ID);
QByteArray encode_heartbeat(const Heartbeat& h, quint32 schema = 2, const OptText& id = WSJTX_ID);
QByteArray encode_status(const Status& s, quint32 schema = 2, const OptText& id = WSJTX_ID);
QByteArray encode_decode(const Decode& d, quint32 schema = 2, const OptText& id = WSJTX_ID);
QByteArray encode_qso_logged(const QsoLogged& q, quint32 schema = 2, const OptText& id = WSJTX_ID);
// Any message: the body that its variant holds, or the header only.
// LoggedADIF (type 12) with the ADIF bytes as given.
QByteArray encode_logged_adif(const QByteArray& adif, quint32 schema = 2, const OptText& id = WSJTX_ID);
QByteArray encode_message(const WsjtxMessage& m);

// Realistic values, as a running WSJT-X 2.6 on 20 m FT8 sends them.
Heartbeat sample_heartbeat();  // max schema 3, "2.6.1", revision ""
Status sample_status();        // 14.074 MHz FT8, every optional field present
Decode sample_decode();        // "CQ DL1ABC JN47", -15 dB at 18:30:00
QsoLogged sample_qso_logged(); // W1AW FN31 at 14,075,500 Hz, name "Jürgen"

// A UDP socket bound to 127.0.0.1 on a free port that sends to one target.
// A multicast target is sent to over the loopback interface.
class WsjtxSender {
public:
    explicit WsjtxSender(quint16 target_port, const QString& target_host = QStringLiteral("127.0.0.1"));

    void send(const QByteArray& datagram);
    void send_heartbeat(quint32 schema = 2, quint32 max_schema = 3,
                        const QString& version = QStringLiteral("2.6.1"));
    void send_status(const Status& s = sample_status(), quint32 schema = 2);
    void send_decode(const Decode& d = sample_decode(), quint32 schema = 2);
    void send_qso_logged(const QsoLogged& q = sample_qso_logged(), quint32 schema = 2);

    // The next datagram sent to this socket, waiting at most timeout_ms;
    // std::nullopt when none came.
    std::optional<QByteArray> receive(int timeout_ms = 2000);

    UdpEndpoint local_endpoint() const { return _sock.local_endpoint(); }

private:
    UdpSocket _sock;
    UdpEndpoint _target;
};

}  // namespace vantrel::testing
