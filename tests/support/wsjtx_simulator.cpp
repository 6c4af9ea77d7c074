/*
 * Plays a compressed FT8 evening over one loopback UDP socket and tallies what comes back. One
 * worker thread runs _run(), which first trades heartbeats for a reply, then steps from event to
 * event on a simulated timeline and spends the time between events in _receive_until(), so sending
 * and receiving share that thread. Other threads set the atomics _stop and _quit, or read counters
 * and message lists under _m, and wait on _cv for them to change. The free functions derive
 * callsigns, grids and QSOs from a number alone, so a test can compute the expected values itself.
 */
#include "support/wsjtx_simulator.h"

#include "core/wsjtx/codec.h"
#include "support/wsjtx_sender.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <cmath>

namespace vantrel::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double CYCLE_S = 15.0;          // FT8 period
constexpr double HEARTBEAT_S = 15.0;      // WSJT-X's heartbeat interval
constexpr double STATUS_S = 1.0;
constexpr double DECODE_AT_S = 12.5;      // decodes come in near the end of a cycle
constexpr double QSO_AT_S = 14.5;         // "Log QSO" just before the next cycle
constexpr int HANDSHAKE_INTERVAL_MS = 250;
constexpr std::uint32_t QSO_STATION_BASE = 1'000'000;  // partners never clash with decoded stations

// Prefixes of many countries, so that the tables show many flags.
constexpr std::array<const char*, 40> PREFIXES = {
    "DL", "G",  "F",  "I",  "EA", "JA", "VK", "PY", "LU", "ZL", "VE", "K",  "W",   "N",
    "SP", "OK", "OH", "SM", "LA", "ON", "PA", "HB9", "OE", "YO", "UA", "UR", "LZ", "9A",
    "S5", "CT", "EI", "GM", "4X", "ZS", "VU", "BY", "HL", "TF", "OZ", "YB"};

// UTF-8 bytes, to be read with fromUtf8. A \x escape swallows every hex digit after it, so a name
// where a letter from a to f follows the escape needs its literal split there.
constexpr std::array<const char*, 6> NAMES = {"J\xc3\xbcrgen", "Jos\xc3\xa9", "Zo\xc3\xab", "Bob",
                                              "\xc3\x85sa", "Hiro"};
constexpr std::array<const char*, 3> COMMENTS = {"FT8  Sent: -12  Rcvd: -08", "", "tnx fer QSO & 73 \"gl\""};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A small generator of our own, so that every run plays the same evening.
struct Lcg {
    // Must be carried from call to call: the same seed gives the same numbers only while the draws
    // keep their order, so an extra next() shifts all values after it.
    std::uint32_t state;
    std::uint32_t next(std::uint32_t mod) {
        state = state * 1664525u + 1013904223u;
        // The low bits of a generator modulo 2^32 repeat after short periods, so they are dropped
        // before the remainder is taken. mod must not be 0.
        return (state >> 8) % mod;
    }
};

// "-07", "+03": a signal report as WSJT-X writes it.
QString report(int snr) {
    // The sign is written apart from the padded magnitude, so -7 gives "-07" and 0 gives "+00".
    return QString(QChar(snr < 0 ? u'-' : u'+')) + QStringLiteral("%1").arg(std::abs(snr), 2, 10, QChar(u'0'));
}

}  // namespace

// Splits n into prefix, digit and letters, in mixed radix. Example: 1,000,001 has remainder 1 by
// 40, so "G"; 25000 is left, giving digit 0 and 2500, whose letters are E, S and D: "G0ESD".
QString simulated_callsign(std::uint32_t n) {
    const std::uint32_t p = n % PREFIXES.size();
    std::uint32_t rest = n / PREFIXES.size();
    const std::uint32_t digit = rest % 10;
    rest /= 10;
    QString suffix;
    suffix += QChar(u'A' + rest % 26);
    suffix += QChar(u'A' + (rest / 26) % 26);
    // The third letter appears from rest 676 on and starts at B, so it keeps these calls apart
    // from the two-letter ones. Calls repeat only from n = 7,300,800.
    if (rest >= 26 * 26) suffix += QChar(u'A' + (rest / 676) % 26);
    return QString::fromLatin1(PREFIXES[p]) + QString::number(digit) + suffix;
}

