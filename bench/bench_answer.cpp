// How long a worker's answer takes to reach the object that started the job:
// from the moment the job returns on its worker thread to the moment the
// owner's handler runs on the GUI thread, through start_job's queued call,
// while the GUI thread waits in its event loop as the program's does. The
// same path carries an upload's answer to the upload queue, which colours
// the QSO's row in that handler.
//
//   scripts/bench   (or build/bench/bench_answer)

#include "core/support/worker.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <vector>

using namespace vantrel;

namespace {

using Clock = std::chrono::steady_clock;

void BM_WorkerAnswerToOwner(benchmark::State& state) {
    QObject owner;
    std::vector<double> latencies_us;
    for (auto _ : state) {
        QEventLoop loop;
        Clock::time_point answered;
        double latency_us = 0;
        start_job(&owner, "benchmark answer",
                  [&answered] {
                      answered = Clock::now();
                      return 1;
                  },
                  [&](QObject&, int) {
                      latency_us = std::chrono::duration<double, std::micro>(Clock::now() - answered).count();
                      loop.quit();
                  });
        loop.exec();
        state.SetIterationTime(latency_us / 1e6);
        latencies_us.push_back(latency_us);
    }
    std::sort(latencies_us.begin(), latencies_us.end());
    if (!latencies_us.empty()) {
        state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
        state.counters["p99_us"] = latencies_us[std::min(latencies_us.size() - 1, latencies_us.size() * 99 / 100)];
    }
}
BENCHMARK(BM_WorkerAnswerToOwner)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
