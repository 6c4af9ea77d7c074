// Table throughput: the Band Activity re-sort after each decode (500 rows)
// and the logbook refill (100,000 rows), in rows per second, on a real
// SortableTable (view attached, offscreen).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <random>

#include "app/widgets/sortable_table.h"

using namespace vantrel;

namespace {

// band_row fills its cells by position, so a column added or moved here needs the same change
// there; LOGBOOK_COLUMNS and logbook_rows are tied in the same way.
const QStringList BAND_COLUMNS = {"time", "snr", "delta", "call", "country", "mode", "message"};
const QStringList LOGBOOK_COLUMNS = {"date", "time", "call", "country", "name",
                                     "band", "mode", "rst_s", "rst_r", "grid"};
// Shares its index with CODES. Entry 6 is empty in both and stands for a station without a known
// country.
const char* COUNTRIES[] = {"Germany", "United States", "Japan", "Italy", "Spain", "Brazil", "", "Austria"};
const char* CODES[] = {"DE", "US", "JA", "IT", "ES", "BR", "", "AT"};
const char* BANDS[] = {"160m", "80m", "40m", "30m", "20m", "17m", "15m", "10m", "6m"};
const char* MODES[] = {"FT8", "FT4", "JT65", "WSPR"};

// Joins a prefix, one digit and one to three letters, as in DL5AB. The upper bound 9 of p must
// follow the number of prefixes.
QString random_call(std::mt19937& rng) {
    static const char* prefixes[] = {"DL", "K", "W", "JA", "I", "EA", "PY", "OE", "VK", "G"};
    std::uniform_int_distribution<int> p(0, 9), d(0, 9), l(0, 25), n(1, 3);
    QString call = QString::fromLatin1(prefixes[p(rng)]) + QString::number(d(rng));
    for (int i = n(rng); i > 0; --i) call += QChar('A' + l(rng));
    return call;
}

// An empty name gives an empty cell, without the indent.
QString country_cell(int i) {
    return COUNTRIES[i][0] ? COUNTRY_INDENT + QString::fromLatin1(COUNTRIES[i]) : QString();
}

// seq counts as seconds from 12:00:00: 75 gives 120115. Zero padding keeps the text in time order
// until the hour wraps from 23 back to 12, after 43,200 rows.
TableRow band_row(std::mt19937& rng, int seq) {
    std::uniform_int_distribution<int> snr(-24, 20), df(200, 2900), c(0, 7), m(0, 1);
    // Drawn once, so that the country cell and the flag belong together.
    const int ci = c(rng);
    const QString call = random_call(rng);
    TableRow r;
    r.cells = {QString("%1%2%3").arg(12 + seq / 3600 % 12, 2, 10, QChar('0'))
                   .arg(seq / 60 % 60, 2, 10, QChar('0')).arg(seq % 60, 2, 10, QChar('0')),
               QString::number(snr(rng)), QString::number(df(rng)), call, country_cell(ci),
               QString::fromLatin1(MODES[m(rng)]), "CQ " + call + " JO31"};
    if (CODES[ci][0]) r.flag = QString::fromLatin1(CODES[ci]);
    return r;
}

std::vector<TableRow> logbook_rows(int n) {
    // The fixed seed gives every benchmark of the same size the same rows, so their figures differ
    // by the work done and not by the data.
    std::mt19937 rng(7);
    // Days stop at 28, which makes every date valid in any month. The bounds of c, b and m are the
    // last indexes of their arrays.
    std::uniform_int_distribution<int> year(2015, 2024), mon(1, 12), day(1, 28), hh(0, 23), mm(0, 59),
        c(0, 7), b(0, 8), m(0, 3), rst(-20, 10), g(0, 17);
    std::vector<TableRow> rows;
    rows.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const int ci = c(rng);
        TableRow r;
        // Dates and times are padded to a fixed width, so comparing them as text gives their order
        // in time. The names repeat after 977 rows, about 102 rows a name at 100,000.
        r.cells = {QString("%1-%2-%3").arg(year(rng)).arg(mon(rng), 2, 10, QChar('0')).arg(day(rng), 2, 10, QChar('0')),
                   QString("%1:%2:%3").arg(hh(rng), 2, 10, QChar('0')).arg(mm(rng), 2, 10, QChar('0')).arg(mm(rng), 2, 10, QChar('0')),
                   random_call(rng), country_cell(ci), "Operator " + QString::number(i % 977),
                   QString::fromLatin1(BANDS[b(rng)]), QString::fromLatin1(MODES[m(rng)]),
                   QString::number(rst(rng)), QString::number(rst(rng)),
                   QString("%1%2%3%4").arg(QChar('A' + g(rng))).arg(QChar('A' + g(rng))).arg(g(rng) % 10).arg(g(rng) % 10)};
        r.flag = QString::fromLatin1(CODES[ci]);
        r.key = i;
        rows.push_back(std::move(r));
    }
    return rows;
}

