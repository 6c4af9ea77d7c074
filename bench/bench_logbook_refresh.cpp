// Keeping a 100,000-QSO logbook current, as the sync worker does it (all of
// it off the GUI thread):
//
// - the hourly refresh of a logbook that did not change, on a thread of its
//   own as the sync worker runs it: one FETCH with MODSINCE (a new TLS
//   connection) against a stand-in (a process of its own) that waits
//   LATENCY_MS before every answer, and the cache's sync dates written
//   (nothing to merge, nothing handed to the GUI thread). Wall time and
//   this process's CPU time (every thread, the stand-in not counted);
// - the merge of 500 changed records (450 replaced, 50 new) into the
//   logbook in hand and into a 100,000-row cache (one transaction).
//
//   build/<rel>/bench_logbook_refresh
#include "core/store/logbook_refresh.h"
#include "core/qrz/qrz_api.h"
#include "core/store/storage.h"
#include "logbook_gen.h"
#include "standin_process.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

constexpr int RECORDS = 100000;
constexpr int CHANGED = 500;
constexpr int LATENCY_MS = 150;
const QString API_KEY = QStringLiteral("ABCD-1234-EFGH-5678");

using Standin = bench::StandinProcess;

QTemporaryDir* g_dir = nullptr;
Standin* g_standin = nullptr;
double g_refresh_wall = 0, g_refresh_cpu = 0, g_merge_wall = 0;

// CPU time of this process, every thread (s).
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool start_standin(Standin& s, const QString& adif_path) {
    // Every record last changed long ago: nothing is newer than the last sync.
    return bench::start_standin_process(s, QStringLiteral(VANTREL_BINARY_DIR "/qrz_standin"), adif_path,
                                        g_dir->filePath(QStringLiteral("ca.pem")), API_KEY, LATENCY_MS,
                                        {"--modified", "2024-01-01"});
}

// The logbook in hand and its cache, as after a whole fetch.
struct Book {
    LogbookBook book;
    QString db_path;
    Book() {
        book.records = bench::generate_logbook_records(RECORDS);
        book.logids = logbook_ids(book.records);
        db_path = g_dir->filePath(QStringLiteral("qsos.db"));
        Storage(db_path).replace_qrz_logbook(book.records);
    }
};

Book& book() {
    static Book b;
    return b;
}

Storage::MetaValues sync_meta() {
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    return {{QString::fromLatin1(META_LAST_SYNC), now}, {QString::fromLatin1(META_KEY_FINGERPRINT), key_fingerprint(API_KEY)}};
}

void BM_HourlyRefreshOfUnchangedLogbook(benchmark::State& state) {
    Book& b = book();
    const QDate since = QDateTime::currentDateTimeUtc().date().addDays(-2);
    for (auto _ : state) {
        const double cpu0 = process_cpu_seconds();
        const auto t0 = Clock::now();
        // As the sync worker: a thread of its own (its own network manager
        // and TLS connection), the fetch, no merge when nothing changed,
        // the sync dates written through a connection of its own.
        bool unchanged = false;
        std::thread worker([&] {
            const QrzClient client(API_KEY, g_standin->url(), QSslCertificate::fromPath(g_standin->ca_path));
            const std::optional<QrzLogbook> changes = client.fetch_modified_since(since);
            unchanged = changes && changes->records.empty();
            Storage(b.db_path).merge_qrz_logbook({}, sync_meta());
        });
        worker.join();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = process_cpu_seconds() - cpu0;
        if (!unchanged) state.SkipWithError("the stand-in answered changes");
        g_refresh_wall = wall;
        g_refresh_cpu = cpu;
        state.counters["wall_s"] = wall;
        state.counters["process_cpu_ms"] = cpu * 1000;
        state.counters["requests"] = 1;
    }
}

void BM_Merge500ChangedInto100k(benchmark::State& state) {
    Book& b = book();
    // 450 records changed (a confirmation), 50 new ones.
    RecordList changes;
    const RecordList fresh = bench::generate_logbook_records(50, 77);
    for (int i = 0; i < CHANGED - 50; ++i) {
        auto r = std::make_shared<LogbookRecord>(*b.book.records[std::size_t(i) * (RECORDS / CHANGED)]);
        r->set(u"app_qrzlog_status", QStringLiteral("C"));
        changes.push_back(r);
    }
    qint64 next_id = 900000000;
    for (const RecordPtr& f : fresh) {
        auto r = std::make_shared<LogbookRecord>(*f);
        r->set(u"app_qrzlog_logid", QString::number(next_id++));
        changes.push_back(r);
    }
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const LogbookBook merged = merge_logbook(b.book, changes);
        const double in_memory = std::chrono::duration<double>(Clock::now() - t0).count();
        Storage(b.db_path).merge_qrz_logbook(changes, sync_meta());
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        if (merged.records.size() != std::size_t(RECORDS + 50)) state.SkipWithError("wrong record count");
        g_merge_wall = wall;
        state.counters["in_memory_ms"] = in_memory * 1000;
        state.counters["with_cache_ms"] = wall * 1000;
    }
}

BENCHMARK(BM_HourlyRefreshOfUnchangedLogbook)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Merge500ChangedInto100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    const QString adif_path = dir.filePath(QStringLiteral("logbook.adi"));
    {
        QFile f(adif_path);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(bench::generate_logbook_adif(RECORDS).toUtf8());
    }
    Standin standin;
    if (!start_standin(standin, adif_path)) {
        std::fprintf(stderr, "the QRZ stand-in did not start\n");
        return 1;
    }
    g_standin = &standin;
    book();  // the logbook and its cache, before the clocks run
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nHourly refresh of an unchanged %d-QSO logbook, %d ms per answer: 1 request, %.3f s wall,"
                " %.1f ms CPU\n",
                RECORDS, LATENCY_MS, g_refresh_wall, g_refresh_cpu * 1000);
    std::printf("Merge of %d changed records into a %d-record logbook and cache: %.1f ms (sync worker)\n", CHANGED,
                RECORDS, g_merge_wall * 1000);
    standin.process.closeWriteChannel();
    if (!standin.process.waitForFinished(10000)) standin.process.kill();
    return 0;
}
