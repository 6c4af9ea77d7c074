// Fetching a 100,000-record QRZ logbook (200 FETCH pages of 500) over HTTPS
// from the local stand-in, which runs as a process of its own, against
// fetching the same 200 pages with curl in the same run (one curl process,
// one kept-alive connection, bodies to /dev/null). Prints the ratio of the
// client's time to curl's and the client's peak memory.
//
//   build/<rel>/bench_qrz_fetch
#include "core/adif.h"
#include "core/qrz/qrz_api.h"
#include "logbook_gen.h"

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
const QString API_KEY = QStringLiteral("ABCD-1234-EFGH-5678");

struct Standin {
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    QString ca_path;
    QStringList page_options;  // OPTION of each of the 200 pages
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/api").arg(port)); }
};

Standin* g_standin = nullptr;
std::vector<double> g_client_seconds, g_records_seconds, g_curl_seconds;
double g_client_peak_mb = 0, g_client_growth_mb = 0, g_records_peak_mb = 0, g_records_growth_mb = 0;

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

bool start_standin(Standin& s) {
    // The shared benchmark logbook: ~35 fields a record, ids with gaps.
    const QString adif = bench::generate_logbook_adif(RECORDS);
    const QString adif_path = s.dir.filePath(QStringLiteral("logbook.adi"));
    {
        QFile f(adif_path);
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
    for (int page = 0; page < RECORDS / PAGE; ++page) {
        s.page_options << QStringLiteral("MAX:%1,AFTERLOGID:%2").arg(PAGE).arg(after);
        after = ids[static_cast<std::size_t>((page + 1) * PAGE - 1)] + 1;
    }

    s.ca_path = s.dir.filePath(QStringLiteral("ca.pem"));
    s.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    s.process.start(QStringLiteral(VANTREL_BINARY_DIR "/qrz_standin"),
                    {"--adif-file", adif_path, "--ca-out", s.ca_path, "--key", API_KEY, "--exit-on-stdin-eof"});
    if (!s.process.waitForStarted(10000)) return false;
    QByteArray out;
    while (!out.contains('\n')) {
        if (!s.process.waitForReadyRead(120000)) return false;
        out += s.process.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("PORT ")) return false;
    s.port = static_cast<quint16>(line.mid(5).toUInt());
    return s.port != 0;
}

QrzClient make_client() {
    return QrzClient(API_KEY, g_standin->url(), QSslCertificate::fromPath(g_standin->ca_path));
}

void BM_ClientFetchLogbook(benchmark::State& state) {
    const QrzClient client = make_client();
    for (auto _ : state) {
        const double base = reset_peak();
        const auto t0 = Clock::now();
        QrzResponse r = client.fetch_logbook();
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        g_client_seconds.push_back(secs);
        g_client_peak_mb = std::max(g_client_peak_mb, peak_mb());
        g_client_growth_mb = std::max(g_client_growth_mb, peak_mb() - base);
        if (r.value("COUNT") != QString::number(RECORDS) || r.value("ADIF").size() < RECORDS * 100) {
            state.SkipWithError("fetch answered too little");
        }
        state.counters["adif_MB"] = r.value("ADIF").size() * 2.0 / (1024 * 1024);
    }
    state.counters["peak_rss_MB"] = g_client_peak_mb;
    state.counters["peak_growth_MB"] = g_client_growth_mb;
    state.SetItemsProcessed(state.iterations() * RECORDS);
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

void BM_CurlFetchSamePages(benchmark::State& state) {
    // One curl process for all pages on one connection, like the client.
    const QString config_path = g_standin->dir.filePath(QStringLiteral("curl.cfg"));
    {
        QFile f(config_path);
        if (!f.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the curl config");
            return;
        }
        for (int i = 0; i < g_standin->page_options.size(); ++i) {
            if (i > 0) f.write("next\n");
            const QByteArray option = QUrl::toPercentEncoding(g_standin->page_options[i]);
            f.write("url = \"" + g_standin->url().toString().toUtf8() + "\"\n");
            f.write("data = \"KEY=" + API_KEY.toUtf8() + "&ACTION=FETCH&OPTION=" + option + "\"\n");
            f.write("user-agent = \"Vantrel/0.1\"\n");
            f.write("cacert = \"" + g_standin->ca_path.toUtf8() + "\"\n");
            f.write("output = \"/dev/null\"\n");
            f.write("write-out = \"%{http_code} %{size_download}\\n\"\n");
        }
    }
    for (auto _ : state) {
        QProcess curl;
        const auto t0 = Clock::now();
        curl.start(QStringLiteral("curl"), {"-s", "-S", "-K", config_path});
        if (!curl.waitForFinished(600000) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed (is the curl package installed?)");
            return;
        }
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        g_curl_seconds.push_back(secs);
        qint64 bytes = 0;
        int pages = 0;
        for (const QByteArray& line : curl.readAllStandardOutput().split('\n')) {
            if (line.startsWith("200 ")) {
                ++pages;
                bytes += line.mid(4).toLongLong();
            }
        }
        if (pages != g_standin->page_options.size()) state.SkipWithError("curl did not get every page");
        state.counters["body_MB"] = bytes / (1024.0 * 1024.0);
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}

// Where the time goes: the same 200 posts through Qt Network alone (bodies
// read, not decoded), and the decoding and parsing of the 200 bodies alone.
std::vector<QByteArray> g_bodies;

void BM_QtTransportOnly(benchmark::State& state) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(g_standin->ca_path));
    for (auto _ : state) {
        QNetworkAccessManager manager;
        qint64 bytes = 0;
        g_bodies.clear();
        for (const QString& option : g_standin->page_options) {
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

void BM_DecodeAndParseOnly(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t records = 0;
        for (const QByteArray& body : g_bodies) {
            const QrzResponse r = QrzClient::_parse_response(QrzClient::_decode_body(body));
            records += parse_adif(r.value("ADIF")).size();
        }
        if (records != static_cast<std::size_t>(RECORDS)) state.SkipWithError("wrong record count");
    }
}

void BM_DecodeOnly(benchmark::State& state) {
    for (auto _ : state) {
        qsizetype chars = 0;
        for (const QByteArray& body : g_bodies) {
            chars += QrzClient::_parse_response(QrzClient::_decode_body(body)).value("ADIF").size();
        }
        benchmark::DoNotOptimize(chars);
    }
}

BENCHMARK(BM_QtTransportOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeAndParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlFetchSamePages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClientFetchLogbook)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClientFetchRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Standin standin;
    if (!start_standin(standin)) {
        std::fprintf(stderr, "the QRZ stand-in did not start\n");
        return 1;
    }
    g_standin = &standin;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double curl = median(g_curl_seconds);
    if (curl > 0 && !g_client_seconds.empty()) {
        std::printf("\nQRZ fetch of %d records in %d pages (median of runs):\n", RECORDS, RECORDS / PAGE);
        std::printf("  curl, same pages:           %8.3f s\n", curl);
        std::printf("  fetch_logbook:              %8.3f s  ratio %.2fx curl (target <= 2x)     peak RSS %.0f MB (+%.0f MB)\n",
                    median(g_client_seconds), median(g_client_seconds) / curl, g_client_peak_mb, g_client_growth_mb);
        if (!g_records_seconds.empty()) {
            std::printf("  fetch_logbook_records:      %8.3f s  ratio %.2fx curl (target <= 2x)     peak RSS %.0f MB (+%.0f MB)\n",
                        median(g_records_seconds), median(g_records_seconds) / curl, g_records_peak_mb,
                        g_records_growth_mb);
        }
    }
    standin.process.closeWriteChannel();  // the stand-in ends when its stdin closes
    if (!standin.process.waitForFinished(10000)) standin.process.kill();
    return 0;
}
