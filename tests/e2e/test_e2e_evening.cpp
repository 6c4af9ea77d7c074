// An operator's evening, compressed, with the real `vantrel` binary and
// everything it talks to on loopback: a WSJT-X simulator (heartbeats, a
// Status every second, 40 new decodes per 15 s cycle, a logged QSO every
// few cycles, one of them logged twice: the second copy is a repeat and is
// not sent), the QRZ stand-in over HTTPS with
// its own test CA holding a 20,000-record logbook, and a local SNTP
// responder for the start-up clock check. The program runs with a
// temporary HOME, the stub time commands first on PATH, and is checked
// only from outside: its database, what the services received, its
// settings file and its exit status.
//
// Speed and length can be changed for a local run:
//   VANTREL_E2E_SPEED (default 10: a 15 s cycle lasts 1.5 s)
//   VANTREL_E2E_CYCLES (default 16)
#include "core/adif/adif.h"
#include "core/adif/bands_countries.h"
#include "support/e2e_process.h"
#include "support/qrz_standin.h"
#include "support/sntp_responder.h"
#include "support/wsjtx_simulator.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

using namespace vantrel;
using vantrel::test::ProcessGuard;
using vantrel::test::QrzStandin;
using vantrel::test::free_udp_port;
using vantrel::test::spawn_vantrel;
using vantrel::test::wait_exit;
using vantrel::test::wait_until;
using vantrel::test::SntpResponder;
using vantrel::testing::SimulatorOptions;
using vantrel::testing::WsjtxSimulator;

constexpr int LOGBOOK_RECORDS = 20000;
// The QSO logged twice: its second copy is recognised here, never sent.
const QString REPEAT_REASON_START = QStringLiteral("already logged at ");

int env_int(const char* name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Read access to the program's database. `snapshot` opens it without taking
// any lock (immutable), so that polling while the program runs can never
// make one of its writes fail as busy; such a read may see a write half
// done and then simply fails or answers stale values, and is repeated.
class Db {
public:
    Db(const QString& path, bool snapshot) {
        const QString uri = QStringLiteral("file:%1%2").arg(path, snapshot ? "?immutable=1" : "");
        if (sqlite3_open_v2(uri.toUtf8().constData(), &_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
            SQLITE_OK) {
            sqlite3_close(_db);
            _db = nullptr;
        }
    }
    ~Db() { sqlite3_close(_db); }
    bool ok() const { return _db != nullptr; }

    // Every row of the query as text columns (null as std::nullopt); an
    // empty optional when the query failed.
    std::optional<std::vector<std::vector<OptText>>> rows(const char* sql) const {
        if (!_db) return std::nullopt;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(_db, sql, -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
        std::vector<std::vector<OptText>> out;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<OptText> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                row.push_back(t ? OptText(QString::fromUtf8(t)) : std::nullopt);
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return std::nullopt;
        return out;
    }

private:
    sqlite3* _db = nullptr;
};

struct StoredQso {
    qint64 id = 0;
    QString qso_date, time_on, dx_call, dx_grid, band, mode, rst_sent, rst_received, my_call, adif, qrz_status;
    OptText qrz_logid, qrz_reason;
};

std::optional<std::vector<StoredQso>> stored_qsos(const Db& db) {
    auto rows = db.rows(
        "SELECT id, qso_date, time_on, dx_call, dx_grid, band, mode, rst_sent, rst_received, my_call, adif,"
        " qrz_status, qrz_logid, qrz_reason FROM qsos ORDER BY id");
    if (!rows) return std::nullopt;
    std::vector<StoredQso> out;
    for (const auto& r : *rows) {
        StoredQso q;
        q.id = r[0].value_or("0").toLongLong();
        QString* texts[] = {&q.qso_date, &q.time_on, &q.dx_call, &q.dx_grid, &q.band, &q.mode,
                            &q.rst_sent, &q.rst_received, &q.my_call, &q.adif, &q.qrz_status};
        for (int i = 0; i < 11; ++i) *texts[i] = r[i + 1].value_or(QString());
        q.qrz_logid = r[12];
        q.qrz_reason = r[13];
        out.push_back(std::move(q));
    }
    return out;
}

std::optional<QSet<QString>> cached_logids(const Db& db) {
    auto rows = db.rows("SELECT logid FROM qrz_logbook");
    if (!rows) return std::nullopt;
    QSet<QString> ids;
    for (const auto& r : *rows) ids.insert(r[0].value_or(QString()));
    return ids;
}

// The settings a careful operator would have: the API key, the WSJT-X port,
// the clock checked at start against a local server. Written in the
// program's own format; its modification time set an hour back so that any
// rewrite shows.
QByteArray settings_text(const QString& api_key, quint16 port) {
    return QStringLiteral(
               "{\n"
               "  \"qrz_api_key\": \"%1\",\n"
               "  \"wsjtx_host\": \"127.0.0.1\",\n"
               "  \"wsjtx_port\": %2,\n"
               "  \"reply_heartbeat\": true,\n"
               "  \"qrz_logbook_refresh_minutes\": 60,\n"
               "  \"qso_sort\": {\n"
               "    \"col\": \"date\",\n"
               "    \"desc\": true\n"
               "  },\n"
               "  \"logbook_sort\": {\n"
               "    \"col\": \"date\",\n"
               "    \"desc\": true\n"
               "  },\n"
               "  \"clock_autosync_enabled\": true,\n"
               "  \"qso_notifications_enabled\": true,\n"
               "  \"qrz_logbook_display_limit\": 100,\n"
               "  \"ntp_server\": \"127.0.0.1\"\n"
               "}")
        .arg(api_key)
        .arg(port)
        .toUtf8();
}

class E2eEvening : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) {
            std::fprintf(stderr, "--- vantrel stderr ---\n%s\n--- end ---\n",
                         read_file(_home.path() + "/vantrel.stderr").constData());
        }
    }
    QTemporaryDir _home;
};

