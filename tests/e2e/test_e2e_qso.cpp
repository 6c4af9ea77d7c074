// End to end: the real `vantrel` binary of this build with a temporary HOME,
// WSJT-X played by a real UDP socket on loopback, and the HTTPS stand-in for
// QRZ in this test's process (the test build lets the binary's QRZ endpoint
// and CA be set through VANTREL_TEST_QRZ_URL / VANTREL_TEST_QRZ_CA_FILE).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <signal.h>
#include <optional>
#include <sqlite3.h>

#include "core/adif/adif.h"
#include "core/adif/bands_countries.h"
#include "support/e2e_process.h"
#include "support/qrz_standin.h"
#include "support/wsjtx_sender.h"

using namespace vantrel;
using vantrel::test::QrzStandin;
using vantrel::test::QrzStandinFault;
using vantrel::test::free_udp_port;
using vantrel::test::wait_until;
using vantrel::testing::WsjtxSender;

namespace {

struct DbRow {
    qint64 id = 0;
    QString dx_call, band, adif, status;
    std::optional<QString> logid, reason;
};

// The qsos rows of a database another process writes, read-only.
std::vector<DbRow> read_qsos(const QString& path) {
    std::vector<DbRow> rows;
    if (!QFile::exists(path)) return rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, dx_call, band, adif, qrz_status, qrz_logid, qrz_reason FROM qsos ORDER BY id",
                           -1, &st, nullptr) == SQLITE_OK) {
        auto text = [st](int col) -> std::optional<QString> {
            if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
        };
        while (sqlite3_step(st) == SQLITE_ROW) {
            DbRow r;
            r.id = sqlite3_column_int64(st, 0);
            r.dx_call = text(1).value_or("");
            r.band = text(2).value_or("");
            r.adif = text(3).value_or("");
            r.status = text(4).value_or("");
            r.logid = text(5);
            r.reason = text(6);
            rows.push_back(r);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

class E2eQso : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef VANTREL_TEST_HOOKS
        GTEST_SKIP() << "needs a build with VANTREL_TEST_HOOKS (endpoint override)";
#endif
        ASSERT_TRUE(_home.isValid());
        ASSERT_TRUE(QFile::exists(binary())) << binary().toStdString();
        ASSERT_TRUE(QDir().mkpath(_home.filePath(".vantrel")));
    }

    void TearDown() override {
        if (_proc.state() != QProcess::NotRunning) {
            _proc.kill();
            _proc.waitForFinished(5000);
        }
    }

    static QString binary() { return QString::fromStdString(test::vantrel_binary()); }
    QString db_path() const { return _home.filePath(".vantrel/qsos.db"); }

    // Starts the binary against the stand-in and waits until its receiver
    // answers a heartbeat on the configured port.
    void start(QrzStandin& qrz) {
        _wsjtx_port = free_udp_port();
        QFile cfg(_home.filePath(".vantrel/config.json"));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write(QStringLiteral("{\n  \"qrz_api_key\": \"%1\",\n  \"wsjtx_host\": \"127.0.0.1\",\n"
                                 "  \"wsjtx_port\": %2\n}")
                      .arg(qrz.api_key())
                      .arg(_wsjtx_port)
                      .toUtf8());
        cfg.close();
        QFile ca(_home.filePath("ca.pem"));
        ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
        ca.write(qrz.ca_pem());
        ca.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", _home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        env.insert("VANTREL_TEST_QRZ_URL", qrz.url().toString());
        env.insert("VANTREL_TEST_QRZ_CA_FILE", ca.fileName());
        _proc.setProcessEnvironment(env);
        _proc.setWorkingDirectory(_home.path());
        _proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);  // its traces show in the test's log
        _proc.start(binary(), {});
        ASSERT_TRUE(_proc.waitForStarted(10000));

        _sender = std::make_unique<WsjtxSender>(_wsjtx_port);
        bool answered = false;
        for (int i = 0; i < 60 && !answered && _proc.state() == QProcess::Running; ++i) {
            _sender->send_heartbeat();
            answered = _sender->receive(500).has_value();
        }
        ASSERT_TRUE(answered) << "the receiver never answered a heartbeat";
    }

    std::vector<test::QrzStandinRequest> inserts(const QrzStandin& qrz) const {
        std::vector<test::QrzStandinRequest> out;
        for (auto& r : qrz.requests())
            if (r.action == u"INSERT") out.push_back(r);
        return out;
    }

    QTemporaryDir _home;
    QProcess _proc;
    quint16 _wsjtx_port = 0;
    std::unique_ptr<WsjtxSender> _sender;
};

