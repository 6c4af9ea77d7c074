// The real `vantrel` binary on an operator's first start: a home folder
// whose name is not plain ASCII, a data folder it cannot use (the failure is
// told in a box naming the folder, and the program ends with status 1), and
// a screen smaller than the designed window. HOME is a temporary folder of
// each case; WSJT-X is played by a real UDP socket on loopback.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/e2e_process.h"
#include "support/e2e_store.h"
#include "support/wsjtx_sender.h"

using namespace vantrel;
using vantrel::test::free_udp_port;
using vantrel::test::stored_calls;
using vantrel::test::wait_until;
using vantrel::testing::WsjtxSender;

namespace {

constexpr uid_t NOBODY = 65534;

QString binary() { return QString::fromStdString(test::vantrel_binary()); }


mode_t mode_of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The program with HOME at `home`, offscreen, with the test hooks that show
// its window, its saved settings and a start-up box (`extra_env`: "NAME=value"
// more, "NAME=" one less). As root (which writes
// into every folder) it runs as the user nobody, so that a folder's mode
// means to it what it means to an operator.
class Program {
public:
    Program(const QString& home, const QString& platform = QStringLiteral("offscreen"),
            const QStringList& extra_env = {}) {
        QProcessEnvironment env = test::offline_environment(home, platform);
        env.insert("VANTREL_TEST_WINDOW_MARKER", "1");
        env.insert("VANTREL_TEST_STARTUP_BOX", "1");
        // "NAME=value" sets, "NAME=" removes.
        for (const QString& e : extra_env) {
            if (e.section(u'=', 1).isEmpty()) env.remove(e.section(u'=', 0, 0));
            else env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
        }
        _proc.setProcessEnvironment(env);
        _proc.setWorkingDirectory(home);
        if (::geteuid() == 0) {
            _proc.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(NOBODY),
                                                    QStringLiteral("--regid=%1").arg(NOBODY),
                                                    QStringLiteral("--clear-groups"), QStringLiteral("--"), binary()});
        } else {
            _proc.start(binary(), {});
        }
        EXPECT_TRUE(_proc.waitForStarted(10000));
    }
    ~Program() {
        if (_proc.state() != QProcess::NotRunning) {
            _proc.kill();
            _proc.waitForFinished(5000);
        }
    }

    // True once standard output holds `marker`.
    bool wait_for_output(const QByteArray& marker, int timeout_ms = 60000) {
        return wait_until(
            [&] {
                _proc.waitForReadyRead(50);
                _out += _proc.readAllStandardOutput();
                _err += _proc.readAllStandardError();
                return _out.contains(marker) || _proc.state() == QProcess::NotRunning;
            },
            timeout_ms) &&
               (_out += _proc.readAllStandardOutput()).contains(marker);
    }
    // The exit status once it has ended on its own, -1 while it runs.
    int wait_exit(int timeout_ms = 30000) {
        if (!_proc.waitForFinished(timeout_ms)) return -1;
        _out += _proc.readAllStandardOutput();
        _err += _proc.readAllStandardError();
        return _proc.exitStatus() == QProcess::NormalExit ? _proc.exitCode() : -1;
    }
    bool terminate_cleanly() {
        _proc.terminate();
        return wait_exit(20000) == 0;
    }
    const QByteArray& out() const { return _out; }
    const QByteArray& err() const { return _err; }
    QString log() const { return QString::fromUtf8("stdout:\n" + _out + "\nstderr:\n" + _err); }

private:
    QProcess _proc;
    QByteArray _out, _err;
};

// Hands a test's home folder to the user the program runs as.
void give_to_program_user(const QString& path) {
    if (::geteuid() != 0) return;
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), NOBODY, NOBODY), 0) << path.toStdString();
    QDir dir(path);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        give_to_program_user(dir.filePath(name));
}

