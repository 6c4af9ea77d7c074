// The Linux clock correction, driven against stub timedatectl, pkexec,
// chronyc and ntpdate programs: PATH holds nothing but the stubs, so no real
// system command can run.

#include "core/timesync/internal.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace vantrel {
namespace {

// VANTREL_SOURCE_DIR has to be a string literal supplied by the build, because it is joined to the
// path by literal concatenation.
const QString STUBS_DIR = QStringLiteral(VANTREL_SOURCE_DIR "/tests/support/stubs");
const QString SERVER = QStringLiteral("ntp.example.org");
// Each name serves twice: as a file in STUBS_DIR and as the command name looked up through PATH.
const QStringList ALL_STUBS = {"timedatectl", "pkexec", "chronyc", "ntpdate"};

// Expected when timedatectl succeeded but neither step command did; the correction still counts as
// successful then.
const char* const ENABLED_ONLY =
    "NTP sync enabled (timedatectl); an immediate step correction was not available.";

using Env = std::vector<std::pair<const char*, const char*>>;

// A folder of chosen stubs as the whole PATH, a call log, and STUB_* settings
// that are removed again afterwards.
class StubSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _bin = _dir.filePath("bin");
        _log = _dir.filePath("calls.log");
        ASSERT_TRUE(QDir().mkpath(_bin));
        // Linked for every test, so install() has to name only the programs themselves.
        ASSERT_TRUE(QFile::link(STUBS_DIR + "/_stub.sh", _bin + "/_stub.sh"));
        // The environment belongs to the whole process and outlives the fixture, so the old value
        // must be read before the next line replaces it.
        _saved_path = qgetenv("PATH");
        // PATH is replaced, not extended. A stub that a test leaves out is therefore a program
        // that cannot be found, which the no_chronyc, no_pkexec and no_timedatectl cases rely on.
        qputenv("PATH", _bin.toLocal8Bit());
        qputenv("STUB_LOG", _log.toLocal8Bit());
    }
    void TearDown() override {
        qputenv("PATH", _saved_path);
        // A STUB_* setting left behind would change how the stubs behave in the next test of the
        // same process.
        for (const QByteArray& name : _set_names) qunsetenv(name.constData());
        qunsetenv("STUB_LOG");
    }

    // Call at most once per stub in a test: QFile::link fails when the link name already exists.
    void install(const QStringList& stubs) {
        for (const QString& s : stubs) ASSERT_TRUE(QFile::link(STUBS_DIR + "/" + s, _bin + "/" + s)) << s.toStdString();
    }
    void set_env(const Env& env) {
        for (const auto& [name, value] : env) {
            qputenv(name, value);
            // Recorded so that TearDown() can unset it; a name listed twice does no harm there.
            _set_names << name;
        }
    }
    // Every stub call in order, as "program<TAB>arg<TAB>...".
    QStringList calls() const {
        QFile f(_log);
        // The log does not exist until a stub writes to it, so a missing file means that nothing
        // ran.
        if (!f.open(QIODevice::ReadOnly)) return {};
        // Skipping empty parts drops the piece after the final newline. A call whose last argument
        // is empty still keeps its trailing tab, since the line itself is not empty.
        return QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The pid a hung stub recorded before it went to sleep.
    std::optional<pid_t> hung_pid(const QString& stub) const {
        // The file sits beside the log, for example calls.log.pid.chronyc.
        QFile f(_log + ".pid." + stub);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        // Text that is not a number becomes 0. kill(0, 0) addresses the caller's own process group
        // and succeeds, so the check in HungCommand would then fail instead of passing by mistake.
        return static_cast<pid_t>(f.readAll().trimmed().toLongLong());
    }

    // Deleted with the fixture object. GoogleTest builds a new fixture for each test, so each one
    // starts without installed programs or logged calls.
    QTemporaryDir _dir;
    QString _bin, _log;
    QByteArray _saved_path;
    QList<QByteArray> _set_names;
};

struct Outcome {
    bool ok = false;
    QString text;  // result, or the TimeSyncError message
};

