// The GUI-thread work of the QRZ Logbook tab on a 100,000-record logbook,
// with the real window and application (offscreen) and a real SQLite store
// in a temporary home folder:
//   - FetchResult: one fetch result handled in one piece (cache write,
//     lists, limit 100, fill, summary, verification); baseline: the cache
//     write alone, so the ratio shows what the view adds.
//   - SearchKeystroke: one change of the search text with display limit 0;
//     "all" alternates between two queries that nearly every record matches
//     (about 100,000 rows refilled and sorted), "few" a query that matches a
//     handful; "cold" the first keystroke after the lists were replaced
//     with the records of a fetch (whose search texts the fetch worker made),
//     "cold from cache" the same with the records of the logbook cache.
//   - ApplyLimit: apply_logbook_limit (limit 100) over all records.
// Run: build/<release dir>/bench_logbook_view
#include "app/settings/live_values.h"
#include "app/logbook/logbook_sync.h"
#include "app/logbook/logbook_view.h"
#include "app/shell/main_window.h"
#include "app/shell/vantrel_app.h"
#include "core/settings/config.h"
#include "core/store/storage.h"
#include "logbook_gen.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace vantrel {
namespace {

constexpr int RECORDS = 100000;

struct World {
    QTemporaryDir home;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<VantrelApp> app;
    RecordList records;

    World() {
        qputenv("HOME", home.path().toUtf8());
        QDir().mkpath(CONFIG_DIR());
        SettingsDocument cfg = DEFAULTS();
        cfg["qrz_api_key"] = "";
        save_config(cfg);
        window = std::make_unique<MainWindow>();
        AppOptions options;
        options.autostart = false;
        app = std::make_unique<VantrelApp>(window.get(), options);
        window->resize(1050, 650);
        records = bench::generate_logbook_records(RECORDS);
        // As the fetch worker hands them over: with their search texts.
        for (const RecordPtr& r : records) r->search_text();
    }
    LogbookView& view() { return app->logbook_view(); }
};

World& world() {
    static World* w = new World();  // lives until exit, like the program's window
    return *w;
}

void BM_FetchResult(benchmark::State& state) {
    World& w = world();
    w.app->live().logbook_display_limit.set_value("100");
    w.app->live().logbook_search.set_value("");
    for (auto _ : state) {
        FetchAnswer ev;
        ev.ok = true;
        ev.records = w.records;  // the same record objects, as a worker hands them over
        ev.count = QString::number(RECORDS);
        w.app->logbook_sync().on_qrz_fetch_result(ev);
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
    state.counters["shown_rows"] = w.window->qrz_logbook_view->table_model()->row_count();
}
BENCHMARK(BM_FetchResult)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FetchResult_Baseline_CacheWriteOnly(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) w.app->store().replace_qrz_logbook(w.records);
    state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_FetchResult_Baseline_CacheWriteOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

void prepare_all_shown(World& w) {
    w.app->live().logbook_search.set_value("");
    w.app->live().logbook_display_limit.set_value("0");
    w.view().set_logbook_records(w.records, true);
}

void BM_SearchKeystroke(benchmark::State& state, QStringList queries) {
    World& w = world();
    prepare_all_shown(w);
    w.app->live().logbook_search.set_value(queries.last());  // search texts worked out once
    qsizetype i = 0;
    for (auto _ : state) w.app->live().logbook_search.set_value(queries[i++ % queries.size()]);
    state.counters["shown_rows"] = w.window->qrz_logbook_view->table_model()->row_count();
    state.counters["records"] = double(w.view().shown_records().size());
    w.app->live().logbook_search.set_value("");
}
BENCHMARK_CAPTURE(BM_SearchKeystroke, all, QStringList{"2", "20"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchKeystroke, few, QStringList{"1000000700", "100000070"})->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke_Cold(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        prepare_all_shown(w);
        state.ResumeTiming();
        w.app->live().logbook_search.set_value("1000000700");
    }
    state.counters["shown_rows"] = w.window->qrz_logbook_view->table_model()->row_count();
    w.app->live().logbook_search.set_value("");
}
BENCHMARK(BM_SearchKeystroke_Cold)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same after a start-up with the logbook cache: those records get their
// search texts at the first keystroke, on the GUI thread.
void BM_SearchKeystroke_Cold_FromCache(benchmark::State& state) {
    World& w = world();
    w.app->store().replace_qrz_logbook(w.records);
    for (auto _ : state) {
        state.PauseTiming();
        w.app->live().logbook_search.set_value("");
        w.app->live().logbook_display_limit.set_value("0");
        w.view().set_logbook_records(w.app->store().get_qrz_logbook(), false);
        state.ResumeTiming();
        w.app->live().logbook_search.set_value("1000000700");
    }
    state.counters["shown_rows"] = w.window->qrz_logbook_view->table_model()->row_count();
    w.app->live().logbook_search.set_value("");
}
BENCHMARK(BM_SearchKeystroke_Cold_FromCache)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ApplyLimit(benchmark::State& state) {
    World& w = world();
    w.app->live().logbook_display_limit.set_value("100");
    for (auto _ : state) {
        RecordList out = w.view().apply_logbook_limit(w.records);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_ApplyLimit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::_Exit(0);  // the window and store stay for the life of the run
}