QString simulated_grid(std::uint32_t n) {
    // Multiplicative hashing scatters neighbouring numbers over the map; the product wraps at 32
    // bits by design. Letters stay within A to R and digits within 0 to 9, as a four-character
    // locator requires. Different stations may share a grid.
    const std::uint32_t h = n * 2654435761u;
    return QStringLiteral("%1%2%3%4")
        .arg(QChar(u'A' + (h >> 3) % 18))
        .arg(QChar(u'A' + (h >> 9) % 18))
        .arg((h >> 15) % 10)
        .arg((h >> 19) % 10);
}

QsoLogged simulated_qso(int n, const QDateTime& off, int duration_s, quint64 dial_hz, const QString& my_call,
                        const QString& my_grid) {
    const auto i = static_cast<std::uint32_t>(n);
    QsoLogged q;
    QDateTime end = off.toUTC();
    // The end gets a fixed 262 ms while the start below gets none. Example: off 18:30:14.500 with
    // 75 s gives an end of 18:30:14.262 and a start of 18:28:59.000.
    end.setTime(QTime(end.time().hour(), end.time().minute(), end.time().second(), 262));
    q.datetime_off = end;
    q.dx_call = simulated_callsign(QSO_STATION_BASE + i);
    q.dx_grid = simulated_grid(QSO_STATION_BASE + i);
    // The offset runs from 900 to 2343 Hz and repeats after 40 QSOs; QSO 1 on 14,074,000 is logged
    // at 14,074,937.
    q.tx_frequency_hz = dial_hz + 900 + 37 * (i % 40);
    q.mode = QStringLiteral("FT8");
    q.report_sent = report(-20 + static_cast<int>(i % 25));
    q.report_received = report(-18 + static_cast<int>((i * 7) % 23));
    q.tx_power = QStringLiteral("100");
    q.comments = QString::fromUtf8(COMMENTS[i % COMMENTS.size()]);
    // Every fourth QSO, from the third on, has no name at all, which is a different case from an
    // empty text.
    q.name = i % 4 == 3 ? OptText{} : OptText{QString::fromUtf8(NAMES[i % NAMES.size()])};
    QDateTime start = end.addSecs(-duration_s);
    start.setTime(QTime(start.time().hour(), start.time().minute(), start.time().second()));
    q.datetime_on = start;
    q.operator_call = my_call;
    q.my_call = my_call;
    q.my_grid = my_grid;
    q.exchange_sent = QString("");
    q.exchange_received = QString("");
    q.adif_propagation_mode = std::nullopt;
    return q;
}

// _target is resolved from _opt, not from the moved-from parameter; this relies on _opt being
// declared before it in the class.
WsjtxSimulator::WsjtxSimulator(SimulatorOptions options)
    : _opt(std::move(options)), _sock(UdpSocket::open()), _target(resolve_ipv4(_opt.host, _opt.port)) {
    // Port 0 lets the system pick a free port, and binding here makes local_endpoint() usable
    // before start().
    _sock.bind(UdpEndpoint{0x7F000001, 0});
    // wall_at() in _run() divides by speed, so zero and negative values fall back to real time.
    if (_opt.speed <= 0) _opt.speed = 1.0;
}

// The thread uses the members through this, so it has to be joined before they are destroyed.
WsjtxSimulator::~WsjtxSimulator() {
    stop();
    if (_thread.joinable()) _thread.join();
}

// A second call does nothing. Nothing resets _stop either, so a simulator plays one evening only.
void WsjtxSimulator::start() {
    if (_thread.joinable()) return;
    _thread = std::thread([this] { _run(); });
}

// Only asks the thread to end and does not wait for it; a blocked receive notices within about 100
// ms.
void WsjtxSimulator::stop() {
    _stop = true;
    _cv.notify_all();
}

// The Close is sent by the worker thread, not here. If stop() came first no Close goes out, and
// this returns false after the full 5 s.
bool WsjtxSimulator::quit() {
    _quit = true;
    _cv.notify_all();
    return wait_for([](const SimulatorStats& s) { return s.close_sent; }, 5000);
}

// Also true once stop() or quit() has cut the evening short; cycles_done tells how many cycles
// were played in full.
bool WsjtxSimulator::wait_finished(int timeout_ms) {
    return wait_for([](const SimulatorStats& s) { return s.finished; }, timeout_ms);
}

SimulatorStats WsjtxSimulator::stats() const {
    std::lock_guard lock(_m);
    return _stats;
}

