// The real `vantrel` binary: first start in a fresh account, SIGTERM and
// SIGINT close it like the close box (exit status 0), and without standard
// output and standard error it runs and writes nothing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string BINARY = std::string(VANTREL_BINARY_DIR) + "/vantrel";

struct Run {
    pid_t pid = -1;
};

// Starts the binary with HOME set; stdout/stderr to the given files, or
// closed when `close_std` is set.
pid_t spawn(const QString& home, bool close_std, const QString& out_file, const QString& err_file) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        if (s.rfind("HOME=", 0) == 0 || s.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
        env_strings.push_back(s);
    }
    env_strings.push_back("HOME=" + home.toStdString());
    env_strings.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (close_std) {
        posix_spawn_file_actions_addclose(&fa, STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_file.toLocal8Bit().constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_file.toLocal8Bit().constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::string bin = BINARY;
    char* argv[] = {bin.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Waits up to `timeout_ms` for the process; answers its wait status or -1.
int wait_for(pid_t pid, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        QThread::msleep(50);
    }
    return -1;
}

bool wait_until(const std::function<bool()>& cond, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        QThread::msleep(50);
    }
    return cond();
}

class E2eShell : public ::testing::TestWithParam<int> {};

TEST_P(E2eShell, SignalClosesLikeTheCloseBox) {
    const int sig = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString out = home.path() + "/stdout.txt", err = home.path() + "/stderr.txt";
    pid_t pid = spawn(home.path(), false, out, err);
    ASSERT_GT(pid, 0);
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
    int status = wait_for(pid, 20000);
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
    pid_t pid = spawn(home.path(), true, {}, {});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_until([&] { return QFileInfo(home.path() + "/.vantrel").isDir(); }, 20000));
    QThread::msleep(1500);
    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "vantrel ended without its streams";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = wait_for(pid, 20000);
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