// Turns a return or a TimeSyncError into one comparable value. Other exception types pass through
// and fail the test.
Outcome outcome_of(const std::function<QString()>& f) {
    try {
        return {true, f()};
    } catch (const TimeSyncError& e) {
        return {false, e.message()};
    }
}

// Expected log lines. A command run through pkexec leaves two entries, first pkexec's own and then
// that of the program it started; when pkexec refuses, only the first appears.
const QString TD = QStringLiteral("timedatectl\tset-ntp\ttrue");
const QString PK_CHRONYC = QStringLiteral("pkexec\tchronyc\tmakestep");
const QString CHRONYC = QStringLiteral("chronyc\tmakestep");
// The host is spelled out here and in NTPDATE, so both must change together with SERVER.
const QString PK_NTPDATE = QStringLiteral("pkexec\tntpdate\t-u\tntp.example.org");
const QString NTPDATE = QStringLiteral("ntpdate\t-u\tntp.example.org");

struct LinuxCase {
    // Becomes the test's name suffix, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    QStringList stubs;
    Env env;
    bool ok;
    QString text;          // the result, or the error message
    bool text_is_prefix;   // the text ends in a system description
    // The complete expected log in order; an extra, missing or reordered call fails the case.
    QStringList calls;
};

// StubSystem already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LinuxCorrection : public StubSystem, public ::testing::WithParamInterface<LinuxCase> {};

TEST_P(LinuxCorrection, Branch) {
    const LinuxCase& c = GetParam();
    install(c.stubs);
    set_env(c.env);
    const Outcome out = outcome_of([] { return sync_system_clock(SERVER, 5.0); });
    EXPECT_EQ(out.ok, c.ok) << out.text.toStdString();
    if (c.text_is_prefix) {
        EXPECT_TRUE(out.text.startsWith(c.text)) << out.text.toStdString();
        // The prefix alone would satisfy startsWith(), so the text must also be longer than it.
        EXPECT_GT(out.text.size(), c.text.size()) << "the reason is missing";
    } else {
        EXPECT_EQ(out.text, c.text);
    }
    EXPECT_EQ(calls(), c.calls);
}