std::vector<QsoLogged> WsjtxSimulator::qsos_sent() const {
    std::lock_guard lock(_m);
    return _qsos;
}

std::vector<WsjtxMessage> WsjtxSimulator::received() const {
    std::lock_guard lock(_m);
    return _received;
}

UdpEndpoint WsjtxSimulator::local_endpoint() const { return _sock.local_endpoint(); }

// Takes no lock, so callers may hold _m. A failed send is not reported, and callers count the
// datagram as sent all the same.
void WsjtxSimulator::_send(const QByteArray& datagram) {
    try {
        _sock.send_to(datagram, _target);
    } catch (const SocketError&) {
        // Nobody listens yet (ICMP port unreachable comes back as an error
        // on the next call): WSJT-X carries on, and so do we.
    }
}

// Runs on the worker thread and holds _m throughout, so _receive_until() must not be called with
// _m locked.
void WsjtxSimulator::_handle_datagram(const QByteArray& datagram) {
    std::lock_guard lock(_m);
    try {
        WsjtxMessage msg = parse_datagram(datagram);
        bool keep = true;
        // Heartbeats are exempt from the id check, so a reply under any id completes the
        // handshake.
        if (msg.type != MessageType::heartbeat && msg.id != _opt.id) {
            // A request for another instance: WSJT-X passes it over.
            ++_stats.foreign_received;
            keep = false;
        } else if (msg.type == MessageType::heartbeat) {
            ++_stats.heartbeat_replies;
            // Tested before the flag is set, so the reply that ends the handshake is not counted
            // as an evening reply.
            if (_stats.handshake_done) ++_stats.evening_heartbeat_replies;
            _stats.handshake_done = true;
        } else if (msg.type == MessageType::halt_tx) {
            ++_stats.halt_tx_received;
            // WSJT-X's "Stop Tx" (auto-tx-only false): Tx disabled, the
            // transmission ends, the Tx message stays; a Status tells so.
            if (_opt.accept_udp_requests && !_stats.tx_halted && !_quit) {
                // Set once and not cleared; later Halt Tx requests are only counted and kept.
                _stats.tx_halted = true;
                // Before the first Status there is nothing in _last_status to resend; the next
                // regular one will carry the halted state.
                if (_stats.statuses_sent > 0) {
                    _last_status.tx_enabled = false;
                    _last_status.transmitting = false;
                    _send(encode_status(_last_status, 2, _opt.id));
                    ++_stats.statuses_sent;
                }
            }
        } else if (const HighlightCallsign* h = msg.highlight()) {
            ++_stats.highlights_received;
            const QString call = h->call.value_or(QString());
            // A valid background colour sets the highlight and an invalid one clears it. The set
            // makes repeated requests for one call count once in highlighted_now.
            if (h->background.valid()) _highlighted.insert(call);
            else _highlighted.remove(call);
            _stats.highlighted_now = int(_highlighted.size());
            keep = false;  // requests WSJT-X shows, not kept
        } else {
            ++_stats.other_received;
        }
        if (keep) _received.push_back(std::move(msg));
    } catch (const std::exception&) {
        // A malformed datagram must not end the thread, so it is only counted.
        ++_stats.undecodable_received;
    }
    _cv.notify_all();
}

// Reads until the deadline on the steady clock. A deadline already past returns at once without
// reading, so the caller can go straight on to the event that is due.
void WsjtxSimulator::_receive_until(std::int64_t deadline_ns, bool until_quit) {
    // Large enough for the biggest UDP payload, so no datagram is cut off.
    QByteArray buf(65536, '\0');
    for (;;) {
        const std::int64_t left_ms = (deadline_ns - now_ns()) / 1'000'000;
        if (_stop || (until_quit && _quit) || left_ms <= 0) return;
        // Between 1 and 100 ms: the cap bounds how long stop() and quit() go unnoticed.
        _sock.set_receive_timeout(static_cast<int>(std::min<std::int64_t>(left_ms, 100)));
        UdpEndpoint from;
        std::optional<qsizetype> n;
        try {
            n = _sock.receive_from(buf.data(), buf.size(), from);
        } catch (const SocketError&) {
            continue;  // a refused earlier send reported here; nothing to read
        }
        if (n) _handle_datagram(QByteArray(buf.constData(), *n));
    }
}

