#pragma once
// A WSJT-X simulator: plays an operator's FT8 evening towards one UDP port
// from a thread of its own, with a real socket on loopback.
//
// The timeline runs in WSJT-X's own units and is compressed by `speed`:
//   - a Heartbeat every 15 s (WSJT-X's interval), the first one at once;
//   - a Status every second (dial frequency, mode, Tx/decode state, the
//     message being sent);
//   - every 15 s cycle a burst of `decodes_per_cycle` new Decodes, 12.5 s
//     into the cycle, of stations not heard before (CQ calls, replies,
//     reports and 73s from many countries);
//   - a QSOLogged at the end of every `qso_every_cycles`-th cycle; the
//     `repeat_qso`-th QSO is the one before it sent again field for field
//     (the operator pressed "Log QSO" twice), which QRZ refuses as a
//     duplicate.
// Every datagram that comes back (heartbeat replies, Halt Tx) is received on
// the same socket, decoded and kept.
//
// Halt Tx is obeyed as WSJT-X obeys it: only with `accept_udp_requests` on
// (WSJT-X's "Accept UDP requests", Settings -> Reporting, off by default).
// Obeyed, Tx is switched off for the rest of the evening (Tx enabled and
// transmitting false in every later Status; the Tx message stays, as in
// WSJT-X) and a Status saying so goes out at once; ignored, nothing changes.
// quit() plays WSJT-X quitting: a Close, then silence (replies are still
// received and kept).
//
// With `wait_for_listener` the evening begins only when the program
// listens: until then a heartbeat goes out every 250 ms and the first reply
// ends that handshake (a datagram sent before the receiver binds its port
// would be lost, UDP being what it is).
//
//   vantrel::testing::WsjtxSimulator sim({.port = 2237, .speed = 10, .cycles = 20});
//   sim.start();
//   sim.wait_finished(120000);
//   for (const auto& q : sim.qsos_sent()) ...

#include "core/wsjtx/messages.h"
#include "core/wsjtx/udp_socket.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::testing {

struct SimulatorOptions {
    quint16 port = 2237;
    QString host = QStringLiteral("127.0.0.1");
    double speed = 1.0;           // 10: a 15 s cycle lasts 1.5 s
    int cycles = 0;               // cycles to play; 0: until stop()
    int decodes_per_cycle = 40;
    int qso_every_cycles = 3;     // 0: no QSOs
    int repeat_qso = 2;           // 1-based number of the QSO that repeats the one before; 0: none
    bool wait_for_listener = true;
    bool accept_udp_requests = false;  // WSJT-X's default
    int handshake_timeout_ms = 60000;
    std::uint32_t seed = 1;
    QString my_call = QStringLiteral("K1ABC");
    QString my_grid = QStringLiteral("FN42");
    // The instance's id (a second WSJT-X started with --rig-name has its
    // own): every datagram carries it, and requests for another id are
    // ignored, as WSJT-X does.
    QString id = QStringLiteral("WSJT-X");
};

struct SimulatorStats {
    int heartbeats_sent = 0;         // all, handshake included
    int evening_heartbeats = 0;      // sent after the handshake
    int statuses_sent = 0;
    int decodes_sent = 0;
    int qsos_sent = 0;
    int cycles_done = 0;
    int heartbeat_replies = 0;       // all heartbeats received
    int evening_heartbeat_replies = 0;
    int halt_tx_received = 0;
    bool tx_halted = false;          // a Halt Tx was obeyed
    bool close_sent = false;         // quit() sent Close
    int highlights_received = 0;     // HighlightCallsign requests, set or cleared
    int highlighted_now = 0;         // calls highlighted and not cleared since
    int other_received = 0;          // any other type
    int foreign_received = 0;        // requests for another instance's id (ignored)
    int undecodable_received = 0;
    bool handshake_done = false;     // a reply came (or no handshake was asked for)
    bool finished = false;           // every cycle was played (or stop() was called)
};

class WsjtxSimulator {
public:
    explicit WsjtxSimulator(SimulatorOptions options);
    ~WsjtxSimulator();  // stops and joins
    WsjtxSimulator(const WsjtxSimulator&) = delete;
    WsjtxSimulator& operator=(const WsjtxSimulator&) = delete;

    void start();
    // Ends the evening early; the thread keeps receiving no longer.
    void stop();
    // WSJT-X quits: the evening ends with a Close datagram, and nothing more
    // is sent; replies are still received until stop(). Waits until the
    // Close is out (false when that took over 5 s).
    bool quit();
    // Waits until every cycle was played; false when the time ran out.
    bool wait_finished(int timeout_ms);
    // Keeps receiving after the evening until `pred(stats())` holds or the
    // time runs out (replies still under way). Answers the predicate's value.
    template <typename Pred>
    bool wait_for(Pred pred, int timeout_ms);

    SimulatorStats stats() const;
    // The QSOLogged bodies as sent, in order (a repeat appears twice).
    std::vector<QsoLogged> qsos_sent() const;
    // Every datagram received, decoded (undecodable ones are left out).
    std::vector<WsjtxMessage> received() const;
    UdpEndpoint local_endpoint() const;

private:
    void _run();
    // Receives until the deadline, stop() or (with until_quit) quit().
    void _receive_until(std::int64_t deadline_ns, bool until_quit = true);
    void _handle_datagram(const QByteArray& datagram);
    void _send(const QByteArray& datagram);

    SimulatorOptions _opt;
    UdpSocket _sock;
    UdpEndpoint _target;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _quit{false};
    Status _last_status;  // the Status sent last (guarded by m_)
    mutable std::mutex _m;
    std::condition_variable _cv;
    SimulatorStats _stats;
    std::vector<QsoLogged> _qsos;
    std::vector<WsjtxMessage> _received;
    QSet<QString> _highlighted;  // calls WSJT-X shows highlighted
};

template <typename Pred>
bool WsjtxSimulator::wait_for(Pred pred, int timeout_ms) {
    std::unique_lock lock(_m);
    return _cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pred(_stats); });
}

// The n-th (0-based) station of the simulator's endless supply: a callsign
// of a real prefix (DL, JA, VK, PY, ...) with a suffix of its own, and a grid.
QString simulated_callsign(std::uint32_t n);
QString simulated_grid(std::uint32_t n);

// The n-th (1-based) QSO of an evening, logged at `off` (UTC, whole seconds
// taken from it), started `duration_s` before, on the dial frequency plus
// the Tx offset.
QsoLogged simulated_qso(int n, const QDateTime& off, int duration_s, quint64 dial_hz,
                        const QString& my_call, const QString& my_grid);

}  // namespace vantrel::testing
