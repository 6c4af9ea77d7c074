// Fetching a 100,000-record QRZ logbook (200 FETCH pages of 500) over HTTPS
// from the local stand-in, which runs as a process of its own:
//
// - on loopback, against fetching the same 200 pages with curl in the same
//   run (one curl process, one kept-alive connection, bodies to /dev/null):
//   where the client's own CPU time shows;
// - from a second stand-in that waits LATENCY_MS before every answer, as
//   the real QRZ does (its server and the network): the real shape of a
//   fetch. Its figure is the fetch's wall time over the sum of the pages'
//   latencies (200 x 150 ms = 30 s); 1.00 would be no time of our own
//   between the pages. curl, fetching the same pages one after another from
//   that stand-in, is its baseline.
//
//   build/<rel>/bench_qrz_fetch
//   build/<rel>/bench_qrz_fetch --benchmark_filter=Latency   # only the latency figures
#include "core/adif/adif.h"
#include "core/qrz/qrz_api.h"
#include "logbook_gen.h"
#include "standin_process.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

constexpr int RECORDS = 100000;
constexpr int PAGE = FETCH_PAGE_SIZE;
constexpr int PAGES = RECORDS / PAGE;
constexpr int LATENCY_MS = 150;  // per answer, of the second stand-in
const QString API_KEY = QStringLiteral("ABCD-1234-EFGH-5678");

using Standin = bench::StandinProcess;

// What both stand-ins serve, and the pages the client will ask for.
struct Logbook {
    QTemporaryDir dir;
    QString adif_path;
    QStringList page_options;  // OPTION of each of the 200 pages
};

Logbook* g_logbook = nullptr;
Standin* g_standin = nullptr;          // answers at once
Standin* g_latency_standin = nullptr;  // answers after LATENCY_MS
std::vector<double> g_records_seconds, g_curl_seconds;
std::vector<double> g_latency_client_seconds, g_latency_curl_seconds;
double g_records_peak_mb = 0, g_records_growth_mb = 0;

long status_kb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Starts a fresh high-water mark; answers the resident size now (MB).
double reset_peak() {
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
    return status_kb("VmRSS:") / 1024.0;
}
double peak_mb() { return status_kb("VmHWM:") / 1024.0; }