// One decode: insert at the top, drop the oldest beyond 500, re-sort by the
// table's order. Counts the rows sorted.
void BM_BandActivityDecodeResort(benchmark::State& state, SortState order) {
    // The table is filled to 500 rows and sorted before the clock starts, so each timed round
    // begins with a sorted table and one new row, as in steady running.
    SortableTable t(BAND_COLUMNS, {}, {}, order);
    SortableTableModel& m = *t.table_model();
    std::mt19937 rng(1);
    int seq = 0;
    for (; seq < 500; ++seq) m.insert_row(0, band_row(rng, seq));
    t.apply_sort();
    for (auto _ : state) {
        m.insert_row(0, band_row(rng, seq++));
        // Asked for anew in every round: sorting moves the rows, so the oldest need not be the
        // last one.
        m.remove_row(m.oldest_row());
        t.apply_sort();
    }
    state.SetItemsProcessed(state.iterations() * 500);
    // kIsRate divides the total by the measured time: 2,000 rounds in one second count as
    // 1,000,000 rows/s.
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations() * 500), benchmark::Counter::kIsRate);
}
// By time descending, the new row is the latest and already stands at its place, until the time
// text wraps. The orders by snr and call can send it anywhere.
BENCHMARK_CAPTURE(BM_BandActivityDecodeResort, utc_desc, SortState{"time", true})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BandActivityDecodeResort, snr_asc, SortState{"snr", false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BandActivityDecodeResort, call_asc, SortState{"call", false})->Unit(benchmark::kMicrosecond);

// Logbook fill: replace all rows in one reset, then sort by the table's order.
void BM_LogbookRefill(benchmark::State& state, SortState order, bool sort) {
    const int n = int(state.range(0));
    const std::vector<TableRow> source = logbook_rows(n);
    SortableTable t(LOGBOOK_COLUMNS, {}, {}, order);
    for (auto _ : state) {
        // replace_rows is handed the vector by move, so each round needs a fresh copy of source;
        // the copy is made off the clock.
        state.PauseTiming();
        std::vector<TableRow> rows = source;  // the caller builds its rows
        state.ResumeTiming();
        t.table_model()->replace_rows(std::move(rows));
        if (sort) t.apply_sort();
    }
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations() * n), benchmark::Counter::kIsRate);
}
// The same on the bare model (no view): the view's share of the cost.
void BM_LogbookRefillModelOnly(benchmark::State& state, SortState order) {
    const int n = int(state.range(0));
    const std::vector<TableRow> source = logbook_rows(n);
    QList<TableColumn> cols;
    for (const QString& id : LOGBOOK_COLUMNS) cols.append(TableColumn{id, id, 100});
    SortableTableModel m(cols);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TableRow> rows = source;
        state.ResumeTiming();
        m.replace_rows(std::move(rows));
        // Sorts the model directly, where BM_LogbookRefill goes through the table's apply_sort.
        m.sort_rows(order.col, order.desc);
    }
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations() * n), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_LogbookRefillModelOnly, fill_sort_date_desc, SortState{"date", true})->Arg(100000)->Unit(benchmark::kMillisecond);

// Same data and order as fill_sort_date_desc, but without the call to apply_sort; the difference
// between the two is the cost of that call.
BENCHMARK_CAPTURE(BM_LogbookRefill, fill_only, SortState{"date", true}, false)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LogbookRefill, fill_sort_date_desc, SortState{"date", true}, true)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LogbookRefill, fill_sort_call_asc, SortState{"call", false}, true)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LogbookRefill, fill_sort_rst_asc, SortState{"rst_s", false}, true)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. A platform
    // already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
