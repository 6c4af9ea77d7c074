// DXCC and worked-before marks: reading the installed cty.csv, call
// look-ups per second (against a plain hash-map find of the same calls),
// building the marks index of a 100,000-QSO logbook and its memory, and
// the marks of one period of 50 decodes.
#include "core/adif/adif.h"
#include "core/dxcc/decode_text.h"
#include "core/dxcc/dxcc.h"
#include "core/dxcc/worked_marks.h"
#include "logbook_gen.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QFile>

#include <chrono>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

using namespace vantrel;

namespace {

// ADIF text as the program reads it (UTF-8).
RecordList adif_records(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return parse_adif_utf8(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

constexpr int RECORDS = 100000;

QString cty_path() { return QString::fromLatin1(SYSTEM_CTY_FILE); }

const DxccTablePtr& table() {
    static const DxccTablePtr t = [] {
        std::optional<DxccTable> read = DxccTable::read_file(cty_path());
        return std::make_shared<const DxccTable>(read ? std::move(*read) : DxccTable());
    }();
    return t;
}

// Heap in use by malloc: small blocks plus mmap'd large ones.
std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Calls as they appear in a band: plain calls of many entities, portable
// and mobile forms, prefix/call pairs, hashed and maritime calls.
std::vector<std::string> sample_calls(std::size_t n) {
    static const char* const prefixes[] = {"DL", "K",  "W",  "N",  "G",  "F",   "I",   "EA", "JA", "VK", "VE",
                                           "PY", "LU", "UA", "SP", "OK", "HA",  "YO",  "ON", "PA", "OH", "SM",
                                           "LA", "ZL", "9A", "S5", "EI", "GM",  "GW",  "CT", "HB", "OE", "UR",
                                           "LY", "YL", "ES", "4X", "ZS", "KH6", "KL7", "VU", "BY", "HL", "DU"};
    static const char* const suffixes[] = {"", "", "", "", "", "", "/P", "/M", "/QRP", "/MM", "/9"};
    std::mt19937 rng(7);
    std::vector<std::string> calls;
    calls.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::string c = prefixes[rng() % std::size(prefixes)];
        c += static_cast<char>('0' + rng() % 10);
        for (unsigned k = 0, len = 1 + rng() % 3; k < len; ++k) c += static_cast<char>('A' + rng() % 26);
        const unsigned form = rng() % 20;
        if (form == 0)
            c = "VP2E/" + c;
        else if (form == 1)
            c = "<" + c + ">";
        else
            c += suffixes[rng() % std::size(suffixes)];
        calls.push_back(c);
    }
    return calls;
}

void BM_CtyLoad(benchmark::State& state) {
    int entities = 0, skipped = 0;
    for (auto _ : state) {
        std::optional<DxccTable> t = DxccTable::read_file(cty_path());
        if (!t) {
            state.SkipWithError("cty.csv missing: install hamradio-files");
            return;
        }
        entities = t->entity_count();
        skipped = t->skipped_lines();
        benchmark::DoNotOptimize(t);
    }
    state.counters["entities"] = entities;
    state.counters["skipped_lines"] = skipped;
    // Heap the table keeps (measured once, outside the timing).
    malloc_trim(0);
    const std::size_t before = heap_in_use();
    {
        std::optional<DxccTable> t = DxccTable::read_file(cty_path());
        state.counters["table_heap_MB"] = static_cast<double>(heap_in_use() - before) / 1e6;
    }
    state.SetLabel("target < 50 ms");
}
BENCHMARK(BM_CtyLoad)->Unit(benchmark::kMillisecond);

// The floor of any reading: the file's bytes into memory.
void BM_CtyReadBytesBaseline(benchmark::State& state) {
    for (auto _ : state) {
        QFile f(cty_path());
        if (!f.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cty.csv missing");
            return;
        }
        QByteArray b = f.readAll();
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_CtyReadBytesBaseline)->Unit(benchmark::kMillisecond);

void BM_CallLookup(benchmark::State& state) {
    const DxccTable& t = *table();
    const std::vector<std::string> calls = sample_calls(4096);
    std::vector<QString> qcalls;
    for (const std::string& c : calls) qcalls.push_back(QString::fromStdString(c));
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        found += t.entity_number(QStringView(qcalls[i])) != 0;
        i = (i + 1) & 4095;
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations());
    state.counters["resolved_share"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.SetLabel("target > 2 M/s");
}
BENCHMARK(BM_CallLookup);

// The whole entity (name, zones, prefix) rather than its number.
void BM_CallLookupEntity(benchmark::State& state) {
    const DxccTable& t = *table();
    const std::vector<std::string> calls = sample_calls(4096);
    std::vector<QString> qcalls;
    for (const std::string& c : calls) qcalls.push_back(QString::fromStdString(c));
    std::size_t i = 0;
    for (auto _ : state) {
        std::optional<DxccEntity> e = t.lookup(QStringView(qcalls[i]));
        benchmark::DoNotOptimize(e);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("target > 2 M/s");
}
BENCHMARK(BM_CallLookupEntity);

// Baseline: one std::unordered_map find of the whole call (what a table of
// every call ever heard would cost).
void BM_CallHashFindBaseline(benchmark::State& state) {
    const std::vector<std::string> calls = sample_calls(4096);
    std::unordered_map<std::string, int> map;
    for (std::size_t k = 0; k < calls.size(); k += 2) map.emplace(calls[k], static_cast<int>(k));
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        found += map.find(calls[i]) != map.end();
        i = (i + 1) & 4095;
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallHashFindBaseline);

const RecordList& logbook() {
    static const RecordList records = [] {
        (void)table();  // read before, so that no measurement includes it
        return adif_records(bench::generate_logbook_adif(RECORDS));
    }();
    return records;
}

// The index of the cached QRZ logbook (records carry their dxcc number).
void BM_MarksIndexBuild(benchmark::State& state) {
    const RecordList& records = logbook();
    std::size_t qsos = 0, heap = 0, own = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const std::size_t before = heap_in_use();
        state.ResumeTiming();
        WorkedIndex index = WorkedIndex::build(records, {}, table());
        heap = heap_in_use() - before;
        own = index.heap_bytes();
        qsos = index.qso_count();
        benchmark::DoNotOptimize(index);
    }
    state.counters["qsos"] = static_cast<double>(qsos);
    state.counters["heap_MB"] = static_cast<double>(heap) / 1e6;
    state.counters["index_bytes_MB"] = static_cast<double>(own) / 1e6;
    state.SetLabel("target < 150 ms, < 15 MB");
}
BENCHMARK(BM_MarksIndexBuild)->Unit(benchmark::kMillisecond);

// The worst case: 100,000 QSOs without a dxcc number, each looked up in the
// country table (the program's own logged rows).
void BM_MarksIndexBuildLookingUpEntities(benchmark::State& state) {
    const RecordList& records = logbook();
    std::vector<LoggedQso> rows;
    rows.reserve(records.size());
    for (const RecordPtr& r : records)
        rows.push_back({r->get(u"call"), r->get(u"band"), r->get(u"mode"), QString(), r->get(u"gridsquare"), 0, false});
    std::size_t heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const std::size_t before = heap_in_use();
        state.ResumeTiming();
        WorkedIndex index = WorkedIndex::build({}, rows, table());
        heap = heap_in_use() - before;
        benchmark::DoNotOptimize(index);
    }
    state.counters["qsos"] = static_cast<double>(rows.size());
    state.counters["heap_MB"] = static_cast<double>(heap) / 1e6;
    state.SetLabel("target < 150 ms, < 15 MB");
}
BENCHMARK(BM_MarksIndexBuildLookingUpEntities)->Unit(benchmark::kMillisecond);

// One 15-second period: 50 decodes, each read for its station and marked.
void BM_Marks50Decodes(benchmark::State& state) {
    const RecordList& records = logbook();
    WorkedIndex index = WorkedIndex::build(records, {}, table());
    index.set_own_call(u"K1ABC");
    // Half the stations from the logbook, half new; every message form.
    std::vector<QString> messages;
    std::mt19937 rng(11);
    const std::vector<std::string> fresh = sample_calls(64);
    static const char* const grids[] = {"JO62", "FN42", "IO91", "PM95", "QF56", "KP20", "GG66", "RR73"};
    for (int i = 0; messages.size() < 50; ++i) {
        const QString known = records[rng() % records.size()]->get(u"call");
        const QString other = QString::fromStdString(fresh[rng() % fresh.size()]);
        const QString call = i % 2 ? known : other;
        const QString grid = QString::fromLatin1(grids[rng() % std::size(grids)]);
        switch (i % 6) {
        case 0: messages.push_back("CQ " + call + " " + grid); break;
        case 1: messages.push_back("CQ DX " + call + " " + grid); break;
        case 2: messages.push_back("W9XYZ " + call + " -12"); break;
        case 3: messages.push_back("K1ABC " + call + " R-07"); break;
        case 4: messages.push_back("W9XYZ " + call + " RR73"); break;
        default: messages.push_back("<W9XYZ> " + call + " " + grid); break;
        }
    }
    std::size_t marked = 0;
    for (auto _ : state) {
        for (const QString& m : messages) {
            const HeardStation h = heard_station(m, u"K1ABC");
            const Marks marks = index.marks(h.call, h.grid, u"20m", u"FT8");
            marked += !marks.empty();
        }
    }
    benchmark::DoNotOptimize(marked);
    state.counters["decodes"] = 50;
    state.counters["marked_share"] =
        static_cast<double>(marked) / (50.0 * static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * 50);
    state.SetLabel("target < 1 ms for 50");
}
BENCHMARK(BM_Marks50Decodes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
