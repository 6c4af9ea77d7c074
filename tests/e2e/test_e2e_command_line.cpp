// The real `vantrel` binary's command line: --help and --version print and
// exit 0 without a display and without touching the home folder; anything
// that Qt's application object does not take for itself is refused with the
// usage on standard error and exit status 2; Qt's own options still start
// the program.
#include "support/e2e_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>

namespace {

using vantrel::test::ProcessGuard;
using vantrel::test::wait_exit;
using vantrel::test::wait_until;

QString read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The build stamp the program of this build should print.
QString build_version() { return read_all(QStringLiteral(VANTREL_BINARY_DIR "/assets/VERSION")).trimmed(); }

struct Outcome {
    int status = -1;  // exit status, -1 when it did not exit by itself
    QString out, err;
};

// Runs the binary with `args` and HOME the folder `home` inside `dir`;
// `env` adds to what spawn_vantrel passes on. Gives it 30 s to end.
Outcome run_binary(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const QTemporaryDir& dir) {
    const QString out = dir.filePath("stdout.txt"), err = dir.filePath("stderr.txt");
    std::vector<std::string> full_env = env;
    full_env.push_back("HOME=" + dir.filePath("home").toStdString());
    const pid_t pid = vantrel::test::spawn_vantrel(full_env, out, err, args);
    Outcome o;
    if (pid <= 0) return o;
    const ProcessGuard guard(pid);
    const int status = wait_exit(pid, 30000);
    if (status != -1 && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    o.out = read_all(out);
    o.err = read_all(err);
    return o;
}

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    QString out;           // standard output exactly; "@version" for "Vantrel <build stamp>\n"
    QString out_starts;    // or: standard output starts with this
    QStringList err_has;   // standard error contains each of these (empty: stays empty)
    QStringList err_lacks;
};

// No display at all: the xcb platform with DISPLAY removed (spawn_vantrel
// drops it). An application object for the window would abort here.
const std::vector<std::string> NO_DISPLAY = {"QT_QPA_PLATFORM=xcb"};
const std::vector<std::string> OFFSCREEN = {"QT_QPA_PLATFORM=offscreen"};
const QString USAGE_START = QStringLiteral("Usage: vantrel [--help | --version]\n");

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, PrintsAndExits) {
    const Case& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("home"));
    const Outcome o = run_binary(c.args, c.env, dir);
    EXPECT_EQ(o.status, c.status) << "stderr: " << o.err.toStdString();
    if (c.out == u"@version") {
        ASSERT_FALSE(build_version().isEmpty());
        EXPECT_EQ(o.out, QStringLiteral("Vantrel %1\n").arg(build_version()));
    } else if (!c.out_starts.isEmpty()) {
        EXPECT_TRUE(o.out.startsWith(c.out_starts)) << o.out.toStdString();
        EXPECT_TRUE(o.out.contains(u"--version") && o.out.contains(u"--help")) << o.out.toStdString();
    } else {
        EXPECT_EQ(o.out, c.out);
    }
    if (c.err_has.isEmpty()) {
        EXPECT_EQ(o.err, QString());
    }
    for (const QString& s : c.err_has) EXPECT_TRUE(o.err.contains(s)) << "missing '" << s.toStdString() << "' in:\n" << o.err.toStdString();
    for (const QString& s : c.err_lacks) EXPECT_FALSE(o.err.contains(s)) << "'" << s.toStdString() << "' in:\n" << o.err.toStdString();
    // Answering the command line starts nothing: no settings folder.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("home/.vantrel")));
}

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    ::testing::Values(
        Case{"version_without_display", {"--version"}, NO_DISPLAY, 0, "@version", {}, {}, {}},
        Case{"help_without_display", {"--help"}, NO_DISPLAY, 0, {}, USAGE_START, {}, {}},
        Case{"short_help", {"-h"}, NO_DISPLAY, 0, {}, USAGE_START, {}, {}},
        Case{"version_after_qt_options", {"-platform", "offscreen", "-style", "Fusion", "--version"}, NO_DISPLAY, 0,
             "@version", {}, {}, {}},
        Case{"first_of_help_and_version", {"--version", "--help"}, NO_DISPLAY, 0, "@version", {}, {}, {}},
        Case{"unknown_long_option", {"--frobnicate"}, OFFSCREEN, 2, "", {},
             {"vantrel: unknown option '--frobnicate'", USAGE_START}, {}},
        Case{"unknown_short_option", {"-x"}, OFFSCREEN, 2, "", {}, {"vantrel: unknown option '-x'", USAGE_START}, {}},
        Case{"unknown_after_qt_options", {"-style", "Fusion", "--frobnicate"}, OFFSCREEN, 2, "", {},
             {"vantrel: unknown option '--frobnicate'", USAGE_START}, {"'-style'", "'Fusion'"}},
        Case{"file_argument", {"qsos.adi"}, OFFSCREEN, 2, "", {},
             {"vantrel: unexpected argument 'qsos.adi'", USAGE_START}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Qt's own options are taken by the application object; the program then
// runs as without them, until SIGTERM closes it.
TEST(CommandLineQtOptions, ProgramRunsWithThem) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString err = home.filePath("stderr.txt");
    const pid_t pid = vantrel::test::spawn_vantrel({"HOME=" + home.path().toStdString(), "QT_QPA_PLATFORM=xcb"},
                                                   home.filePath("stdout.txt"), err,
                                                   {"-platform", "offscreen", "-style", "Fusion"});
    ASSERT_GT(pid, 0);
    const ProcessGuard guard(pid);
    EXPECT_TRUE(wait_until([&] { return QFileInfo(home.filePath(".vantrel")).isDir(); }, 20000))
        << read_all(err).toStdString();
    QThread::msleep(1000);
    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "vantrel ended: " << read_all(err).toStdString();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const int status = wait_exit(pid, 20000);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