TEST_F(E2eQso, LoggedQsoIsStoredUploadedAndMarkedOk) {
    QrzStandin qrz;
    ASSERT_NO_FATAL_FAILURE(start(qrz));
    const QsoLogged q = vantrel::testing::sample_qso_logged();
    _sender->send_qso_logged(q);

    ASSERT_TRUE(wait_until([&] {
        const auto rows = read_qsos(db_path());
        return !rows.empty() && rows.back().status != "PENDING";
    }, 30000));
    const auto rows = read_qsos(db_path());
    ASSERT_EQ(rows.size(), 1u);
    const DbRow& row = rows[0];

    // What the writer gives for this QSO, its band derived first.
    QsoLogged with_band = q;
    with_band.band = band_from_freq_hz(std::int64_t(q.tx_frequency_hz));
    const QString adif = build_adif_record(with_band);
    EXPECT_EQ(row.dx_call, "W1AW");
    EXPECT_EQ(row.band, "20m");
    EXPECT_EQ(row.adif, adif);

    const auto sent = inserts(qrz);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("ADIF"), adif);
    EXPECT_EQ(sent[0].value("KEY"), qrz.api_key());
    EXPECT_EQ(sent[0].value("OPTION"), "");

    // "OK" with the LOGID the stand-in gave the new record.
    const auto records = qrz.records();
    ASSERT_EQ(records.size(), 1u);
    QString logid;
    for (const auto& [name, value] : records[0])
        if (name == u"app_qrzlog_logid") logid = value;
    EXPECT_EQ(row.status, "OK");
    EXPECT_EQ(row.logid, std::optional<QString>(logid));
    EXPECT_FALSE(row.reason.has_value());

    _proc.terminate();
    ASSERT_TRUE(_proc.waitForFinished(10000));
    EXPECT_EQ(_proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(_proc.exitCode(), 0);
}