// The cases follow the fallback order: timedatectl, then chronyc, then ntpdate, both step commands
// through pkexec. With no_chronyc, pkexec is logged but chronyc is not, and ntpdate follows. With
// no_pkexec the step programs are installed yet never started directly, so only timedatectl is
// logged. In neither_step_succeeds the failing ntpdate prints "no server", which must not appear
// in the result. When timedatectl fails, its stderr is preferred to its stdout, and nothing
// further runs.
INSTANTIATE_TEST_SUITE_P(
    Stubs, LinuxCorrection,
    ::testing::Values(
        LinuxCase{"chronyc_steps", ALL_STUBS, {{"STUB_CHRONYC_STDOUT", "200 OK\n"}}, true, "200 OK", false,
                  {TD, PK_CHRONYC, CHRONYC}},
        LinuxCase{"chronyc_says_nothing", ALL_STUBS, {}, true, "Clock stepped to NTP time.", false,
                  {TD, PK_CHRONYC, CHRONYC}},
        LinuxCase{"ntpdate_after_chronyc_fails", ALL_STUBS,
                  {{"STUB_CHRONYC_EXIT", "1"},
                   {"STUB_CHRONYC_STDERR", "506 Cannot talk to daemon\n"},
                   {"STUB_NTPDATE_STDOUT", "  step time server 10.0.0.1 offset +0.2 sec\n"}},
                  true, "step time server 10.0.0.1 offset +0.2 sec", false,
                  {TD, PK_CHRONYC, CHRONYC, PK_NTPDATE, NTPDATE}},
        LinuxCase{"ntpdate_says_nothing", ALL_STUBS, {{"STUB_CHRONYC_EXIT", "1"}}, true,
                  "Clock stepped to NTP time.", false, {TD, PK_CHRONYC, CHRONYC, PK_NTPDATE, NTPDATE}},
        LinuxCase{"no_chronyc", {"timedatectl", "pkexec", "ntpdate"}, {{"STUB_NTPDATE_STDOUT", "stepped"}},
                  true, "stepped", false, {TD, PK_CHRONYC, PK_NTPDATE, NTPDATE}},
        LinuxCase{"neither_step_succeeds", ALL_STUBS,
                  {{"STUB_CHRONYC_EXIT", "1"}, {"STUB_NTPDATE_EXIT", "1"}, {"STUB_NTPDATE_STDOUT", "no server"}},
                  true, ENABLED_ONLY, false, {TD, PK_CHRONYC, CHRONYC, PK_NTPDATE, NTPDATE}},
        LinuxCase{"no_pkexec", {"timedatectl", "chronyc", "ntpdate"}, {}, true, ENABLED_ONLY, false, {TD}},
        LinuxCase{"authentication_refused", ALL_STUBS, {{"STUB_PKEXEC_EXIT", "126"}}, true, ENABLED_ONLY,
                  false, {TD, PK_CHRONYC, PK_NTPDATE}},
        LinuxCase{"timedatectl_fails_with_stderr", ALL_STUBS,
                  {{"STUB_TIMEDATECTL_EXIT", "1"},
                   {"STUB_TIMEDATECTL_STDERR", "Failed to set ntp: Access denied\n"},
                   {"STUB_TIMEDATECTL_STDOUT", "not this"}},
                  false, "timedatectl failed: Failed to set ntp: Access denied", false, {TD}},
        LinuxCase{"timedatectl_fails_with_stdout", ALL_STUBS,
                  {{"STUB_TIMEDATECTL_EXIT", "3"}, {"STUB_TIMEDATECTL_STDOUT", "  NTP not supported \n"}},
                  false, "timedatectl failed: NTP not supported", false, {TD}},
        LinuxCase{"timedatectl_fails_silently", ALL_STUBS, {{"STUB_TIMEDATECTL_EXIT", "1"}}, false,
                  "timedatectl failed: ", false, {TD}},
        LinuxCase{"no_timedatectl", {"pkexec", "chronyc", "ntpdate"}, {}, false, "Could not run timedatectl: ",
                  true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A command that hangs is killed after the limit; a hung timedatectl fails
// the correction, a hung step command only moves on to the next one.
struct HungCase {
    const char* name;
    // Must be the program whose STUB_*_SLEEP is set in env, because its pid file is read
    // afterwards.
    const char* hung_stub;
    Env env;
    bool ok;
    QString text;
    bool text_is_prefix;
    QStringList calls;
};

class HungCommand : public StubSystem, public ::testing::WithParamInterface<HungCase> {};

TEST_P(HungCommand, IsKilledAfterTheLimit) {
    const HungCase& c = GetParam();
    install(ALL_STUBS);
    set_env(c.env);
    // The limit of 0.5 s is far below the stub's 60 s sleep, so the call can only return early by
    // ending the hung command.
    const Outcome out = outcome_of([] { return sync_system_clock(SERVER, 0.5); });
    EXPECT_EQ(out.ok, c.ok) << out.text.toStdString();
    if (c.text_is_prefix)
        EXPECT_TRUE(out.text.startsWith(c.text)) << out.text.toStdString();
    else
        EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(calls(), c.calls);

    const std::optional<pid_t> pid = hung_pid(c.hung_stub);
    // Guards the dereference below and proves that the stub really reached its sleep, so the
    // outcome was not caused by something else.
    ASSERT_TRUE(pid.has_value()) << "the stub never hung";
    // Killed and reaped: the process no longer exists.
    errno = 0;
    // Signal 0 sends nothing and only tests whether the pid exists. A killed process that nobody
    // has waited for still exists as a zombie and would make this return 0. In the chronyc case
    // the pid is that of chronyc itself, although the command started was pkexec.
    EXPECT_EQ(::kill(*pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// In the chronyc case ntpdate still succeeds after chronyc has used up its 0.5 s, so the limit
// must apply to each command separately.
INSTANTIATE_TEST_SUITE_P(
    Stubs, HungCommand,
    ::testing::Values(
        HungCase{"timedatectl", "timedatectl", {{"STUB_TIMEDATECTL_SLEEP", "60"}}, false,
                 "Could not run timedatectl: ", true, {TD}},
        HungCase{"chronyc", "chronyc", {{"STUB_CHRONYC_SLEEP", "60"}, {"STUB_NTPDATE_STDOUT", "stepped"}}, true,
                 "stepped", false, {TD, PK_CHRONYC, CHRONYC, PK_NTPDATE, NTPDATE}}),
    [](const auto& info) { return std::string(info.param.name); });

// Names that could be read as options or shell syntax never reach a
// command: the correction is refused before anything runs.
TEST_F(StubSystem, RefusedServerNamesRunNothing) {
    // With every stub available, an empty log can only mean that the name was refused, not that a
    // program was missing.
    install(ALL_STUBS);
    const QString refused[] = {
        "",           " ",          "pool.ntp.org ", "\tpool.ntp.org", "pool\"ntp.org", "'pool.ntp.org'",
        "-oops",      "--help",     "-",             "p\u00f6ol.ntp.org", "\u0440ool.ntp.org", "a;b",
        "a b",        "x\ny",       "$(reboot)",     "a/b",           "a&b",           "host%TEMP%",
        "a_b.org",    "[::1]",
    };
    for (const QString& name : refused) {
        const Outcome out = outcome_of([&] { return sync_system_clock(name, 5.0); });
        EXPECT_FALSE(out.ok) << name.toStdString();
        EXPECT_EQ(out.text,
                  QStringLiteral("\"%1\" is not a valid host name or address for an NTP server").arg(name));
        // The log is not cleared between names, so a command started for an earlier name would
        // show up here too.
        EXPECT_EQ(calls(), QStringList()) << name.toStdString();
    }
}

TEST_F(StubSystem, AcceptedServerNamesReachNtpdateUnchanged) {
    install(ALL_STUBS);
    // If chronyc succeeded, the correction would stop there and the server name would never be
    // passed to a command.
    set_env({{"STUB_CHRONYC_EXIT", "1"}});
    for (const QString name : {"pool.ntp.org", "192.168.1.10", "::1", "fe80::1:2", "time-a.example-1.net",
                               "NTP1.EXAMPLE.ORG", "a-"}) {
        // Starts a fresh log for each name, so that the index used below counts only this round's
        // calls.
        QFile::remove(_log);
        const Outcome out = outcome_of([&] { return sync_system_clock(name, 5.0); });
        EXPECT_TRUE(out.ok) << name.toStdString() << ": " << out.text.toStdString();
        // Entries 0 to 3 are timedatectl, pkexec chronyc, chronyc and pkexec ntpdate; entry 4 is
        // ntpdate itself. value() yields an empty string when there are fewer entries, so the
        // comparison fails without an out-of-range access.
        EXPECT_EQ(calls().value(4), "ntpdate\t-u\t" + name);
    }
}

TEST_F(StubSystem, OtherSystemsAreNotCorrected) {
    install(ALL_STUBS);
    for (const char* system : {"Darwin", "FreeBSD"}) {
        // Passing the system name in lets these branches run on a Linux host.
        const Outcome out = outcome_of([&] { return _sync_for_system(system, SERVER, 5.0); });
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.text, QStringLiteral("Clock correction is not implemented for %1").arg(system));
    }
    EXPECT_EQ(calls(), QStringList());
}

TEST_F(StubSystem, RunPassesArgumentsVerbatimAndCapturesOutput) {
    install(ALL_STUBS);
    set_env({{"STUB_NTPDATE_EXIT", "7"},
             {"STUB_NTPDATE_STDOUT", "out \xc3\xa9\n"},
             {"STUB_NTPDATE_STDERR", "err\n"}});
    // The first element is the program. A shell would split "a b", expand "*" and drop the quotes,
    // so these arguments arrive unchanged only if no shell interprets them. The final empty
    // argument must survive as well.
    const QStringList args = {"ntpdate", "a b", "$(touch pwned)", "x;y", "'q'", "\"dq\"", "*", ""};
    const RunResult r = _run(args, 5.0);
    // A non-zero exit is reported in the result, not thrown; RunError is for a program that could
    // not be run.
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, QStringLiteral("out \u00e9\n"));
    EXPECT_EQ(r.err, QStringLiteral("err\n"));
    // The stub logs its name and arguments separated by tabs, so joining the argument list gives
    // exactly the one expected entry.
    EXPECT_EQ(calls(), QStringList{args.join('\t')});
    EXPECT_FALSE(QFile::exists(QDir::current().filePath("pwned")));
}

// Global because a Qt message handler is a plain function pointer and cannot capture a local list.
QStringList qt_warnings;
void record_qt_warning(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtDebugMsg && type != QtInfoMsg) qt_warnings << msg;
}

// The control runs the correction on a plain worker thread, which has no Qt
// event loop: the commands still run, hang-kills still work, and Qt has
// nothing to warn about.
TEST_F(StubSystem, WorksOnAWorkerThread) {
    install(ALL_STUBS);
    // chronyc hangs and ntpdate succeeds, so one run covers both killing a command and starting
    // another on the worker thread.
    set_env({{"STUB_CHRONYC_SLEEP", "60"}, {"STUB_NTPDATE_STDOUT", "stepped\n"}});
    qt_warnings.clear();
    // The handler is process-wide, so it is in place only while the worker runs and is put back
    // before the checks.
    const QtMessageHandler previous = qInstallMessageHandler(record_qt_warning);
    Outcome out;
    // outcome_of() catches TimeSyncError inside the thread; an exception leaving a std::thread
    // function would terminate the process.
    std::thread worker([&] { out = outcome_of([] { return sync_system_clock(SERVER, 0.5); }); });
    // out and qt_warnings may be read only after the join, since the worker writes to them without
    // a lock.
    worker.join();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(out.ok) << out.text.toStdString();
    EXPECT_EQ(out.text, "stepped");
    EXPECT_EQ(qt_warnings, QStringList());
}

TEST_F(StubSystem, RunFailsForAMissingProgram) {
    // No stub was installed in this test, so chronyc cannot be found on PATH.
    EXPECT_THROW(_run({"chronyc", "makestep"}, 5.0), RunError);
    // An empty list names no program and must give the same error type.
    EXPECT_THROW(_run({}, 5.0), RunError);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// The Windows Time service's settings (start type, source) change only with
// the operator's consent; without it the correction only starts the service
// and asks it to resync. The resync is always last (it alone is repeated
// elevated), and the question names every lasting change.
TEST(WindowsClockCommands, ServiceSettingsChangeOnlyWithConsent) {
    const QList<QStringList> resync_only = _windows_clock_commands(SERVER, TimeServiceSetup::leave_as_is);
    // Compared as a whole list, so any additional command, such as one that changes a setting,
    // fails the test.
    EXPECT_EQ(resync_only, (QList<QStringList>{{"net", "start", "w32time"}, {"w32tm", "/resync", "/force"}}));

    const QList<QStringList> configured = _windows_clock_commands(SERVER, TimeServiceSetup::configure);
    // last() must not be called on an empty list.
    ASSERT_FALSE(configured.isEmpty());
    EXPECT_EQ(configured.last(), (QStringList{"w32tm", "/resync", "/force"}));
    // sc expects "start=" and its value as separate arguments. contains() leaves the position of
    // this command open; only the resync is tied to the end.
    EXPECT_TRUE(configured.contains(QStringList{"sc", "config", "w32time", "start=", "demand"}));
    EXPECT_TRUE(configured.contains(QStringList{"w32tm", "/config", "/manualpeerlist:" + SERVER,
                                                "/syncfromflags:manual", "/reliable:YES", "/update"}));

    // The question must carry the same start type and peer list as the commands above, so a change
    // to either has to be made in both.
    const QString question = time_service_changes_text(SERVER);
    for (const QString& part : {QStringLiteral("start= demand"), QStringLiteral("/manualpeerlist:") + SERVER,
                                QStringLiteral("administrator")})
        EXPECT_TRUE(question.contains(part)) << part.toStdString();
}

}  // namespace
}  // namespace vantrel
