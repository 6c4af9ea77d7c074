// The real `vantrel` binary's command line: --help and --version print and
// exit 0 without a display and without touching the home folder; anything
// that Qt's application object does not take for itself is refused with the
// usage on standard error and exit status 2; Qt's own options still start
// the program. --version names project()'s version and the commit the build
// saw, which the build's own script (cmake/scripts/write_build_info.cmake)
// finds with git.
#include "support/e2e_process.h"
#include "support/project_release.h"

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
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

struct ToolRun {
    int code = -1;  // -1: did not start or did not end normally
    QString out, err;
};

ToolRun run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    ToolRun r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = p.errorString();
        return r;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitStatus() == QProcess::NormalExit) r.code = p.exitCode();
    return r;
}

ToolRun git(const QString& dir, const QStringList& args) {
    return run(QStringLiteral("git"), QStringList{"-C", dir, "-c", "user.name=Vantrel Test",
                                                  "-c", "user.email=test@example.invalid"} + args);
}

// What --version prints: "Vantrel <version> (commit <commit>)".
const QRegularExpression VERSION_LINE(QStringLiteral(R"(^Vantrel (\S+) \(commit (\S+)\)\n$)"));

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
    QString out;           // standard output exactly; "@version" for the version line (VERSION_LINE)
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
        // project()'s version; the commit is checked by VersionLine below.
        const QRegularExpressionMatch m = VERSION_LINE.match(o.out);
        ASSERT_TRUE(m.hasMatch()) << o.out.toStdString();
        EXPECT_EQ(m.captured(1), vantrel::test::project_release().version);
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

// --version of this build: the project's version and the commit the source
// is at; the same from a copy of the program alone in another folder, so
// nothing beside the program is read for it.
TEST(VersionLine, ProjectVersionAndTheSourcesCommit) {
    const QString expected_version = vantrel::test::project_release().version;
    ASSERT_FALSE(expected_version.isEmpty()) << "no project(Vantrel VERSION ...) in CMakeLists.txt";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("home"));
    const Outcome built = run_binary({"--version"}, NO_DISPLAY, dir);
    ASSERT_EQ(built.status, 0) << built.err.toStdString();
    const QRegularExpressionMatch m = VERSION_LINE.match(built.out);
    ASSERT_TRUE(m.hasMatch()) << built.out.toStdString();
    EXPECT_EQ(m.captured(1), expected_version);

    const QString copy = dir.filePath("elsewhere/vantrel");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("elsewhere")));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(vantrel::test::vantrel_binary()), copy));
    const pid_t pid = vantrel::test::spawn_vantrel({"HOME=" + dir.filePath("home").toStdString(), "QT_QPA_PLATFORM=xcb"},
                                                   dir.filePath("copy.txt"), dir.filePath("copy_err.txt"),
                                                   {"--version"}, copy.toStdString());
    ASSERT_GT(pid, 0);
    const ProcessGuard guard(pid);
    const int status = wait_exit(pid, 30000);
    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_all(dir.filePath("copy_err.txt")).toStdString();
    EXPECT_EQ(read_all(dir.filePath("copy.txt")), built.out);

    // The commit: git's description of a commit of the source's history
    // ("-dirty" when the build saw changes not yet committed): HEAD when
    // the build is current, an earlier one when commits followed the build.
    const QString source = QStringLiteral(VANTREL_SOURCE_DIR);
    const ToolRun top = git(source, {"rev-parse", "--show-toplevel"});
    if (top.code != 0 || QFileInfo(top.out.trimmed()).canonicalFilePath() != QFileInfo(source).canonicalFilePath()) {
        GTEST_SKIP() << "the source is no git checkout of its own: the commit it names is not checked";
    }
    QString commit = m.captured(2);
    if (commit.endsWith(u"-dirty")) commit.chop(6);
    const ToolRun named = git(source, {"rev-parse", "--verify", "--quiet", commit + "^{commit}"});
    ASSERT_EQ(named.code, 0) << "'" << commit.toStdString() << "' names no commit of the source";
    const ToolRun ancestor = git(source, {"merge-base", "--is-ancestor", named.out.trimmed(), "HEAD"});
    EXPECT_EQ(ancestor.code, 0) << commit.toStdString() << " is not in the history of the source's HEAD";
}

