// The WSJT-X simulator as a program of its own, for the soak run and for
// trying the program by hand. Plays the evening towards --port, then keeps
// receiving replies until it is terminated (SIGTERM/SIGINT) or, with
// --cycles, until it has played them all. At the end it prints one line of
// JSON with what it sent and received.
//
//   wsjtx_simulator --port 2237 [--host 127.0.0.1] [--speed 10] [--cycles N]
//                   [--decodes 40] [--qso-every 3] [--repeat-qso 2]
//                   [--no-handshake] [--accept-udp-requests] [--seed S]
#include "support/wsjtx_simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

using vantrel::testing::SimulatorOptions;
using vantrel::testing::SimulatorStats;
using vantrel::testing::WsjtxSimulator;

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption port("port", "UDP port the program listens on.", "port", "2237");
    const QCommandLineOption host("host", "Host the program listens on.", "host", "127.0.0.1");
    const QCommandLineOption speed("speed", "Time compression (10: 15 s cycles last 1.5 s).", "x", "1");
    const QCommandLineOption cycles("cycles", "Cycles to play (0: until terminated).", "n", "0");
    const QCommandLineOption decodes("decodes", "New decodes per cycle.", "n", "40");
    const QCommandLineOption qso_every("qso-every", "A logged QSO every n cycles (0: none).", "n", "3");
    const QCommandLineOption repeat("repeat-qso", "The n-th QSO repeats the one before (0: none).", "n", "2");
    const QCommandLineOption no_handshake("no-handshake", "Start at once, without waiting for a heartbeat reply.");
    const QCommandLineOption accept_udp("accept-udp-requests",
                                        "Obey Halt Tx, as WSJT-X does with \"Accept UDP requests\" on.");
    const QCommandLineOption seed("seed", "Seed of the evening.", "s", "1");
    const QCommandLineOption id("id", "The instance's id (\"WSJT-X - IC7300\" for --rig-name IC7300).", "id",
                                "WSJT-X");
    const QCommandLineOption my_call("my-call", "The operator's call.", "call", "K1ABC");
    parser.addOptions(
        {port, host, speed, cycles, decodes, qso_every, repeat, no_handshake, accept_udp, seed, id, my_call});
    parser.process(app);

    SimulatorOptions opt;
    opt.port = static_cast<quint16>(parser.value(port).toUInt());
    opt.host = parser.value(host);
    opt.speed = parser.value(speed).toDouble();
    opt.cycles = parser.value(cycles).toInt();
    opt.decodes_per_cycle = parser.value(decodes).toInt();
    opt.qso_every_cycles = parser.value(qso_every).toInt();
    opt.repeat_qso = parser.value(repeat).toInt();
    opt.wait_for_listener = !parser.isSet(no_handshake);
    opt.accept_udp_requests = parser.isSet(accept_udp);
    opt.seed = parser.value(seed).toUInt();
    opt.id = parser.value(id);
    opt.my_call = parser.value(my_call);

    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);

    WsjtxSimulator sim(opt);
    sim.start();
    std::printf("LOCAL_PORT %u\n", unsigned(sim.local_endpoint().port));
    std::fflush(stdout);
    while (!g_stop) {
        if (opt.cycles > 0 && sim.wait_finished(100)) {
            // Give the last replies a moment to arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            break;
        }
        if (opt.cycles <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sim.stop();
    const SimulatorStats s = sim.stats();
    std::printf("{\"heartbeats_sent\": %d, \"statuses_sent\": %d, \"decodes_sent\": %d, \"qsos_sent\": %d, "
                "\"cycles_done\": %d, \"heartbeat_replies\": %d, \"halt_tx_received\": %d, "
                "\"other_received\": %d, \"foreign_received\": %d, \"undecodable_received\": %d, \"handshake_done\": %s}\n",
                s.heartbeats_sent, s.statuses_sent, s.decodes_sent, s.qsos_sent, s.cycles_done,
                s.heartbeat_replies, s.halt_tx_received, s.other_received, s.foreign_received, s.undecodable_received,
                s.handshake_done ? "true" : "false");
    std::fflush(stdout);
    return s.handshake_done ? 0 : 1;
}
