// WSJT-X datagrams decoded per second for the mix a busy FT8 band produces
// (per 15 s cycle: about twenty Decodes, a few Status updates, now and then a
// QSOLogged and a Heartbeat), against a baseline that only copies the same
// bytes into a receive buffer, as the socket does before decoding.
//
//   scripts/bench   (or build/h-wsjtx-rel/bench_decode)

#include "core/wsjtx/codec.h"
#include "support/wsjtx_sender.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <cstring>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(VANTREL_SOURCE_DIR "/tests/fixtures/wsjtx-real/") + QLatin1String(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// One 15-second cycle of traffic: 20 Decodes, 4 Status, 1 QSOLogged, 1 Heartbeat.
std::vector<QByteArray> cycle() {
    std::vector<QByteArray> out;
    const QByteArray real_decodes[] = {fixture("real-s2-015-decode-schema2.bin"),
                                       fixture("real-s2-019-decode-schema2.bin")};
    static const char* messages[] = {"CQ DL1ABC JN47", "W1AW K1ABC FN42", "K1ABC W1AW -08",
                                     "CQ POTA W1AW FN31", "JA1XYZ VK2ABC R-12", "CQ DX PY2AA GG66",
                                     "G4ABC EA8XYZ RR73", "CQ NA KD9QRS EN52"};
    for (int i = 0; i < 20; ++i) {
        if (i < 2) {
            out.push_back(real_decodes[i]);
            continue;
        }
        Decode d = sample_decode();
        d.snr = -24 + i;
        d.delta_frequency_hz = 200 + 117 * static_cast<quint32>(i);
        d.message = QString::fromLatin1(messages[i % 8]);
        out.push_back(encode_decode(d));
    }
    out.push_back(fixture("real-s1-002-status-schema2.bin"));
    out.push_back(fixture("real-s1-027-status-schema3.bin"));
    out.push_back(encode_status(sample_status()));
    out.push_back(encode_status(sample_status(), 3));
    out.push_back(fixture("real-s1-034-qsologged-schema3.bin"));
    out.push_back(fixture("real-s1-001-heartbeat-schema2.bin"));
    return out;
}

void BM_ParseDatagramMix(benchmark::State& state) {
    const std::vector<QByteArray> mix = cycle();
    for (auto _ : state) {
        for (const QByteArray& d : mix) {
            WsjtxMessage m = parse_datagram(d);
            benchmark::DoNotOptimize(m);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mix.size()));
}
BENCHMARK(BM_ParseDatagramMix);

void BM_CopyBytesBaseline(benchmark::State& state) {
    const std::vector<QByteArray> mix = cycle();
    std::vector<char> buf(65536);
    for (auto _ : state) {
        for (const QByteArray& d : mix) {
            std::memcpy(buf.data(), d.constData(), static_cast<size_t>(d.size()));
            benchmark::DoNotOptimize(buf.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mix.size()));
}
BENCHMARK(BM_CopyBytesBaseline);

// Each type on its own, to see where the time goes.
void BM_ParseOne(benchmark::State& state, QByteArray datagram) {
    for (auto _ : state) {
        WsjtxMessage m = parse_datagram(datagram);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ParseOne, Decode, fixture("real-s2-015-decode-schema2.bin"));
BENCHMARK_CAPTURE(BM_ParseOne, Status, fixture("real-s1-027-status-schema3.bin"));
BENCHMARK_CAPTURE(BM_ParseOne, QSOLogged, fixture("real-s1-034-qsologged-schema3.bin"));

}  // namespace

BENCHMARK_MAIN();