void WsjtxSimulator::_run() {
    // Locks _m itself, so it must be called without the lock held.
    auto heartbeat = [this] {
        _send(encode_heartbeat(sample_heartbeat(), 2, _opt.id));
        std::lock_guard lock(_m);
        ++_stats.heartbeats_sent;
        if (_stats.handshake_done) ++_stats.evening_heartbeats;
    };

    if (_opt.wait_for_listener) {
        // When this time runs out the evening is played anyway, with handshake_done still false
        // unless a reply arrives later.
        const std::int64_t give_up = now_ns() + std::int64_t(_opt.handshake_timeout_ms) * 1'000'000;
        for (;;) {
            if (_stop || _quit || now_ns() >= give_up) break;
            heartbeat();
            _receive_until(now_ns() + HANDSHAKE_INTERVAL_MS * 1'000'000LL);
            std::lock_guard lock(_m);
            if (_stats.handshake_done) break;
        }
    } else {
        std::lock_guard lock(_m);
        _stats.handshake_done = true;
    }

    // Simulated time t (seconds since the evening began) runs `speed` times
    // faster than the wall clock; so does the UTC clock WSJT-X reports.
    const std::int64_t t0 = now_ns();
    const QDateTime utc0 = QDateTime::currentDateTimeUtc();
    // At speed 10 the decodes at t = 12.5 are due 1.25 s after t0. Deadlines are computed from t0,
    // not from the previous event, so delays do not add up.
    auto wall_at = [&](double t) { return t0 + static_cast<std::int64_t>(t / _opt.speed * 1e9); };
    auto utc_at = [&](double t) { return utc0.addMSecs(static_cast<qint64>(t * 1000.0)); };

    Lcg rng{_opt.seed ? _opt.seed : 1};
    std::uint32_t station = 0;
    int qso_no = 0;
    double next_heartbeat = 0, next_status = 0;
    const double end_t = _opt.cycles > 0 ? CYCLE_S * _opt.cycles : INFINITY;

    // The band changes every 8 cycles: cycles 0 to 7 on 14.074 MHz, 8 to 15 on 7.074 MHz.
    auto dial_of_cycle = [](int c) -> quint64 { return (c / 8) % 2 == 0 ? 14'074'000 : 7'074'000; };
    auto partner_of = [&](int n) { return simulated_callsign(QSO_STATION_BASE + static_cast<std::uint32_t>(n)); };

    for (int c = 0; !_stop && !_quit && CYCLE_S * c < end_t; ++c) {
        const double cycle_t = CYCLE_S * c;
        const quint64 dial = dial_of_cycle(c);
        const bool tx_cycle = c % 2 == 0;
        // The station that simulated_qso() will use for the next number, so the Status names the
        // partner who is then logged, except when that QSO is a repeat.
        const QString partner = partner_of(qso_no + 1);
        bool decoded = false, logged = false;
        const bool log_this_cycle = _opt.qso_every_cycles > 0 && (c + 1) % _opt.qso_every_cycles == 0;

        for (;;) {
            if (_stop || _quit) break;
            // Picks the earliest event still due. Cycle 0 goes 0, 1, ... 12, 12.5 (decodes), 13,
            // 14, 14.5 (QSO, if any), 15. These times are exact in binary, so the comparisons
            // below need no tolerance.
            double next = cycle_t + CYCLE_S;
            next = std::min(next, next_heartbeat);
            next = std::min(next, next_status);
            if (!decoded) next = std::min(next, cycle_t + DECODE_AT_S);
            if (log_this_cycle && !logged) next = std::min(next, cycle_t + QSO_AT_S);
            _receive_until(wall_at(next));
            if (_stop || _quit) break;
            // Events due exactly on the boundary are left to the next cycle's first pass, so that
            // the Status at t = 15 already shows the new cycle's dial and partner.
            if (next >= cycle_t + CYCLE_S) break;

            if (next_heartbeat <= next) {
                heartbeat();
                next_heartbeat += HEARTBEAT_S;
            }
            if (next_status <= next) {
                const double s = next_status - cycle_t;
                Status st = sample_status();
                st.dial_frequency_hz = dial;
                st.dx_call = partner;
                st.dx_grid = simulated_grid(QSO_STATION_BASE + static_cast<std::uint32_t>(qso_no + 1));
                st.my_call = _opt.my_call;
                st.my_grid = _opt.my_grid;
                st.report = report(-15 + static_cast<int>(rng.next(20)));
                // Odd cycles receive and even ones transmit; decoding shows from 11.5 s on, one
                // second before the burst.
                st.decoding = !tx_cycle && s >= DECODE_AT_S - 1.0;
                st.tx_message = QStringLiteral("%1 %2 %3").arg(partner, _opt.my_call, _opt.my_grid);
                // The halted flag, the datagram and _last_status are handled under one lock, so
                // they agree with each other and with the counters readers see.
                std::lock_guard lock(_m);
                st.tx_enabled = !_stats.tx_halted;
                st.transmitting = !_stats.tx_halted && tx_cycle && s < 13.0;
                _send(encode_status(st, 2, _opt.id));
                _last_status = st;
                ++_stats.statuses_sent;
                next_status += STATUS_S;
            }
            if (!decoded && cycle_t + DECODE_AT_S <= next) {
                decoded = true;
                const QTime when = utc_at(cycle_t).time();
                // Rounds the cycle's start down to a 15 s slot, 18:30:07 becoming 18:30:00, since
                // the evening may begin at any second.
                const QTime slot(when.hour(), when.minute(), when.second() - when.second() % 15);
                for (int k = 0; k < _opt.decodes_per_cycle && !_stop; ++k) {
                    const QString call = simulated_callsign(station);
                    const QString grid = simulated_grid(station);
                    const QString other = simulated_callsign(station + 7919);
                    const int snr = -24 + static_cast<int>(rng.next(35));
                    QString text;
                    switch (station % 5) {
                    case 0: text = QStringLiteral("CQ %1 %2").arg(call, grid); break;
                    case 1: text = QStringLiteral("%1 %2 %3").arg(other, call, grid); break;
                    case 2: text = QStringLiteral("%1 %2 %3").arg(other, call, report(snr)); break;
                    case 3: text = QStringLiteral("%1 %2 RR73").arg(other, call); break;
                    default: text = QStringLiteral("CQ DX %1 %2").arg(call, grid); break;
                    }
                    // Only ever counts up, so each decode comes from the next station and the five
                    // message forms take turns.
                    ++station;
                    Decode d;
                    d.is_new = true;
                    d.decode_time = slot;
                    d.snr = snr;
                    // Yields -0.5 to 1.9 s in steps of a tenth.
                    d.delta_time_s = (static_cast<int>(rng.next(25)) - 5) / 10.0;
                    d.delta_frequency_hz = 200 + rng.next(2800);
                    d.mode = QStringLiteral("~");
                    d.message = text;
                    d.low_confidence = false;
                    d.off_air = false;
                    _send(encode_decode(d, 2, _opt.id));
                    std::lock_guard lock(_m);
                    ++_stats.decodes_sent;
                }
            }
            if (log_this_cycle && !logged && cycle_t + QSO_AT_S <= next) {
                logged = true;
                ++qso_no;
                QsoLogged q;
                {
                    std::lock_guard lock(_m);
                    // With nothing logged yet there is nothing to repeat, so a repeat_qso of 1
                    // gives a fresh QSO. A repeat uses up its number, and that number's partner is
                    // not logged.
                    if (qso_no == _opt.repeat_qso && !_qsos.empty()) q = _qsos.back();
                }
                // A default QsoLogged has no valid end time, which marks that no earlier QSO was
                // copied.
                if (!q.datetime_off.isValid()) {
                    q = simulated_qso(qso_no, utc_at(cycle_t + QSO_AT_S), 75, dial, _opt.my_call, _opt.my_grid);
                }
                _send(encode_qso_logged(q, 2, _opt.id));
                std::lock_guard lock(_m);
                _qsos.push_back(q);
                ++_stats.qsos_sent;
            }
        }
        std::lock_guard lock(_m);
        // A cycle cut short by stop() or quit() is not counted.
        if (!_stop && !_quit) ++_stats.cycles_done;
        _cv.notify_all();
    }
    {
        std::lock_guard lock(_m);
        // Reached also when quit() came during the handshake, as the cycle loop is then skipped.
        if (_quit && !_stop) {
            // WSJT-X's last word as it quits.
            _send(encode_header(MessageType::close, 2, _opt.id));
            _stats.close_sent = true;
        }
        _stats.finished = true;
    }
    _cv.notify_all();
    // Replies still under way are counted until stop().
    while (!_stop) _receive_until(now_ns() + 200'000'000LL, false);
}

}  // namespace vantrel::testing