TEST_F(E2eEvening, LogsUploadsSyncsAndClosesCleanly) {
    ASSERT_TRUE(_home.isValid());
    const double speed = env_int("VANTREL_E2E_SPEED", 10);
    const int cycles = env_int("VANTREL_E2E_CYCLES", 16);
    const int cycle_ms = static_cast<int>(15000 / speed);

    // --- the services ------------------------------------------------------
    QrzStandin qrz;
    qrz.add_generated_records(LOGBOOK_RECORDS, 11);
    QSet<QString> logbook_ids;
    for (const auto& fields : qrz.records()) {
        for (const auto& [name, value] : fields)
            if (name == u"app_qrzlog_logid") logbook_ids.insert(value);
    }
    ASSERT_EQ(logbook_ids.size(), LOGBOOK_RECORDS);
    SntpResponder ntp(0.0);  // the clock is right: nothing to correct

    const QString ca_file = _home.path() + "/qrz-ca.pem";
    {
        QFile f(ca_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(qrz.ca_pem());
    }
    const quint16 wsjtx_port = free_udp_port();
    const QString dir = _home.path() + "/.vantrel";
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_EQ(::chmod(dir.toLocal8Bit().constData(), 0700), 0);
    const QString config_file = dir + "/config.json";
    const QByteArray config = settings_text(qrz.api_key(), wsjtx_port);
    {
        QFile f(config_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(config);
    }
    const std::string config_path = config_file.toStdString();
    struct utimbuf past {};
    past.actime = past.modtime = ::time(nullptr) - 3600;
    ASSERT_EQ(::utime(config_path.c_str(), &past), 0);
    struct stat config_before {};
    ASSERT_EQ(::stat(config_path.c_str(), &config_before), 0);

    // --- the program -------------------------------------------------------
    const QString stub_log = _home.path() + "/time-commands.log";
    const std::vector<std::string> env = {
        "HOME=" + _home.path().toStdString(),
        "QT_QPA_PLATFORM=offscreen",
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
        "XDG_RUNTIME_DIR=" + _home.path().toStdString(),
        std::string("PATH=") + VANTREL_TIME_STUBS_DIR + ":/usr/bin:/bin",
        "STUB_LOG=" + stub_log.toStdString(),
        "VANTREL_TEST_QRZ_URL=" + qrz.url().toString().toStdString(),
        "VANTREL_TEST_QRZ_CA_FILE=" + ca_file.toStdString(),
        "VANTREL_TEST_NTP_PORT=" + std::to_string(ntp.port()),
    };
    ProcessGuard guard;
    guard.pid = spawn_vantrel(env, _home.path() + "/vantrel.stdout", _home.path() + "/vantrel.stderr");
    ASSERT_GT(guard.pid, 0);
    const pid_t pid = guard.pid;

    // --- the evening -------------------------------------------------------
    SimulatorOptions opt;
    opt.port = wsjtx_port;
    opt.speed = speed;
    opt.cycles = cycles;
    opt.decodes_per_cycle = 40;
    opt.qso_every_cycles = 3;
    opt.repeat_qso = 2;
    opt.handshake_timeout_ms = 90000;
    WsjtxSimulator sim(opt);
    sim.start();
    ASSERT_TRUE(sim.wait_for([](const auto& s) { return s.handshake_done; }, 95000))
        << "no heartbeat reply: the program does not listen on " << wsjtx_port;
    ASSERT_TRUE(sim.wait_finished(cycles * cycle_ms + 120000)) << "the evening did not end";
    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "vantrel ended during the evening";

    const std::vector<QsoLogged> qsos = sim.qsos_sent();
    const int expected_qsos = cycles / 3;
    ASSERT_EQ(static_cast<int>(qsos.size()), expected_qsos);
    ASSERT_GE(expected_qsos, 2);

    // Settled: every QSO's upload answered and stored, and the start-up fetch
    // in the cache. Seen twice in a row, half a second apart.
    const QString db_file = dir + "/qsos.db";
    auto settled = [&] {
        int inserts = 0;
        for (const auto& r : qrz.requests()) inserts += r.action == u"INSERT";
        if (inserts < expected_qsos - 1) return false;
        Db db(db_file, true);
        const auto rows = stored_qsos(db);
        if (!rows || static_cast<int>(rows->size()) < expected_qsos) return false;
        for (const auto& r : *rows)
            if (r.qrz_status == u"PENDING") return false;
        const auto ids = cached_logids(db);
        return ids && ids->contains(logbook_ids);
    };
    const bool did_settle = wait_until([&] { return settled() && (QThread::msleep(500), settled()); }, 180000, 200);
    EXPECT_TRUE(did_settle) << "uploads or the logbook fetch did not finish";

    // The heartbeats of the evening were all answered.
    EXPECT_TRUE(sim.wait_for([](const auto& s) { return s.evening_heartbeat_replies >= s.evening_heartbeats; },
                             30000));

    // Nothing more goes out by itself (no automatic retry): a few more
    // cycles' worth of quiet before the end.
    QThread::msleep(3 * cycle_ms);
    const std::vector<test::QrzStandinRequest> requests = qrz.requests();

    // --- SIGTERM ends it cleanly -------------------------------------------
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const int status = wait_exit(pid, 30000);
    ASSERT_NE(status, -1) << "vantrel did not end after SIGTERM";
    guard.pid = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    sim.stop();

    // --- what WSJT-X received ----------------------------------------------
    const auto stats = sim.stats();
    EXPECT_GT(stats.evening_heartbeats, 0);
    EXPECT_GE(stats.evening_heartbeat_replies, stats.evening_heartbeats);
    EXPECT_EQ(stats.undecodable_received, 0);
    EXPECT_EQ(stats.halt_tx_received, 0);
    EXPECT_EQ(stats.other_received, 0);
    // The new stations of the evening were highlighted in WSJT-X, and every
    // highlight was cleared again when Vantrel stopped.
    EXPECT_GT(stats.highlights_received, 0);
    EXPECT_EQ(stats.highlighted_now, 0);
    for (const WsjtxMessage& m : sim.received()) {
        ASSERT_TRUE(m.heartbeat());
        EXPECT_EQ(m.schema, 2u);  // the schema of the heartbeat it answers
        EXPECT_EQ(m.id.value_or(""), QStringLiteral("Vantrel"));
    }

    // --- what QRZ received -------------------------------------------------
    // Exactly one INSERT per QSO (the one logged twice once), each with the
    // QSO's own ADIF record and the saved key; never a REPLACE; nothing but
    // STATUS, FETCH, INSERT.
    QMap<QString, int> expected_adif, sent_adif;
    for (const QsoLogged& q : qsos) expected_adif[build_adif_record(q)] = 1;
    int statuses = 0, fetches = 0;
    for (const auto& r : requests) {
        EXPECT_EQ(r.value("KEY"), qrz.api_key());
        if (r.action == u"INSERT") {
            ++sent_adif[r.value("ADIF")];
            EXPECT_TRUE(r.value("OPTION").isEmpty()) << "OPTION=" << r.value("OPTION").toStdString();
        } else if (r.action == u"STATUS") {
            ++statuses;
        } else if (r.action == u"FETCH") {
            ++fetches;
        } else {
            ADD_FAILURE() << "unexpected action " << r.action.toStdString();
        }
    }
    EXPECT_EQ(sent_adif, expected_adif);
    EXPECT_GE(statuses, 1) << "no connection test at start-up";
    EXPECT_GE(fetches, LOGBOOK_RECORDS / 500) << "no whole start-up fetch";
    EXPECT_GE(ntp.requests(), 1) << "no clock check at start-up";
    EXPECT_FALSE(QFile::exists(stub_log)) << "a clock command ran:\n" << read_file(stub_log).toStdString();

    // --- what the program stored ---------------------------------------------
    Db db(db_file, false);
    ASSERT_TRUE(db.ok());
    const auto rows = stored_qsos(db);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), qsos.size());
    QMap<QString, QString> call_of_logid;
    for (const auto& fields : qrz.records()) {
        QString id, call;
        for (const auto& [name, value] : fields) {
            if (name == u"app_qrzlog_logid") id = value;
            if (name == u"call") call = value;
        }
        call_of_logid[id] = call;
    }
    int refused = 0;
    QSet<QString> uploaded_ids;
    // Rows are matched by call and start: a write that met the lock of the
    // logbook fetch's transaction is kept and stored a moment later, after
    // the next QSO's row.
    std::vector<bool> matched(rows->size(), false);
    for (std::size_t i = 0; i < qsos.size(); ++i) {
        SCOPED_TRACE("QSO " + std::to_string(i + 1));
        const QsoLogged& q = qsos[i];
        const QDateTime start = q.datetime_on.value_or(q.datetime_off).toUTC();
        std::size_t j = 0;
        while (j < rows->size() && (matched[j] || (*rows)[j].dx_call != q.dx_call.value_or("") ||
                                    (*rows)[j].qso_date != start.date().toString("yyyy-MM-dd") ||
                                    (*rows)[j].time_on != start.time().toString("HH:mm:ss")))
            ++j;
        ASSERT_LT(j, rows->size()) << "not stored: " << q.dx_call.value_or("").toStdString();
        matched[j] = true;
        const StoredQso& row = (*rows)[j];
        EXPECT_EQ(row.adif, build_adif_record(q));
        EXPECT_EQ(row.dx_call, q.dx_call.value_or(""));
        EXPECT_EQ(row.dx_grid, q.dx_grid.value_or(""));
        EXPECT_EQ(row.qso_date, start.date().toString("yyyy-MM-dd"));
        EXPECT_EQ(row.time_on, start.time().toString("HH:mm:ss"));
        EXPECT_EQ(row.band, band_from_freq_hz(static_cast<std::int64_t>(q.tx_frequency_hz)));
        EXPECT_FALSE(row.band.isEmpty());
        EXPECT_EQ(row.mode, q.mode.value_or(""));
        EXPECT_EQ(row.rst_sent, q.report_sent.value_or(""));
        EXPECT_EQ(row.rst_received, q.report_received.value_or(""));
        EXPECT_EQ(row.my_call, q.my_call.value_or(""));
        if (row.qrz_status == u"FAIL") {
            ++refused;
            EXPECT_TRUE(row.qrz_reason.value_or("(null)").startsWith(REPEAT_REASON_START))
                << row.qrz_reason.value_or("(null)").toStdString();
            EXPECT_FALSE(row.qrz_logid.has_value());
            // Only the QSO logged twice is a repeat, and only one of the two.
            ASSERT_TRUE(i == 0 || i == 1) << "refused: " << row.dx_call.toStdString();
        } else {
            EXPECT_EQ(row.qrz_status, QStringLiteral("OK"));
            EXPECT_FALSE(row.qrz_reason.has_value()) << row.qrz_reason->toStdString();
            ASSERT_TRUE(row.qrz_logid.has_value());
            EXPECT_FALSE(logbook_ids.contains(*row.qrz_logid)) << "a new QSO got an old logbook id";
            EXPECT_EQ(call_of_logid.value(*row.qrz_logid), row.dx_call);
            uploaded_ids.insert(*row.qrz_logid);
        }
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(build_adif_record(qsos[0]), build_adif_record(qsos[1]));

    // The logbook cache: the whole logbook from the start-up fetch (and, when
    // the fetch ran past them, QSOs uploaded meanwhile), each once.
    const auto ids = cached_logids(db);
    ASSERT_TRUE(ids.has_value());
    EXPECT_TRUE(ids->contains(logbook_ids));
    for (const QString& id : *ids)
        EXPECT_TRUE(logbook_ids.contains(id) || uploaded_ids.contains(id)) << "unknown logid " << id.toStdString();
    const auto count = db.rows("SELECT COUNT(*) FROM qrz_logbook");
    ASSERT_TRUE(count && !count->empty());
    EXPECT_EQ((*count)[0][0].value_or("0").toInt(), ids->size()) << "a record cached twice";

    // --- the settings file is untouched ------------------------------------
    EXPECT_EQ(read_file(config_file), config);
    struct stat config_after {};
    ASSERT_EQ(::stat(config_path.c_str(), &config_after), 0);
    EXPECT_EQ(config_after.st_mtim.tv_sec, config_before.st_mtim.tv_sec);
    EXPECT_EQ(config_after.st_mtim.tv_nsec, config_before.st_mtim.tv_nsec);
}

}  // namespace