// The upload hangs (the stand-in reads the request and never answers); the
// program must not wait for its worker, whose request would only time out
// after 15 s.
TEST_F(E2eQso, SigtermDuringStalledUploadEndsAtOnceAndLeavesPending) {
    QrzStandin qrz;
    qrz.set_fault(QrzStandinFault::Stall);
    ASSERT_NO_FATAL_FAILURE(start(qrz));
    _sender->send_qso_logged(vantrel::testing::sample_qso_logged());

    ASSERT_TRUE(wait_until([&] { return !read_qsos(db_path()).empty() && !inserts(qrz).empty(); }, 30000));
    QThread::msleep(200);

    QElapsedTimer t;
    t.start();
    _proc.terminate();
    ASSERT_TRUE(_proc.waitForFinished(10000));
    const qint64 took = t.elapsed();
    EXPECT_EQ(_proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(_proc.exitCode(), 0);
    EXPECT_LT(took, 1000) << "the process waited for its upload worker";

    const auto rows = read_qsos(db_path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "PENDING");
    EXPECT_FALSE(rows[0].logid.has_value());
    EXPECT_FALSE(rows[0].reason.has_value());
}

// SIGTERM right after WSJT-X logged a QSO: the QSO is in the database
// when the process has ended, whatever its upload was doing.
TEST_F(E2eQso, SigtermRightAfterAQsoLoggedStoresIt) {
    QrzStandin qrz;
    qrz.set_fault(QrzStandinFault::Stall);
    ASSERT_NO_FATAL_FAILURE(start(qrz));
    _sender->send_qso_logged(vantrel::testing::sample_qso_logged());
    QThread::msleep(20);
    _proc.terminate();
    ASSERT_TRUE(_proc.waitForFinished(10000));
    EXPECT_EQ(_proc.exitCode(), 0);
    const auto rows = read_qsos(db_path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "PENDING");
}

#ifdef __linux__
// The window closes (SIGTERM) while the socket holds what the receiver has
// not read yet (the process was stopped while WSJT-X went on sending): a
// burst of decodes with logged QSOs behind it. Every QSO is stored before
// the process ends, also those WSJT-X reported only by LoggedADIF.
TEST_F(E2eQso, SigtermStoresTheQsosStillInTheSocket) {
    QrzStandin qrz;
    qrz.set_fault(QrzStandinFault::Stall);
    ASSERT_NO_FATAL_FAILURE(start(qrz));
    const pid_t pid = pid_t(_proc.processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);

    constexpr int QSOS = 5, DECODES_BEFORE_EACH = 1000;
    QStringList expected;
    for (int i = 0; i < QSOS; ++i) {
        for (int d = 0; d < DECODES_BEFORE_EACH; ++d) _sender->send_decode();
        QsoLogged q = vantrel::testing::sample_qso_logged();
        q.dx_call = QStringLiteral("K%1AA").arg(i);
        _sender->send_qso_logged(q);
        expected << *q.dx_call;
    }
    // Two QSOs whose QSOLogged was lost: only their LoggedADIF arrives.
    for (int i = 0; i < 2; ++i) {
        const QString call = QStringLiteral("DL%1XY").arg(i);
        const QByteArray adif = QStringLiteral("<adif_ver:5>3.1.0 <EOH> <call:5>%1 <mode:3>FT8 "
                                               "<qso_date:8>20261215 <time_on:6>02%2000 <freq:9>14.075500 <EOR>")
                                    .arg(call)
                                    .arg(i + 10)
                                    .toLatin1();
        _sender->send(vantrel::testing::encode_logged_adif(adif));
        expected << call;
    }
    // The close request waits for the process to run again.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(_proc.waitForFinished(30000));
    EXPECT_EQ(_proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(_proc.exitCode(), 0);

    QStringList stored;
    for (const DbRow& r : read_qsos(db_path())) stored << r.dx_call;
    stored.sort();
    expected.sort();
    EXPECT_EQ(stored.join(u' ').toStdString(), expected.join(u' ').toStdString());
}
#endif

// Killed while QRZ holds the INSERT, then started again: the QSO reaches QRZ
// exactly once and its row turns OK without a click.
TEST_F(E2eQso, KilledDuringAnUploadDeliversTheQsoOnceAfterARestart) {
    QrzStandin qrz;
    qrz.set_fault(QrzStandinFault::Stall);
    ASSERT_NO_FATAL_FAILURE(start(qrz));
    _sender->send_qso_logged(vantrel::testing::sample_qso_logged());
    ASSERT_TRUE(wait_until([&] { return !read_qsos(db_path()).empty() && !inserts(qrz).empty(); }, 30000));
    _proc.kill();  // SIGKILL: nothing of the program runs any more
    ASSERT_TRUE(_proc.waitForFinished(10000));
    ASSERT_EQ(read_qsos(db_path()).at(0).status, "PENDING");

    qrz.reset_behaviour();
    ASSERT_NO_FATAL_FAILURE(start(qrz));
    ASSERT_TRUE(wait_until([&] {
        const auto rows = read_qsos(db_path());
        return !rows.empty() && rows.back().status != "PENDING";
    }, 30000));
    const auto rows = read_qsos(db_path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "OK");
    int on_qrz = 0;
    for (const auto& r : qrz.records())
        for (const auto& [k, v] : r)
            if (k == "call" && v == vantrel::testing::sample_qso_logged().dx_call) ++on_qrz;
    EXPECT_EQ(on_qrz, 1);
}

// Another program holds the database's write lock for 10 s while WSJT-X
// logs a QSO: the upload goes ahead meanwhile, and once the lock is gone the
// row is stored with its upload's result.
TEST_F(E2eQso, QsoLoggedWhileAnotherProgramLocksTheDatabaseForTenSeconds) {
    QrzStandin qrz;
    ASSERT_NO_FATAL_FAILURE(start(qrz));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_path().toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    QElapsedTimer held;
    held.start();

    _sender->send_qso_logged(vantrel::testing::sample_qso_logged());
    // Sent to QRZ while the lock is still held.
    EXPECT_TRUE(wait_until([&] { return !inserts(qrz).empty(); }, 8000));
    // Nothing could be written yet.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT count(*) FROM qsos", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0);
    sqlite3_finalize(st);
    if (held.elapsed() < 10000) QThread::msleep(10000 - held.elapsed());
    EXPECT_EQ(_proc.state(), QProcess::Running);
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    ASSERT_TRUE(wait_until([&] {
        const auto rows = read_qsos(db_path());
        return !rows.empty() && rows.back().status == "OK";
    }, 30000));
    const auto rows = read_qsos(db_path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dx_call, "W1AW");
    EXPECT_TRUE(rows[0].logid.has_value());
    EXPECT_EQ(inserts(qrz).size(), 1u);

    _proc.terminate();
    ASSERT_TRUE(_proc.waitForFinished(10000));
    EXPECT_EQ(_proc.exitCode(), 0);
}

}  // namespace
