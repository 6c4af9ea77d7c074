// The real `vantrel` binary: first start in a fresh account, SIGTERM and
// SIGINT close it like the close box (exit status 0), and without standard
// output and standard error it runs and writes nothing.
#include "support/e2e_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vantrel::test::ProcessGuard;
using vantrel::test::wait_exit;
using vantrel::test::wait_until;

// Starts the binary with HOME set; stdout/stderr to the given files, or
// closed when their names are empty.
pid_t spawn(const QString& home, const QString& out_file, const QString& err_file) {
    return vantrel::test::spawn_vantrel({"HOME=" + home.toStdString(), "QT_QPA_PLATFORM=offscreen"}, out_file,
                                        err_file);
}

class E2eShell : public ::testing::TestWithParam<int> {};

TEST_P(E2eShell, SignalClosesLikeTheCloseBox) {
    const int sig = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString out = home.path() + "/stdout.txt", err = home.path() + "/stderr.txt";
    pid_t pid = spawn(home.path(), out, err);
    ASSERT_GT(pid, 0);
    const ProcessGuard guard(pid);
    const QString dir = home.path() + "/.vantrel";
    // The settings folder exists once start-up ran; give the window time to
    // come up and the autostart (100 ms) to run.
    EXPECT_TRUE(wait_until([&] { return QFileInfo(dir).isDir(); }, 20000));
    QThread::msleep(1500);
    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "vantrel ended by itself";

    struct stat st {};
    ASSERT_EQ(::stat(dir.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(QFile::exists(dir + "/config.json"));

    ASSERT_EQ(::kill(pid, sig), 0);
    int status = wait_exit(pid, 20000);
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "vantrel did not end after signal " << sig;
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(QFile::exists(dir + "/config.json"));
}

INSTANTIATE_TEST_SUITE_P(Signals, E2eShell, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST(E2eShellStreams, RunsWithoutStdoutAndStderr) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    pid_t pid = spawn(home.path(), {}, {});
    ASSERT_GT(pid, 0);
    const ProcessGuard guard(pid);
    EXPECT_TRUE(wait_until([&] { return QFileInfo(home.path() + "/.vantrel").isDir(); }, 20000));
    QThread::msleep(1500);
    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "vantrel ended without its streams";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = wait_exit(pid, 20000);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Nothing was written into the home folder but the program's own folder.
    QStringList entries = QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    entries.removeAll(".vantrel");
    entries.removeAll(".cache");
    entries.removeAll(".config");
    EXPECT_TRUE(entries.isEmpty()) << entries.join(",").toStdString();
}

}  // namespace