bool write_logbook(Logbook& s) {
    // The shared benchmark logbook: ~35 fields a record, ids with gaps.
    const QString adif = bench::generate_logbook_adif(RECORDS);
    s.adif_path = s.dir.filePath(QStringLiteral("logbook.adi"));
    {
        QFile f(s.adif_path);
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write(adif.toUtf8());
    }
    // The AFTERLOGID of every page, as the client will ask for them.
    std::vector<qint64> ids;
    static const QRegularExpression id_re(QStringLiteral("<app_qrzlog_logid:\\d+>(\\d+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    for (auto it = id_re.globalMatch(adif); it.hasNext();) ids.push_back(it.next().captured(1).toLongLong());
    std::sort(ids.begin(), ids.end());
    qint64 after = 0;
    for (int page = 0; page < PAGES; ++page) {
        s.page_options << QStringLiteral("MAX:%1,AFTERLOGID:%2").arg(PAGE).arg(after);
        after = ids[static_cast<std::size_t>((page + 1) * PAGE - 1)] + 1;
    }
    return true;
}

bool start_standin(Standin& s, const Logbook& logbook, int latency_ms) {
    return bench::start_standin_process(s, QStringLiteral(VANTREL_BINARY_DIR "/qrz_standin"), logbook.adif_path,
                                        logbook.dir.filePath(QStringLiteral("ca-%1.pem").arg(latency_ms)),
                                        API_KEY, latency_ms);
}

void stop_standin(Standin& s) {
    s.process.closeWriteChannel();  // the stand-in ends when its stdin closes
    if (!s.process.waitForFinished(10000)) s.process.kill();
}

QrzClient make_client(const Standin& s = *g_standin) {
    return QrzClient(API_KEY, s.url(), QSslCertificate::fromPath(s.ca_path));
}

void BM_ClientFetchRecords(benchmark::State& state) {
    const QrzClient client = make_client();
    for (auto _ : state) {
        const double base = reset_peak();
        const auto t0 = Clock::now();
        QrzLogbook book = client.fetch_logbook_records();
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        g_records_seconds.push_back(secs);
        g_records_peak_mb = std::max(g_records_peak_mb, peak_mb());
        g_records_growth_mb = std::max(g_records_growth_mb, peak_mb() - base);
        if (book.records.size() != static_cast<std::size_t>(RECORDS)) state.SkipWithError("wrong record count");
    }
    state.counters["peak_rss_MB"] = g_records_peak_mb;
    state.counters["peak_growth_MB"] = g_records_growth_mb;
    state.SetItemsProcessed(state.iterations() * RECORDS);
}

// The client against the stand-in that waits LATENCY_MS before each answer:
// wall time over the sum of the pages' latencies.
void BM_ClientFetchRecordsLatency(benchmark::State& state) {
    const QrzClient client = make_client(*g_latency_standin);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        QrzLogbook book = client.fetch_logbook_records();
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        g_latency_client_seconds.push_back(secs);
        if (book.records.size() != static_cast<std::size_t>(RECORDS)) state.SkipWithError("wrong record count");
        state.counters["latency_sum_s"] = PAGES * LATENCY_MS / 1000.0;
        state.counters["ratio_to_latency_sum"] = secs / (PAGES * LATENCY_MS / 1000.0);
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}

// Writes curl's config for the 200 pages from s; answers its path.
QString curl_config(const Standin& s, const QString& name) {
    const QString config_path = g_logbook->dir.filePath(name);
    QFile f(config_path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    for (int i = 0; i < g_logbook->page_options.size(); ++i) {
        if (i > 0) f.write("next\n");
        const QByteArray option = QUrl::toPercentEncoding(g_logbook->page_options[i]);
        f.write("url = \"" + s.url().toString().toUtf8() + "\"\n");
        f.write("data = \"KEY=" + API_KEY.toUtf8() + "&ACTION=FETCH&OPTION=" + option + "\"\n");
        f.write("user-agent = \"Vantrel/0.1\"\n");
        f.write("cacert = \"" + s.ca_path.toUtf8() + "\"\n");
        f.write("output = \"/dev/null\"\n");
        f.write("write-out = \"%{http_code} %{size_download}\\n\"\n");
    }
    return config_path;
}

// One curl process for all pages on one connection, like the client;
// answers its wall time (0 when it failed).
double run_curl(benchmark::State& state, const QString& config_path) {
    QProcess curl;
    const auto t0 = Clock::now();
    curl.start(QStringLiteral("curl"), {"-s", "-S", "-K", config_path});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
        state.SkipWithError("curl failed (is the curl package installed?)");
        return 0;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    qint64 bytes = 0;
    int pages = 0;
    for (const QByteArray& line : curl.readAllStandardOutput().split('\n')) {
        if (line.startsWith("200 ")) {
            ++pages;
            bytes += line.mid(4).toLongLong();
        }
    }
    if (pages != g_logbook->page_options.size()) state.SkipWithError("curl did not get every page");
    state.counters["body_MB"] = bytes / (1024.0 * 1024.0);
    return secs;
}

void BM_CurlFetchSamePagesLatency(benchmark::State& state) {
    const QString config_path = curl_config(*g_latency_standin, QStringLiteral("curl-latency.cfg"));
    for (auto _ : state) {
        const double secs = run_curl(state, config_path);
        if (secs <= 0) return;
        g_latency_curl_seconds.push_back(secs);
        state.counters["ratio_to_latency_sum"] = secs / (PAGES * LATENCY_MS / 1000.0);
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}

void BM_CurlFetchSamePages(benchmark::State& state) {
    const QString config_path = curl_config(*g_standin, QStringLiteral("curl.cfg"));
    for (auto _ : state) {
        const double secs = run_curl(state, config_path);
        if (secs <= 0) return;
        g_curl_seconds.push_back(secs);
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}

// Where the time goes: the same 200 posts through Qt Network alone, one
// after the other (bodies read, not parsed), and the reading of the 200
// bodies alone, as the fetch reads them (pairs, the ADIF field unescaped in
// UTF-8, records made in one arena).
std::vector<QByteArray> g_bodies;

void BM_QtTransportOnly(benchmark::State& state) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(g_standin->ca_path));
    for (auto _ : state) {
        QNetworkAccessManager manager;
        qint64 bytes = 0;
        g_bodies.clear();
        for (const QString& option : g_logbook->page_options) {
            QNetworkRequest request(g_standin->url());
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
            request.setSslConfiguration(ssl);
            std::unique_ptr<QNetworkReply> reply(manager.post(
                request, "KEY=" + API_KEY.toUtf8() + "&ACTION=FETCH&OPTION=" + QUrl::toPercentEncoding(option)));
            QEventLoop loop;
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            if (!reply->isFinished()) loop.exec();
            g_bodies.push_back(reply->readAll());
            bytes += g_bodies.back().size();
        }
        state.counters["body_MB"] = bytes / (1024.0 * 1024.0);
    }
}

void BM_ReadPagesOnly(benchmark::State& state) {
    for (auto _ : state) {
        const auto arena = std::make_shared<RecordArena>();
        QByteArray adif;
        std::size_t records = 0;
        for (const QByteArray& body : g_bodies) {
            QrzResponse pairs;
            records += QrzClient::read_fetch_page(body, pairs, adif, arena).size();
        }
        if (records != static_cast<std::size_t>(RECORDS)) state.SkipWithError("wrong record count");
    }
}

BENCHMARK(BM_QtTransportOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadPagesOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlFetchSamePages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClientFetchRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// 30 s and more each: one curl run as the floor, two of the client.
BENCHMARK(BM_CurlFetchSamePagesLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ClientFetchRecordsLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Logbook logbook;
    Standin standin, latency_standin;
    if (!write_logbook(logbook) || !start_standin(standin, logbook, 0) ||
        !start_standin(latency_standin, logbook, LATENCY_MS)) {
        std::fprintf(stderr, "the QRZ stand-in did not start\n");
        return 1;
    }
    g_logbook = &logbook;
    g_standin = &standin;
    g_latency_standin = &latency_standin;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double curl = median(g_curl_seconds);
    if (curl > 0 && !g_records_seconds.empty()) {
        std::printf("\nQRZ fetch of %d records in %d pages on loopback (median of runs; no target: a real fetch\n"
                    "is bound by the network and QRZ's server, see the latency figures):\n",
                    RECORDS, PAGES);
        std::printf("  curl, same pages:           %8.3f s\n", curl);
        std::printf("  fetch_logbook_records:      %8.3f s  ratio %.2fx curl     peak RSS %.0f MB (+%.0f MB)\n",
                    median(g_records_seconds), median(g_records_seconds) / curl, g_records_peak_mb,
                    g_records_growth_mb);
    }
    const double sum = PAGES * LATENCY_MS / 1000.0;
    if (!g_latency_client_seconds.empty()) {
        std::printf("\nQRZ fetch of %d records in %d pages, %d ms per answer (sum of latencies %.1f s):\n", RECORDS,
                    PAGES, LATENCY_MS, sum);
        if (!g_latency_curl_seconds.empty()) {
            std::printf("  curl, same pages:           %8.3f s  ratio %.3f to the sum\n", median(g_latency_curl_seconds),
                        median(g_latency_curl_seconds) / sum);
        }
        std::printf("  fetch_logbook_records:      %8.3f s  ratio %.3f to the sum (target <= 1.05)\n",
                    median(g_latency_client_seconds), median(g_latency_client_seconds) / sum);
    }
    stop_standin(standin);
    stop_standin(latency_standin);
    return 0;
}
