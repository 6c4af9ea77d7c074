// ADIF reader throughput against a memchr scan of the same text, and the
// memory the parsed 100,000-record logbook holds.
#include "core/adif/adif.h"
#include "logbook_gen.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

using namespace vantrel;

namespace {

constexpr int RECORDS = 100000;

// The text in UTF-8, as the QRZ client reads its pages.
struct Data {
    QByteArray utf8;
    std::string_view text;
    Data()
        : utf8(bench::generate_logbook_adif(RECORDS).toUtf8()),
          text(utf8.constData(), static_cast<std::size_t>(utf8.size())) {}
};

const Data& data() {
    static const Data d;
    return d;
}

// Visits every '<' of a buffer with memchr: the floor of any tag reader.
std::size_t memchr_scan(const char* p, std::size_t n, char what) {
    std::size_t hits = 0;
    const char* end = p + n;
    while (p < end) {
        const void* q = std::memchr(p, what, static_cast<std::size_t>(end - p));
        if (!q) break;
        ++hits;
        p = static_cast<const char*>(q) + 1;
    }
    return hits;
}

// All figures count the bytes of the ADIF text in UTF-8 (its size on the
// wire), so MB/s compare directly.
void BM_MemchrScanUtf8(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state) benchmark::DoNotOptimize(memchr_scan(d.utf8.constData(), d.utf8.size(), '<'));
    state.SetBytesProcessed(state.iterations() * d.utf8.size());
}
BENCHMARK(BM_MemchrScanUtf8)->Unit(benchmark::kMillisecond);

void BM_ParseAdif(benchmark::State& state) {
    const Data& d = data();
    std::size_t records = 0;
    for (auto _ : state) {
        RecordList r = parse_adif_utf8(d.text);
        records = r.size();
        benchmark::DoNotOptimize(r.data());
    }
    if (records != RECORDS) state.SkipWithError("wrong record count");
    state.SetBytesProcessed(state.iterations() * d.utf8.size());
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ParseAdif)->Unit(benchmark::kMillisecond);

// Both in one run, reported as MB/s and their ratio.
void BM_ParseVsMemchr(benchmark::State& state) {
    const Data& d = data();
    using clock = std::chrono::steady_clock;
    double parse_s = 0, scan_s = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        benchmark::DoNotOptimize(memchr_scan(d.utf8.constData(), d.utf8.size(), '<'));
        auto t1 = clock::now();
        RecordList r = parse_adif_utf8(d.text);
        auto t2 = clock::now();
        benchmark::DoNotOptimize(r.data());
        scan_s += std::chrono::duration<double>(t1 - t0).count();
        parse_s += std::chrono::duration<double>(t2 - t1).count();
    }
    const double mb = static_cast<double>(d.utf8.size()) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["text_MB"] = static_cast<double>(d.utf8.size()) / 1e6;
    state.counters["parse_MBps"] = mb / parse_s;
    state.counters["memchr_MBps"] = mb / scan_s;
    state.counters["parse_over_memchr_time"] = parse_s / scan_s;
}
BENCHMARK(BM_ParseVsMemchr)->Unit(benchmark::kMillisecond)->Iterations(5);

// A line "Name:   123 kB" of /proc/self/status, in bytes.
double proc_status_bytes(const char* name) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(name, 0) == 0) return std::stod(line.substr(std::strlen(name))) * 1024.0;
    return 0;
}

// Heap the parsed logbook keeps (malloc's own count, records and list), and
// the peak resident growth while parsing (VmHWM reset through clear_refs).
void BM_ParsedRecordsMemory(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state) {
        malloc_trim(0);
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const double rss_before = proc_status_bytes("VmRSS:");
        const std::size_t before = mallinfo2().uordblks;
        RecordList r = parse_adif_utf8(d.text);
        const std::size_t after = mallinfo2().uordblks;
        state.counters["peak_rss_growth_MB"] = (proc_status_bytes("VmHWM:") - rss_before) / 1e6;
        std::size_t fields = 0, own = 0;
        for (const RecordPtr& p : r) {
            fields += static_cast<std::size_t>(p->size());
            own += p->heap_bytes() + sizeof(LogbookRecord);
        }
        state.counters["records"] = static_cast<double>(r.size());
        state.counters["fields_per_record"] = static_cast<double>(fields) / static_cast<double>(r.size());
        state.counters["heap_MB"] = static_cast<double>(after - before) / 1e6;
        state.counters["record_bytes_est_MB"] = static_cast<double>(own) / 1e6;
        state.counters["bytes_per_record"] = static_cast<double>(after - before) / static_cast<double>(r.size());
    }
}
BENCHMARK(BM_ParsedRecordsMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