void write_config(const QString& home, quint16 port) {
    ASSERT_TRUE(QDir().mkpath(home + "/.vantrel"));
    QFile cfg(home + "/.vantrel/config.json");
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(QStringLiteral("{\n  \"qrz_api_key\": \"\",\n  \"wsjtx_host\": \"127.0.0.1\",\n"
                             "  \"wsjtx_port\": %1,\n  \"clock_autosync_enabled\": false,\n"
                             "  \"qso_notifications_enabled\": false\n}")
                  .arg(port)
                  .toUtf8());
}

}  // namespace

// A home folder named with accented and non-Latin letters: the data folder
// is made there (no second folder under a garbled name), the store opens,
// a logged QSO is stored and the settings are saved into it.
TEST(E2eFirstStart, HomeFolderWithNonAsciiNameWorksEndToEnd) {
    const char* const names[] = {"josé", "日本", "Ærø Łódź 日本 ñ"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        const QString home = base.filePath(QString::fromUtf8(name));
        const quint16 port = free_udp_port();
        write_config(home, port);
        give_to_program_user(base.path());

        Program program(home, QStringLiteral("offscreen"), {QStringLiteral("VANTREL_TEST_SAVE_SETTINGS=1")});
        ASSERT_TRUE(program.wait_for_output("VANTREL_WINDOW_SHOWN")) << program.log().toStdString();
        ASSERT_TRUE(program.wait_for_output("VANTREL_SETTINGS_SAVED")) << program.log().toStdString();
        WsjtxSender wsjtx(port);
        bool answered = false;
        for (int i = 0; i < 60 && !answered; ++i) {
            wsjtx.send_heartbeat();
            answered = wsjtx.receive(500).has_value();
        }
        ASSERT_TRUE(answered) << program.log().toStdString();
        QsoLogged qso = vantrel::testing::sample_qso_logged();
        qso.dx_call = QStringLiteral("JA1XYZ");
        wsjtx.send_qso_logged(qso);
        const QString db = home + "/.vantrel/qsos.db";
        EXPECT_TRUE(wait_until([&] { return stored_calls(db).contains("JA1XYZ"); }, 30000))
            << program.log().toStdString();
        EXPECT_TRUE(program.terminate_cleanly()) << program.log().toStdString();

        QFile saved(home + "/.vantrel/config.json");
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_TRUE(saved.readAll().contains(QStringLiteral("\"wsjtx_port\": %1").arg(port).toUtf8()));
        // Nothing beside the home folder: no copy of it under another spelling.
        EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QString::fromUtf8(name)});
    }
}

// A data folder the program cannot use ends the start with status 1 and a
// box naming the folder and why (the same text on standard error), before a
// window opens. A folder its owner made read-only keeps the owner's bits:
// only group and others lose theirs.
TEST(E2eFirstStart, UnusableDataFolderIsToldInABoxNamingIt) {
    struct Case {
        const char* what;
        std::function<void(const QString& base, const QString& data_dir)> make;
        const char* why;  // in the box's text
        mode_t mode_after;  // of the data folder; 0: not checked
    };
    const Case cases[] = {
        {"read-only folder",
         [](const QString& base, const QString& d) {
             ASSERT_TRUE(QDir().mkpath(d));
             give_to_program_user(base);
             ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), 0555), 0);
         },
         "is not writable: it is read-only (mode 0500)", 0500},
        {"a file where the folder belongs",
         [](const QString& base, const QString& d) {
             QFile f(d);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.close();
             give_to_program_user(base);
         },
         "Could not create the settings folder", 0},
        {"another user's folder",
         [](const QString& base, const QString& d) {
             ASSERT_TRUE(QDir().mkpath(d));
             give_to_program_user(base);
             // Owned by someone else than the program's user, open to read.
             const uid_t other = ::geteuid() == 0 ? 0 : 1;
             if (::chown(QFile::encodeName(d).constData(), other, other) != 0) GTEST_SKIP() << "cannot chown";
             ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), 0755), 0);
         },
         "is not writable: it belongs to another user", 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        const QString home = base.filePath(QStringLiteral("josé"));
        ASSERT_TRUE(QDir().mkpath(home));
        const QString data_dir = home + "/.vantrel";
        c.make(base.path(), data_dir);
        if (::testing::Test::IsSkipped()) return;

        Program program(home);
        EXPECT_EQ(program.wait_exit(), 1) << program.log().toStdString();
        const QString out = QString::fromUtf8(program.out());
        const QRegularExpression box(QStringLiteral("^VANTREL_STARTUP_BOX Vantrel \\| (.*)$"),
                                     QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = box.match(out);
        ASSERT_TRUE(m.hasMatch()) << program.log().toStdString();
        const QString text = m.captured(1);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Vantrel could not start.\\n\\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.why))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("\\n\\nData folder: ") + data_dir)) << text.toStdString();
        EXPECT_FALSE(program.out().contains("VANTREL_WINDOW_SHOWN"));
        // Standard error says the same, for a start from a terminal.
        EXPECT_TRUE(QString::fromUtf8(program.err()).contains(QStringLiteral("Data folder: ") + data_dir))
            << program.log().toStdString();
        if (c.mode_after) {
            EXPECT_EQ(mode_of(data_dir), c.mode_after);
        }
        ::chmod(QFile::encodeName(data_dir).constData(), 0700);
    }
}