// cmake/scripts/write_build_info.cmake, which every build runs: the commit it
// compiles in for a git checkout, a checkout with changes, and a source
// without git history (a release tarball, unpacked alone or inside another
// repository), where only a commit given by the builder is named.
struct BuildInfoCase {
    const char* name;
    const char* source;   // "plain" (no git), "repo" (a checkout's top), "repo/sub" (inside one)
    bool with_git;        // git's path given to the script
    const char* commit;   // the builder's VANTREL_COMMIT
    bool changed;         // a tracked file changed since the commit
    const char* expected; // "@head": the checkout's short hash
};

class BuildInfo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _git = QStandardPaths::findExecutable("git");
        if (_git.isEmpty()) GTEST_SKIP() << "needs git";
        const QString repo = _dir.filePath("repo");
        ASSERT_TRUE(QDir().mkpath(repo + "/sub") && QDir().mkpath(_dir.filePath("plain")));
        write(repo + "/sub/file.txt", "one\n");
        for (const QStringList& args : {QStringList{"init", "-q"}, QStringList{"add", "."},
                                        QStringList{"commit", "-q", "-m", "first"}}) {
            const ToolRun r = git(repo, args);
            ASSERT_EQ(r.code, 0) << args.join(' ').toStdString() << ": " << r.err.toStdString();
        }
        const ToolRun h = git(repo, {"rev-parse", "--short", "HEAD"});
        ASSERT_EQ(h.code, 0);
        _head = h.out.trimmed();
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    ToolRun run_script(const QString& source, bool with_git, const QString& commit) const {
        return run(QStringLiteral(VANTREL_CMAKE_COMMAND),
                   {"-DOUT=" + out(), "-DVERSION=9.8.7", "-DSOURCE_DIR=" + _dir.filePath(source),
                    "-DGIT=" + (with_git ? _git : QString()), "-DCOMMIT=" + commit, "-P",
                    QStringLiteral(VANTREL_SOURCE_DIR "/cmake/scripts/write_build_info.cmake")});
    }
    QString out() const { return _dir.filePath("build_info.cpp"); }

    QTemporaryDir _dir;
    QString _git, _head;
};

class BuildInfoScript : public BuildInfo, public ::testing::WithParamInterface<BuildInfoCase> {};

TEST_P(BuildInfoScript, NamesTheCommit) {
    const BuildInfoCase& c = GetParam();
    if (c.changed) write(_dir.filePath("repo/sub/file.txt"), "two\n");
    const ToolRun r = run_script(c.source, c.with_git, c.commit);
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    QString expected = QString::fromLatin1(c.expected);
    expected.replace("@head", _head);
    const QString text = read_all(out());
    EXPECT_TRUE(text.contains("const char APP_VERSION[] = \"9.8.7\";")) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("const char BUILD_COMMIT[] = \"%1\";").arg(expected))) << text.toStdString();

    // Run again with nothing changed: the file is left as it was, so the
    // build compiles nothing again.
    QFile f(out());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QDateTime old_time = QDateTime::currentDateTimeUtc().addSecs(-3600);
    ASSERT_TRUE(f.setFileTime(old_time, QFileDevice::FileModificationTime));
    f.close();
    ASSERT_EQ(run_script(c.source, c.with_git, c.commit).code, 0);
    EXPECT_EQ(QFileInfo(out()).lastModified().toUTC().toSecsSinceEpoch(), old_time.toSecsSinceEpoch());
    EXPECT_EQ(read_all(out()), text);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, BuildInfoScript,
    ::testing::Values(
        BuildInfoCase{"checkout", "repo", true, "", false, "@head"},
        BuildInfoCase{"checkout_with_changes", "repo", true, "", true, "@head-dirty"},
        BuildInfoCase{"checkout_before_a_given_commit", "repo", true, "abc1234", false, "@head"},
        BuildInfoCase{"tarball", "plain", true, "", false, ""},
        BuildInfoCase{"tarball_with_a_given_commit", "plain", true, "abc1234", false, "abc1234"},
        BuildInfoCase{"tarball_inside_another_repository", "repo/sub", true, "", false, ""},
        BuildInfoCase{"checkout_without_git", "repo", false, "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A given commit that would not be a plain C++ string is refused.
TEST_F(BuildInfo, RefusesACommitThatIsNoName) {
    for (const char* commit : {"abc\"def", "abc\\def", "a b"}) {
        const ToolRun r = run_script("plain", true, commit);
        EXPECT_NE(r.code, 0) << commit;
        EXPECT_TRUE(r.err.contains("Not a commit name")) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out())) << commit;
    }
}

}  // namespace
