// Replacing the logbook cache with 100,000 records against raw SQLite
// inserts of the same rows (one transaction, one prepared statement, values
// extracted beforehand) into the same kind of file.
#include "core/store/storage.h"
#include "logbook_gen.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <array>
#include <chrono>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

constexpr int RECORDS = 100000;
// The order here is the order of the parameters ?1 to ?10 in raw_inserts, so it must match that
// statement's column list. The ninth key, app_qrzlog_logid, lands in the column logid.
constexpr std::array<const char16_t*, 10> KEYS = {u"call",     u"qso_date", u"time_on",
                                                  u"band",     u"mode",     u"rst_sent",
                                                  u"rst_rcvd", u"gridsquare",
                                                  u"app_qrzlog_logid", u"name"};

struct Data {
    // Declared before rows, so it is already filled when the constructor body walks it.
    RecordList records = bench::generate_logbook_records(RECORDS);
    std::vector<std::array<std::string, 10>> rows;
    Data() {
        rows.reserve(records.size());
        for (const RecordPtr& r : records) {
            std::array<std::string, 10> row;
            for (std::size_t k = 0; k < KEYS.size(); ++k) row[k] = r->get(KEYS[k]).toStdString();
            rows.push_back(std::move(row));
        }
    }
};

// Built on the first call and shared by both benchmarks. They call it ahead of their loops, which
// keeps generation and the UTF-8 conversion out of the timings.
const Data& data() {
    static const Data d;
    return d;
}

// A step of an INSERT reports SQLITE_DONE and not SQLITE_OK, so the success codes of step pass
// too.
void must(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The floor: the same rows, already as UTF-8, through one statement.
void raw_inserts(sqlite3* db, const Data& d) {
    // One transaction around all rows spares a commit per row; IMMEDIATE takes the write lock here
    // instead of at the first insert.
    must(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    must(sqlite3_prepare_v2(db,
                            "INSERT INTO qrz_logbook (call, qso_date, time_on, band, mode, rst_sent,"
                            " rst_rcvd, gridsquare, logid, name) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                            -1, &st, nullptr),
         db);
    for (const auto& row : d.rows) {
        // Parameters count from 1, hence k + 1. SQLITE_STATIC makes SQLite use the strings in
        // place, so the row must stay unchanged until its step is done.
        for (int k = 0; k < 10; ++k)
            sqlite3_bind_text(st, k + 1, row[static_cast<std::size_t>(k)].data(),
                              static_cast<int>(row[static_cast<std::size_t>(k)].size()), SQLITE_STATIC);
        must(sqlite3_step(st), db);
        // A stepped statement must be reset before it takes new values. Old bindings survive the
        // reset, but the next row overwrites all ten.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

void clear_cache(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "DELETE FROM qrz_logbook", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void BM_ReplaceVsRawInserts(benchmark::State& state) {
    const Data& d = data();
    QTemporaryDir dir;
    const QString store_path = dir.filePath("store.db");
    const QString raw_path = dir.filePath("raw.db");
    Storage store(store_path);
    { Storage make_schema(raw_path); }
    // raw_inserts creates no table, so the temporary Storage above must have opened the file
    // first; its scope ends before this connection opens.
    sqlite3* raw = nullptr;
    sqlite3_open(raw_path.toUtf8().constData(), &raw);

    using clock = std::chrono::steady_clock;
    double raw_s = 0, replace_s = 0;
    for (auto _ : state) {
        // Both tables are emptied off the clock, so each round inserts into an empty table and
        // neither side pays for deleting old rows.
        state.PauseTiming();
        clear_cache(store_path);
        must(sqlite3_exec(raw, "DELETE FROM qrz_logbook", nullptr, nullptr, nullptr), raw);
        state.ResumeTiming();
        auto t0 = clock::now();
        raw_inserts(raw, d);
        auto t1 = clock::now();
        store.replace_qrz_logbook(d.records);
        auto t2 = clock::now();
        raw_s += std::chrono::duration<double>(t1 - t0).count();
        replace_s += std::chrono::duration<double>(t2 - t1).count();
    }
    sqlite3_close(raw);
    // The two times are means per round: 2.0 s over 5 rounds gives 400 ms. The ratio needs no n,
    // as both sums cover the same rounds.
    const double n = static_cast<double>(state.iterations());
    state.counters["raw_ms"] = raw_s / n * 1e3;
    state.counters["replace_ms"] = replace_s / n * 1e3;
    state.counters["replace_over_raw"] = replace_s / raw_s;
    state.counters["rows"] = static_cast<double>(store.count_qrz_logbook());
}
BENCHMARK(BM_ReplaceVsRawInserts)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GetQrzLogbook(benchmark::State& state) {
    const Data& d = data();
    QTemporaryDir dir;
    Storage store(dir.filePath("store.db"));
    store.replace_qrz_logbook(d.records);
    for (auto _ : state) {
        RecordList r = store.get_qrz_logbook();
        // The list is also destroyed inside the loop, so freeing it counts towards the time.
        benchmark::DoNotOptimize(r.data());
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_GetQrzLogbook)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
