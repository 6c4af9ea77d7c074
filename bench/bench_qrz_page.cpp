// Reading a FETCH page whose tail is a crafted run of "&x" pairs (no "="):
// the time per byte stays flat as the tail grows (linear), and close to a
// normal page of the same size.
#include "core/qrz/qrz_api.h"
#include "logbook_gen.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <vector>

using namespace vantrel;

namespace {

// A normal page of 100 records.
const QByteArray& head() {
    static const QByteArray page = bench::generate_fetch_answer(100);
    return page;
}

// The page with a tail of "&x" pairs of about `tail_bytes` bytes.
QByteArray hostile_page(qint64 tail_bytes) {
    QByteArray body = head();
    body.reserve(body.size() + tail_bytes);
    for (qint64 i = 0; i < tail_bytes / 2; ++i) body.append("&x", 2);
    return body;
}

// A normal page of about the same size: as many records as fit.
QByteArray normal_page(qint64 bytes) {
    const qint64 per_record = head().size() / 100;
    return bench::generate_fetch_answer(static_cast<int>(std::max<qint64>(1, bytes / per_record)));
}

double read_seconds(const QByteArray& body, benchmark::State* state) {
    QByteArray adif;
    QrzResponse pairs;
    const auto start = std::chrono::steady_clock::now();
    const RecordList records = QrzClient::read_fetch_page(body, pairs, adif);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state && records.empty()) state->SkipWithError("page without records");
    benchmark::DoNotOptimize(records.size());
    return seconds;
}

// A page with a hostile tail of state.range(0) bytes.
void BM_HostileTailPage(benchmark::State& state) {
    const QByteArray body = hostile_page(state.range(0));
    for (auto _ : state) {
        QByteArray adif;
        QrzResponse pairs;
        const RecordList records = QrzClient::read_fetch_page(body, pairs, adif);
        if (records.size() != 100u) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(pairs.size());
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["page_MB"] = body.size() / (1024.0 * 1024.0);
}
BENCHMARK(BM_HostileTailPage)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

// Baseline: a normal page of the same size.
void BM_NormalPage(benchmark::State& state) {
    const QByteArray body = normal_page(head().size() + state.range(0));
    for (auto _ : state) {
        QByteArray adif;
        QrzResponse pairs;
        benchmark::DoNotOptimize(QrzClient::read_fetch_page(body, pairs, adif).size());
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["page_MB"] = body.size() / (1024.0 * 1024.0);
}
BENCHMARK(BM_NormalPage)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

// The growth in one figure: the time of the 4 MB tail over the time of the
// 256 KB tail, against the 16x that a linear reading takes (growth_over_linear
// near 1; a quadratic one would be near 16). Median of five of each.
void BM_HostileTailGrowth(benchmark::State& state) {
    const QByteArray small = hostile_page(256 << 10);
    const QByteArray large = hostile_page(4 << 20);
    auto median_of_five = [&](const QByteArray& body) {
        std::vector<double> t;
        for (int i = 0; i < 5; ++i) t.push_back(read_seconds(body, &state));
        std::sort(t.begin(), t.end());
        return t[2];
    };
    for (auto _ : state) {
        const double s = median_of_five(small);
        const double l = median_of_five(large);
        const double bytes_ratio = double(large.size() - head().size()) / double(small.size() - head().size());
        state.counters["small_ms"] = s * 1e3;
        state.counters["large_ms"] = l * 1e3;
        state.counters["growth_over_linear"] = (l / s) / bytes_ratio;
    }
}
BENCHMARK(BM_HostileTailGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