// Without the test build's request the box is not shown where nobody sees
// it (offscreen): the program does not wait for an answer that never comes.
TEST(E2eFirstStart, UnseenBoxDoesNotHoldTheProgram) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    QFile blocker(base.filePath(".vantrel"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    give_to_program_user(base.path());
    Program program(base.path(), QStringLiteral("offscreen"), {QStringLiteral("VANTREL_TEST_STARTUP_BOX=")});
    EXPECT_EQ(program.wait_exit(), 1) << program.log().toStdString();
    EXPECT_FALSE(program.out().contains("VANTREL_STARTUP_BOX")) << program.log().toStdString();
    EXPECT_TRUE(program.err().contains("Vantrel could not start.")) << program.log().toStdString();
}

// The first window fits the screen's available room with its frame, also on
// a screen smaller than the designed 1050x650; on a large one it has the
// designed size.
TEST(E2eFirstStart, FirstWindowFitsTheScreen) {
    struct Case {
        int width, height;
        int expect_w, expect_h;
    } const cases[] = {{1024, 600, 1008, 560}, {1366, 680, 1050, 640}, {1920, 1080, 1050, 650}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.width).arg(c.height).toStdString());
        QTemporaryDir base;
        ASSERT_TRUE(base.isValid());
        write_config(base.path(), free_udp_port());
        QFile screen(base.filePath("screen.json"));
        ASSERT_TRUE(screen.open(QIODevice::WriteOnly));
        screen.write(QStringLiteral("{\"screens\": [{\"name\": \"small\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                    "\"height\": %2, \"logicalDpi\": 96}]}")
                         .arg(c.width)
                         .arg(c.height)
                         .toUtf8());
        screen.close();
        give_to_program_user(base.path());
        Program program(base.path(), QStringLiteral("offscreen:configfile=") + screen.fileName());
        ASSERT_TRUE(program.wait_for_output("VANTREL_WINDOW_GEOMETRY")) << program.log().toStdString();
        const QRegularExpression line(QStringLiteral("VANTREL_WINDOW_GEOMETRY (-?\\d+) (-?\\d+) (\\d+) (\\d+) "
                                                     "frame (-?\\d+) (-?\\d+) (\\d+) (\\d+)"));
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(program.out()));
        ASSERT_TRUE(m.hasMatch()) << program.log().toStdString();
        EXPECT_EQ(m.captured(3).toInt(), c.expect_w);
        EXPECT_EQ(m.captured(4).toInt(), c.expect_h);
        const QRect frame(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt(), m.captured(8).toInt());
        EXPECT_TRUE(QRect(0, 0, c.width, c.height).contains(frame)) << program.log().toStdString();
        EXPECT_TRUE(program.terminate_cleanly()) << program.log().toStdString();
    }
}
