// The Sync Clock control on the real main window, offscreen.
//
// Every test runs the real VantrelApp with a temporary HOME, a local SNTP
// responder as the NTP server, and PATH holding nothing but the stub
// timedatectl/pkexec/chronyc/ntpdate programs, so no real clock command can
// ever run. The state tables are driven by handing ClockOffsetAnswer and
// ClockSyncAnswer to the clock as its workers would; the round-trip tests let the real
// workers measure against the responder and correct through the stubs.

#include <gtest/gtest.h>

#include <QApplication>
#include <optional>
#include <variant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <optional>
#include <thread>
#include <variant>

#include "app/clock/clock_control.h"
#include "app/radio/receiver_control.h"
#include "app/settings/settings_store.h"
#include "app/widgets/constants.h"
#include "app/settings/live_values.h"
#include "app/shell/main_window.h"
#include "app/widgets/palette.h"
#include "app/shell/vantrel_app.h"
#include "support/gui_helpers.h"
#include "core/settings/config.h"
#include "core/support/worker.h"
#include "support/app_harness.h"
#include "support/sntp_responder.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

const QString STUBS_DIR = QStringLiteral(VANTREL_SOURCE_DIR "/tests/support/stubs");
const QString EM_DASH = QStringLiteral("\u2014");
const QString TIMEDATECTL_CALL = QStringLiteral("timedatectl\tset-ntp\ttrue");

// The style sheet that one CLOCK_BUTTON_COLORS entry gives a button: the
// whole entry, background, text and pressed background together.
QString style_of(const ButtonColors& colors) {
    QPushButton scratch;
    apply_button_colors(&scratch, colors);
    return scratch.styleSheet();
}

QString name_of(const ButtonColors& c) {
    if (&c == &CLOCK_BUTTON_COLORS::green) return "green";
    if (&c == &CLOCK_BUTTON_COLORS::orange) return "orange";
    return "neutral";
}

// What the toolbar shows of the clock: button state, enabled, label and its
// colour.
struct ClockView {
    QString button;  // "neutral", "green", "orange" or "other: <style>"
    bool enabled = false;
    QString label;
    QString label_color;
};

// What reaches the clock: a worker's answer, or a decode from WSJT-X.
using ClockAnswer = std::variant<ClockOffsetAnswer, ClockSyncAnswer, WsjtxMessage>;

class ClockApp : public test::AppHarness {
protected:
    void SetUp() override {
        AppHarness::SetUp();
        _saved_path = qgetenv("PATH");

        // Only the stubs on PATH; each call is logged.
        _bin = _home.filePath("bin");
        _log = _home.filePath("stub-calls.log");
        ASSERT_TRUE(QDir().mkpath(_bin));
        for (const char* s : {"_stub.sh", "timedatectl", "pkexec", "chronyc", "ntpdate"})
            ASSERT_TRUE(QFile::link(STUBS_DIR + "/" + s, _bin + "/" + s)) << s;
        qputenv("PATH", _bin.toLocal8Bit());
        set_env("STUB_LOG", _log.toLocal8Bit());
        set_env("STUB_CHRONYC_STDOUT", "200 OK");

        // The NTP server is the local responder.
        _ntp_port = _responder.port();
        write_config(R"({"ntp_server": "127.0.0.1", "clock_autosync_enabled": false})");
        start();
        // Whatever answer reaches the clock is seen here first.
        QObject::connect(&clock(), &ClockControl::offset_answered, &clock(), [this](const ClockOffsetAnswer& a) {
            _before_handlers.push_back({QStringLiteral("offset_answered"), view()});
            if (_holding) _held = ClockAnswer{a};
        });
        QObject::connect(&clock(), &ClockControl::sync_answered, &clock(), [this](const ClockSyncAnswer& a) {
            _before_handlers.push_back({QStringLiteral("sync_answered"), view()});
            if (_holding) _held = ClockAnswer{a};
        });
        _btn = _window->findChild<QPushButton*>("btn_sync_clock");
        _lbl = _window->findChild<QLabel*>("lbl_clock_status");
        ASSERT_TRUE(_btn && _lbl);
    }

    void TearDown() override {
        AppHarness::TearDown();
        for (const QByteArray& name : _set_names) qunsetenv(name.constData());
        qputenv("PATH", _saved_path);
    }

    void set_env(const char* name, const QByteArray& value) {
        qputenv(name, value);
        _set_names << name;
    }

    static bool wait_for_workers(std::chrono::milliseconds limit = 30s) {
        QElapsedTimer t;
        t.start();
        while (running_workers() > 0) {
            if (t.elapsed() > limit.count()) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    ClockControl& clock() { return _app->clock(); }

    ClockView view() const {
        ClockView v;
        const QString style = _btn->styleSheet();
        for (const ButtonColors* c : {&CLOCK_BUTTON_COLORS::neutral, &CLOCK_BUTTON_COLORS::green,
                                      &CLOCK_BUTTON_COLORS::orange}) {
            if (style == style_of(*c)) v.button = name_of(*c);
        }
        if (v.button.isEmpty()) v.button = "other: " + style;
        v.enabled = _btn->isEnabled();
        v.label = _lbl->text();
        v.label_color = _lbl->palette().color(QPalette::WindowText).name();
        return v;
    }

    // Waits for the clock worker just started to answer, and takes its
    // answer before the clock handles it (the test hands it on with post).
    std::optional<ClockAnswer> take_clock_worker_event(std::chrono::milliseconds limit = 30s) {
        _held.reset();
        _holding = true;
        clock().hold_answers = true;
        (void)QTest::qWaitFor([&] { return _held.has_value(); }, int(limit.count()));
        clock().hold_answers = false;
        _holding = false;
        std::optional<ClockAnswer> found = std::move(_held);
        _held.reset();
        return found;
    }

    // Hands one answer to the clock, as its worker's answer arrives.
    void post(ClockAnswer answer) {
        std::visit(
            [this](auto& a) {
                using T = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<T, ClockOffsetAnswer>) {
                    clock().on_clock_offset(a);
                } else if constexpr (std::is_same_v<T, ClockSyncAnswer>) {
                    clock().on_clock_sync_result(a);
                } else {
                    _app->receiver().message_queue().put(a);
                    _app->receiver().drain_messages();
                }
            },
            answer);
    }

    QStringList stub_calls() const {
        QFile f(_log);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QString _bin, _log;
    QByteArray _saved_path;
    QList<QByteArray> _set_names;
    test::SntpResponder _responder{0.0};
    QPushButton* _btn = nullptr;
    QLabel* _lbl = nullptr;
    std::vector<std::pair<QString, ClockView>> _before_handlers;
    // take_clock_worker_event: the worker's answer, held back.
    bool _holding = false;
    std::optional<ClockAnswer> _held;
};

const QString GREEN = QString::fromLatin1(STATUS_GREEN);
const QString AMBER = QString::fromLatin1(STATUS_AMBER);
const QString RED = QString::fromLatin1(STATUS_RED);
const QString GRAY = QString::fromLatin1(STATUS_GRAY);

}  // namespace

// ------------------------------------------------------------ start-up

TEST_F(ClockApp, StartsIdleNeutralWithTheTenMinuteCheckArmed) {
    const ClockView v = view();
    EXPECT_EQ(v.button, "neutral");
    EXPECT_TRUE(v.enabled);
    EXPECT_EQ(v.label, "");
    EXPECT_EQ(v.label_color, GRAY);
    EXPECT_EQ(_btn->text(), "Sync Clock");
    EXPECT_FALSE(clock().clock_sync_in_progress());
    EXPECT_TRUE(clock().autosync_job().is_armed());
    EXPECT_EQ(clock().autosync_job().interval_ms(), 600000);
}

TEST_F(ClockApp, ButtonStatesAreAppliedWhole) {
    struct Case {
        const char* state;
        const char* bg;
        const char* fg;
        const char* pressed;
    };
    const Case cases[] = {
        {"green", "#1a7f37", "white", "#166430"},
        {"orange", "#b8860b", "white", "#96700a"},
        {"neutral", "#f0f0f0", "black", "#e2e2e2"},
        {"purple", "#f0f0f0", "black", "#e2e2e2"},  // unknown name: neutral
        {"", "#f0f0f0", "black", "#e2e2e2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // Start from another state so that a partial update would show.
        clock().set_clock_button_style(std::string_view(c.state) == "orange" ? u"green" : u"orange");
        clock().set_clock_button_style(QString::fromLatin1(c.state));
        const QString style = _btn->styleSheet();
        EXPECT_EQ(style, style_of(ButtonColors{c.bg, c.fg, c.pressed}));
        EXPECT_TRUE(style.contains(c.pressed)) << style.toStdString();
        EXPECT_EQ(_btn->property("vantrel_bg").toString(), c.bg);
        EXPECT_EQ(_btn->property("vantrel_fg").toString(), c.fg);
    }
}

// ------------------------------------------------------ the state tables

namespace {

// One row of the transition table, from Checking (after a press of the
// button): the events posted in order, and what the toolbar shows after the
// last one.
struct Transition {
    const char* name;
    std::vector<ClockAnswer> events;
    QString label;
    QString label_color;
    QString button;
    bool in_progress;     // Checking/Correcting (true) or Idle (false)
    bool correction_run;  // a correction worker was started by the last event
};

std::vector<Transition> transitions() {
    auto offset = [](double s) { return ClockAnswer{ClockOffsetAnswer{true, s, {}}}; };
    auto offset_error = [](const char* d) { return ClockAnswer{ClockOffsetAnswer{false, 0.0, d}}; };
    auto synced = [](const char* d) { return ClockAnswer{ClockSyncAnswer{true, d}}; };
    auto sync_failed = [](const char* d) { return ClockAnswer{ClockSyncAnswer{false, d}}; };
    auto in_sync = [](const char* o) { return QStringLiteral("In sync (offset %1 ms)").arg(o); };
    auto correcting = [](const char* o) { return QStringLiteral("Offset %1 ms \u2014 correcting...").arg(o); };
    return {
        // Checking -> Idle: failures.
        {"unreachable", {offset_error("Could not reach 127.0.0.1: timed out")},
         "Error: Could not reach 127.0.0.1: timed out", RED, "orange", false, false},
        {"malformed", {offset_error("Malformed NTP response")}, "Error: Malformed NTP response", RED, "orange",
         false, false},
        {"unexpected_check_failure", {offset_error("Unexpected error: runtime_error: no socket")},
         "Error: Unexpected error: runtime_error: no socket", RED, "orange", false, false},
        // Checking -> Idle: in sync; the sign always shown, halves to even.
        {"zero", {offset(0.0)}, in_sync("+0"), GREEN, "green", false, false},
        {"negative_zero", {offset(-0.0)}, in_sync("-0"), GREEN, "green", false, false},
        {"small_negative_keeps_sign", {offset(-0.0003)}, in_sync("-0"), GREEN, "green", false, false},
        {"half_ms_to_even_zero", {offset(0.0005)}, in_sync("+0"), GREEN, "green", false, false},
        {"negative_half_ms_to_even_zero", {offset(-0.0005)}, in_sync("-0"), GREEN, "green", false, false},
        {"one_and_a_half_up_to_two", {offset(0.0015)}, in_sync("+2"), GREEN, "green", false, false},
        {"two_and_a_half_down_to_two", {offset(0.0025)}, in_sync("+2"), GREEN, "green", false, false},
        {"sixty_two_and_a_half", {offset(0.0625)}, in_sync("+62"), GREEN, "green", false, false},
        {"minus_sixty_two_and_a_half", {offset(-0.0625)}, in_sync("-62"), GREEN, "green", false, false},
        {"minus_87", {offset(-0.087)}, in_sync("-87"), GREEN, "green", false, false},
        {"just_under_threshold_shows_100", {offset(0.0999)}, in_sync("+100"), GREEN, "green", false, false},
        {"half_under_threshold_shows_100", {offset(0.0995)}, in_sync("+100"), GREEN, "green", false, false},
        {"negative_half_under_threshold", {offset(-0.0995)}, in_sync("-100"), GREEN, "green", false, false},
        // Checking -> Correcting: 100 ms and more either way.
        {"exactly_threshold", {offset(0.1)}, correcting("+100"), AMBER, "orange", true, true},
        {"exactly_negative_threshold", {offset(-0.1)}, correcting("-100"), AMBER, "orange", true, true},
        {"minus_250", {offset(-0.25)}, correcting("-250"), AMBER, "orange", true, true},
        {"plus_153", {offset(0.153)}, correcting("+153"), AMBER, "orange", true, true},
        {"half_to_even_up", {offset(0.1875)}, correcting("+188"), AMBER, "orange", true, true},
        {"negative_half_to_even_up", {offset(-0.1875)}, correcting("-188"), AMBER, "orange", true, true},
        {"an_hour_ahead", {offset(3600.5)}, correcting("+3600500"), AMBER, "orange", true, true},
        // Correcting -> Idle.
        {"synced", {offset(0.25), synced("Clock stepped to NTP time.")}, "Synced: Clock stepped to NTP time.",
         GREEN, "orange", false, false},
        {"sync_failed", {offset(0.25), sync_failed("timedatectl failed: Access denied")},
         "Sync failed: timedatectl failed: Access denied", RED, "orange", false, false},
        {"sync_unexpected_failure", {offset(-2.0), sync_failed("Unexpected error: bad_alloc: std::bad_alloc")},
         "Sync failed: Unexpected error: bad_alloc: std::bad_alloc", RED, "orange", false, false},
        {"system_without_correction", {offset(0.5), sync_failed("Clock correction is not implemented for Darwin")},
         "Sync failed: Clock correction is not implemented for Darwin", RED, "orange", false, false},
    };
}

void PrintTo(const Transition& t, std::ostream* os) { *os << t.name; }

class ClockTransitions : public ClockApp, public ::testing::WithParamInterface<Transition> {};

}  // namespace

TEST_P(ClockTransitions, FromChecking) {
    const Transition& t = GetParam();
    // Idle -> Checking by a press of the button: a real measurement starts.
    QTest::mouseClick(_btn, Qt::LeftButton);
    const ClockView checking = view();
    EXPECT_EQ(checking.label, "checking...");
    EXPECT_EQ(checking.label_color, AMBER);
    EXPECT_EQ(checking.button, "neutral");  // the colour stays
    EXPECT_FALSE(checking.enabled);
    EXPECT_TRUE(clock().clock_sync_in_progress());

    for (std::size_t i = 0; i < t.events.size(); ++i) {
        // The real worker's own result is taken away; ours stands for it.
        std::optional<ClockAnswer> real = take_clock_worker_event();
        ASSERT_TRUE(real.has_value()) << "no worker result before event " << i;
        const bool expect_offset = std::holds_alternative<ClockOffsetAnswer>(t.events[i]);
        EXPECT_EQ(std::holds_alternative<ClockOffsetAnswer>(*real), expect_offset);
        post(t.events[i]);
    }

    const ClockView v = view();
    EXPECT_EQ(v.label, t.label);
    EXPECT_EQ(v.label_color, t.label_color);
    EXPECT_EQ(v.button, t.button);
    EXPECT_EQ(v.enabled, !t.in_progress);
    EXPECT_EQ(clock().clock_sync_in_progress(), t.in_progress);
    if (t.correction_run) {
        std::optional<ClockAnswer> real = take_clock_worker_event();
        ASSERT_TRUE(real.has_value());
        ASSERT_TRUE(std::holds_alternative<ClockSyncAnswer>(*real));
        // Through the stubs: timedatectl, then chronyc under pkexec.
        const auto& r = std::get<ClockSyncAnswer>(*real);
        EXPECT_TRUE(r.ok) << r.detail.toStdString();
        EXPECT_EQ(r.detail, "200 OK");
        EXPECT_EQ(stub_calls().value(0), TIMEDATECTL_CALL);
    } else {
        EXPECT_TRUE(stub_calls().isEmpty() || t.events.size() == 2) << stub_calls().join(" | ").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ClockTransitions, ::testing::ValuesIn(transitions()),
                         [](const ::testing::TestParamInfo<Transition>& i) { return std::string(i.param.name); });

// Idle -> Checking keeps the colour of the last outcome; every trigger of a
// check during Checking or Correcting does nothing, while the 10-minute
// timer is still re-armed.
TEST_F(ClockApp, TriggersDuringACycleStartNothing) {
    _app->live().clock_autosync_enabled.set_value(true);

    // A green outcome first, then a new press: the button stays green.
    clock().start_clock_check();
    ASSERT_TRUE(take_clock_worker_event());
    post(ClockOffsetAnswer{true, 0.01, {}});
    ASSERT_EQ(view().button, "green");
    const int after_first = _responder.requests();
    QTest::mouseClick(_btn, Qt::LeftButton);
    EXPECT_EQ(view().button, "green");
    EXPECT_EQ(view().label, "checking...");
    ASSERT_TRUE(take_clock_worker_event());
    EXPECT_EQ(_responder.requests(), after_first + 1);

    struct Trigger {
        const char* name;
        std::function<void()> fire;
    };
    const Trigger triggers[] = {
        {"button press", [&] { QTest::mouseClick(_btn, Qt::LeftButton); }},
        {"button action", [&] { clock().sync_clock_clicked(); }},
        {"check start", [&] { clock().start_clock_check(); }},
        {"10-minute tick",
         [&] {
             clock().autosync_job().cancel();  // as after the timer fired
             clock().auto_sync_clock_tick();
         }},
    };
    auto nothing_starts = [&](const char* phase) {
        for (const Trigger& t : triggers) {
            SCOPED_TRACE(std::string(phase) + ": " + t.name);
            const ClockView before = view();
            const int requests = _responder.requests();
            const int calls = stub_calls().size();
            const std::size_t answers = _before_handlers.size();
            t.fire();
            EXPECT_TRUE(wait_for_workers());
            QCoreApplication::processEvents();
            EXPECT_EQ(_responder.requests(), requests);
            EXPECT_EQ(stub_calls().size(), calls);
            EXPECT_EQ(_before_handlers.size(), answers) << "no worker answered";
            EXPECT_EQ(view().label, before.label);
            EXPECT_EQ(view().button, before.button);
            EXPECT_FALSE(_btn->isEnabled());
            EXPECT_TRUE(clock().autosync_job().is_armed());
        }
    };
    nothing_starts("checking");

    post(ClockOffsetAnswer{true, 0.5, {}});  // -> Correcting
    ASSERT_TRUE(take_clock_worker_event());  // the correction's own result
    EXPECT_EQ(stub_calls().count(TIMEDATECTL_CALL), 1);
    nothing_starts("correcting");
    EXPECT_EQ(stub_calls().count(TIMEDATECTL_CALL), 1);

    post(ClockSyncAnswer{false, "timedatectl failed: no"});
    EXPECT_TRUE(_btn->isEnabled());
    // Idle again: the next press starts afresh.
    QTest::mouseClick(_btn, Qt::LeftButton);
    EXPECT_EQ(view().label, "checking...");
    EXPECT_TRUE(take_clock_worker_event());
}

// --------------------------------------------------- the 10-minute timer

TEST_F(ClockApp, TenMinuteTickReadsTheLiveBoxAndAlwaysRearms) {
    struct Case {
        bool ticked;
        bool check_starts;
    };
    for (const Case c : {Case{false, false}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.ticked);
        // The live value, as the settings dialog's check box sets it, saved
        // or not.
        _app->live().clock_autosync_enabled.set_value(c.ticked);
        const int requests = _responder.requests();
        clock().autosync_job().cancel();  // as after the timer fired
        clock().auto_sync_clock_tick();
        EXPECT_TRUE(clock().autosync_job().is_armed());
        EXPECT_EQ(clock().autosync_job().interval_ms(), 600000);
        EXPECT_EQ(clock().clock_sync_in_progress(), c.check_starts);
        EXPECT_EQ(view().label, c.check_starts ? "checking..." : "");
        if (c.check_starts) {
            std::optional<ClockAnswer> real = take_clock_worker_event();
            ASSERT_TRUE(real);
            EXPECT_EQ(_responder.requests(), requests + 1);
            post(std::move(*real));
            _lbl->clear();
        } else {
            EXPECT_TRUE(wait_for_workers());
            EXPECT_EQ(_responder.requests(), requests);
        }
    }
}

// ------------------------------------------------------ the NTP server

TEST_F(ClockApp, ServerIsTheLiveFieldTrimmedOrTheDefault) {
    struct Case {
        const char* field;
        const char* server;
    };
    const Case cases[] = {
        {"", NTP_SERVER},
        {"   \t ", NTP_SERVER},
        {"  ntp.example.org ", "ntp.example.org"},
        {"192.0.2.7", "192.0.2.7"},
    };
    // chronyc refuses, so ntpdate shows the server the correction was given.
    set_env("STUB_CHRONYC_EXIT", "1");
    set_env("STUB_NTPDATE_STDOUT", "adjusted");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        QFile::remove(_log);
        // Each case in a 10-minute cycle of its own (one correction per
        // cycle); the automatic check is off, so the tick checks nothing.
        clock().autosync_job().cancel();
        clock().auto_sync_clock_tick();
        // Checking against the responder; the field changes before the
        // offset arrives, and the correction takes the field of that moment.
        _app->live().ntp_server.set_value(QStringLiteral("127.0.0.1"));
        clock().start_clock_check();
        ASSERT_TRUE(take_clock_worker_event());
        _app->live().ntp_server.set_value(QString::fromLatin1(c.field));
        EXPECT_EQ(clock().current_ntp_server(), c.server);
        post(ClockOffsetAnswer{true, 1.0, {}});
        std::optional<ClockAnswer> real = take_clock_worker_event();
        ASSERT_TRUE(real && std::holds_alternative<ClockSyncAnswer>(*real));
        EXPECT_EQ(std::get<ClockSyncAnswer>(*real).detail, "adjusted");
        EXPECT_TRUE(stub_calls().contains(QStringLiteral("pkexec\tntpdate\t-u\t") + c.server))
            << stub_calls().join(" | ").toStdString();
        post(std::move(*real));
    }
}

TEST_F(ClockApp, CheckAsksTheFieldsServerOfThatMoment) {
    // The responder listens on 127.0.0.1 only: a padded field still reaches it.
    _app->live().ntp_server.set_value(QStringLiteral("  127.0.0.1  "));
    QTest::mouseClick(_btn, Qt::LeftButton);
    std::optional<ClockAnswer> real = take_clock_worker_event();
    ASSERT_TRUE(real && std::holds_alternative<ClockOffsetAnswer>(*real));
    EXPECT_TRUE(std::get<ClockOffsetAnswer>(*real).ok) << std::get<ClockOffsetAnswer>(*real).detail.toStdString();
    EXPECT_EQ(_responder.requests(), 1);
}

// ------------------------------------------ real round trips, real drain

namespace {

const QRegularExpression IN_SYNC(QStringLiteral("^In sync \\(offset [+-]\\d+ ms\\)$"));

// The number in "... offset {offset} ms ..." texts.
int shown_offset(const QString& text) {
    static const QRegularExpression re(QStringLiteral("[Oo]ffset ([+-]\\d+) ms"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 1 << 30;
}

}  // namespace

TEST_F(ClockApp, RoundTripInSyncIsGreen) {
    QTest::mouseClick(_btn, Qt::LeftButton);
    EXPECT_EQ(view().label, "checking...");
    VANTREL_TRY_ASSERT(IN_SYNC.match(view().label).hasMatch(), 10000);
    const ClockView v = view();
    EXPECT_EQ(v.button, "green");
    EXPECT_EQ(v.label_color, GREEN);
    EXPECT_TRUE(v.enabled);
    EXPECT_LE(std::abs(shown_offset(v.label)), 20) << v.label.toStdString();
    EXPECT_TRUE(stub_calls().isEmpty());
}

TEST_F(ClockApp, RoundTripOffIsCorrectedThenRecheckedTwoSecondsLater) {
    _responder.set_clock_offset(-0.25);
    QTest::mouseClick(_btn, Qt::LeftButton);
    // The correction succeeds through the stubs: "Synced" in green, the
    // button stays orange.
    VANTREL_TRY_ASSERT(view().label.startsWith("Synced: "), 15000);
    // Once the correction is reported the clock is right again.
    _responder.set_clock_offset(0.0);
    ClockView v = view();
    EXPECT_EQ(v.label, "Synced: 200 OK");
    EXPECT_EQ(v.label_color, GREEN);
    EXPECT_EQ(v.button, "orange");
    EXPECT_TRUE(v.enabled);
    EXPECT_EQ(stub_calls(), (QStringList{TIMEDATECTL_CALL, "pkexec\tchronyc\tmakestep", "chronyc\tmakestep"}));

    // What the toolbar showed while the correction ran.
    ASSERT_EQ(_before_handlers.size(), 2u);
    const ClockView& correcting = _before_handlers[1].second;
    EXPECT_EQ(_before_handlers[1].first, "sync_answered");
    EXPECT_EQ(correcting.button, "orange");
    EXPECT_FALSE(correcting.enabled);
    EXPECT_EQ(correcting.label_color, AMBER);
    EXPECT_TRUE(correcting.label.endsWith(QStringLiteral(" ms ") + EM_DASH + " correcting..."))
        << correcting.label.toStdString();
    EXPECT_NEAR(shown_offset(correcting.label), -250, 20) << correcting.label.toStdString();

    // The re-check comes by itself ("checking..." until its answer, which
    // arrives at once from the local server) and finds the clock in sync.
    const int requests = _responder.requests();
    VANTREL_TRY_ASSERT(_before_handlers.size() == 3u, 6000);
    EXPECT_EQ(_before_handlers[2].first, "offset_answered");
    EXPECT_EQ(_before_handlers[2].second.label, "checking...");
    EXPECT_FALSE(_before_handlers[2].second.enabled);
    VANTREL_TRY_ASSERT(IN_SYNC.match(view().label).hasMatch(), 10000);
    EXPECT_EQ(_responder.requests(), requests + 1);
    EXPECT_EQ(view().button, "green");
    EXPECT_EQ(stub_calls().count(TIMEDATECTL_CALL), 1);
}

// A clock the correction does not bring in (another program sets it back,
// a time service that ignores the step): one correction per 10-minute
// cycle, and the operator is told instead of being asked for the password
// again and again.
TEST_F(ClockApp, RecheckStillOffCorrectsNoMoreUntilTheNextCycle) {
    _responder.set_clock_offset(-0.25);
    QTest::mouseClick(_btn, Qt::LeftButton);
    VANTREL_TRY_ASSERT(view().label.startsWith("Synced: "), 15000);
    const QStringList one_correction{TIMEDATECTL_CALL, "pkexec\tchronyc\tmakestep", "chronyc\tmakestep"};
    EXPECT_EQ(stub_calls(), one_correction);

    // The re-check still finds the offset: no second correction.
    VANTREL_TRY_ASSERT(view().label.contains("still off after a correction"), 10000);
    VANTREL_TRY_ASSERT(_btn->isEnabled() && !clock().clock_sync_in_progress(), 10000);
    ClockView v = view();
    EXPECT_TRUE(v.label.endsWith(QStringLiteral(" still off after a correction; next try in 10 min")))
        << v.label.toStdString();
    EXPECT_EQ(v.label_color, RED);
    EXPECT_EQ(v.button, "orange");
    EXPECT_EQ(stub_calls(), one_correction);

    // A click in the same cycle checks, but does not correct.
    QTest::mouseClick(_btn, Qt::LeftButton);
    VANTREL_TRY_ASSERT(_btn->isEnabled() && view().label.contains("still off after a correction"), 15000);
    EXPECT_EQ(stub_calls(), one_correction);

    // The next 10-minute tick starts a new cycle: one more correction.
    clock().autosync_job().cancel();  // as after the timer fired
    _app->live().clock_autosync_enabled.set_value(true);
    clock().auto_sync_clock_tick();
    VANTREL_TRY_ASSERT(view().label.startsWith("Synced: "), 15000);
    EXPECT_EQ(stub_calls().count(TIMEDATECTL_CALL), 2);
    VANTREL_TRY_ASSERT(view().label.contains("still off after a correction"), 10000);
    EXPECT_EQ(stub_calls().count(TIMEDATECTL_CALL), 2);
}

TEST_F(ClockApp, RoundTripFailuresAreOrangeAndRed) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString label;
    };
    const Case cases[] = {
        {"receive timestamp zero", [&] { _responder.set_fault(test::SntpResponder::Fault::zero_receive); },
         "Error: Malformed NTP response: no receive timestamp"},
        {"root dispersion all ones", [&] { _responder.set_fault(test::SntpResponder::Fault::huge_dispersion); },
         "Error: Malformed NTP response: root dispersion 65536 s (more than 16 s)"},
        {"short reply",
         [&] {
             _responder.set_fault(test::SntpResponder::Fault::none);
             _responder.set_reply_size(40);
         },
         "Error: Malformed NTP response"},
        {"correction refused",
         [&] {
             _responder.set_reply_size(48);
             _responder.set_clock_offset(1.5);
             set_env("STUB_TIMEDATECTL_EXIT", "1");
             set_env("STUB_TIMEDATECTL_STDERR", "Access denied");
         },
         "Sync failed: timedatectl failed: Access denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        QTest::mouseClick(_btn, Qt::LeftButton);
        VANTREL_TRY_ASSERT(_btn->isEnabled() && view().label != "checking...", 15000);
        const ClockView v = view();
        EXPECT_EQ(v.label, c.label);
        EXPECT_EQ(v.label_color, RED);
        EXPECT_EQ(v.button, "orange");
        EXPECT_FALSE(clock().clock_sync_in_progress());
    }
    // Refused: nothing but timedatectl ran, and nothing is retried.
    EXPECT_EQ(stub_calls(), QStringList{TIMEDATECTL_CALL});
}

// Answers every question box that opens while it lives with `answer`,
// noting "title | text" of each.
class QuestionAnswerer {
public:
    explicit QuestionAnswerer(QMessageBox::StandardButton answer) {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this, answer] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                if (!box || !box->isVisible()) continue;
                questions.push_back(box->windowTitle() + " | " + box->text());
                box->button(answer)->click();
            }
        });
        _timer.start();
    }
    std::vector<QString> questions;

private:
    QTimer _timer;
};

// An offset beyond a day is more likely a broken server's answer than a
// wrong clock: a check the button started asks the operator before the
// correction, a check on a timer never corrects it and says why; an offset
// under a day is corrected as ever.
TEST_F(ClockApp, OffsetBeyondADayIsCorrectedOnlyWhenTheOperatorConfirms) {
    struct Case {
        const char* name;
        double offset_s;
        bool by_button;
        std::optional<QMessageBox::StandardButton> answer;  // nullopt: no question expected
        QString label;  // part of the status after the cycle
        bool corrected;
    };
    const QString beyond = QStringLiteral(" ms (2.0 days) ") + EM_DASH + " more than a day, ";
    const Case cases[] = {
        {"two days, button, declined", 172800.0, true, QMessageBox::No, beyond + "correction not confirmed", false},
        {"two days, timer", 172800.0, false, std::nullopt,
         beyond + "not corrected automatically; press Sync Clock to correct it", false},
        {"two days behind, button, confirmed", -172800.0, true, QMessageBox::Yes, "Synced: 200 OK", true},
        {"an hour, timer", 3600.0, false, std::nullopt, "Synced: 200 OK", true},
    };
    _app->live().clock_autosync_enabled.set_value(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(_log);
        _responder.set_clock_offset(c.offset_s);
        // Answers the question when it comes, noting its text.
        QuestionAnswerer answerer(c.answer.value_or(QMessageBox::No));
        const std::vector<QString>& questions = answerer.questions;
        if (c.by_button) {
            QTest::mouseClick(_btn, Qt::LeftButton);
        } else {
            clock().autosync_job().cancel();  // as after the timer fired
            clock().auto_sync_clock_tick();
        }
        VANTREL_TRY_ASSERT(!clock().clock_sync_in_progress() && view().label.contains(c.label), 15000);
        _responder.set_clock_offset(0.0);  // the re-check after a correction finds the clock right
        const ClockView v = view();
        EXPECT_TRUE(v.label.contains(c.label)) << v.label.toStdString();
        if (!c.corrected) {
            EXPECT_NEAR(shown_offset(v.label) / 1000.0, c.offset_s, 1.0) << v.label.toStdString();
        }
        EXPECT_TRUE(v.enabled);
        if (c.answer) {
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_TRUE(questions[0].startsWith("Large clock correction | The NTP server 127.0.0.1 says that this "
                                                "computer's clock is off by 2.0 days"))
                << questions[0].toStdString();
        } else {
            EXPECT_TRUE(questions.empty());
        }
        if (c.corrected) {
            EXPECT_EQ(stub_calls().count(TIMEDATECTL_CALL), 1);
            EXPECT_EQ(v.label_color, GREEN);
            VANTREL_TRY_ASSERT(IN_SYNC.match(view().label).hasMatch(), 10000);
        } else {
            EXPECT_TRUE(stub_calls().isEmpty()) << stub_calls().join(" | ").toStdString();
            EXPECT_EQ(v.label_color, RED);
            EXPECT_EQ(v.button, "orange");
        }
    }
}

// Where a correction may change the Windows Time service for good (on
// Windows), the operator is asked once, before the first correction; the
// answer is saved and not asked again. (Here the question is switched on;
// the correction itself is the stubbed Linux one.)
TEST_F(ClockApp, TimeServiceChangesAreAskedOnceAndRemembered) {
    clock().asks_time_service_consent = true;
    const struct {
        const char* name;
        std::optional<QMessageBox::StandardButton> answer;  // nullopt: no question expected
        const char* saved;
    } steps[] = {
        {"first correction: asked, declined", QMessageBox::No, "no"},
        {"second correction: not asked again", std::nullopt, "no"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        QFile::remove(_log);
        _responder.set_clock_offset(3.0);
        QuestionAnswerer answerer(step.answer.value_or(QMessageBox::No));
        const std::vector<QString>& questions = answerer.questions;
        // A new 10-minute cycle (the automatic check is off): a correction may be made.
        clock().autosync_job().cancel();
        clock().auto_sync_clock_tick();
        QTest::mouseClick(_btn, Qt::LeftButton);
        ASSERT_TRUE(test::wait_for([&] { return view().label.startsWith(QStringLiteral("Synced: ")); }, 15000))
            << view().label.toStdString();
        _responder.set_clock_offset(0.0);
        ASSERT_TRUE(test::wait_for([&] { return IN_SYNC.match(view().label).hasMatch(); }, 10000))
            << view().label.toStdString();
        if (step.answer) {
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_TRUE(questions[0].startsWith(QStringLiteral(
                "Windows Time service | To correct the clock, Vantrel would change the Windows Time service's")))
                << questions[0].toStdString();
        } else {
            EXPECT_TRUE(questions.empty());
        }
        EXPECT_EQ(_app->settings().saved().windows_time_service_consent.value(), QString::fromLatin1(step.saved));
        EXPECT_EQ(stub_calls().count(TIMEDATECTL_CALL), 1);
    }
}

// The toolbar in each outcome, for the eye (written when
// VANTREL_SCREENSHOT_DIR is set).
// The band's clock check: FT8/FT4 decodes heard on the air give the median
// DT beside the clock status from the 20th on, judged against the last NTP
// check; replays, files and other modes count for nothing.
TEST_F(ClockApp, BandDtMedianBesideTheClockStatus) {
    QLabel* band = _window->lbl_band_dt;
    qint64 now = 1'000'000;
    clock().now_ms = [&now] { return now; };
    auto decode = [](double dt, const char* mode, bool is_new = true, bool off_air = false) {
        Decode d;
        d.is_new = is_new;
        d.decode_time = QTime(12, 0, 0);
        d.snr = -10;
        d.delta_time_s = dt;
        d.delta_frequency_hz = 1200;
        d.mode = QString::fromLatin1(mode);
        d.message = QStringLiteral("CQ DL1ABC JO62");
        d.off_air = off_air;
        WsjtxMessage m;
        m.type = MessageType::decode;
        m.id = QStringLiteral("WSJT-X");
        m.body = d;
        return m;
    };
    for (int i = 0; i < 19; ++i) post(ClockAnswer{decode(0.8, "~")});
    for (const WsjtxMessage& ignored : {decode(0.8, "#"), decode(0.8, "~", false), decode(0.8, "~", true, true)})
        post(ClockAnswer{ignored});
    EXPECT_EQ(band->text(), QString());
    post(ClockAnswer{decode(0.8, "+")});
    EXPECT_EQ(band->text(), QStringLiteral("band DT median +0.8 s, 20 decodes \u2014 check the clock and the audio delay"));
    EXPECT_EQ(band->palette().color(QPalette::WindowText).name(), RED);

    // NTP says the clock is right: the delay is in the sound path.
    post(ClockAnswer{ClockOffsetAnswer{true, 0.02, QString()}});
    EXPECT_EQ(band->text(),
              QStringLiteral("band DT median +0.8 s, 20 decodes \u2014 the clock is right (NTP): sound card or USB delay"));
    if (const QString dir = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        _window->resize(1100, 300);
        QApplication::processEvents();
        _window->grab(QRect(0, 0, 1100, 70)).save(QDir(dir).filePath(QStringLiteral("screenshot-band-dt.png")));
    }

    // Later decodes close to zero outnumber them: fine, in grey.
    for (int i = 0; i < 21; ++i) post(ClockAnswer{decode(0.1, "~")});
    EXPECT_EQ(band->text(), QStringLiteral("band DT median +0.1 s, 41 decodes"));
    EXPECT_EQ(band->palette().color(QPalette::WindowText).name(), GRAY);

    // Minutes later without decodes: too few are left, and the line goes.
    now += BAND_DT_WINDOW_MS + 1;
    post(ClockAnswer{decode(0.1, "~")});
    EXPECT_EQ(band->text(), QString());
}

TEST_F(ClockApp, Screenshot) {
    const QByteArray dir = qgetenv("VANTREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "VANTREL_SCREENSHOT_DIR not set";
    _window->show();
    QWidget* bar = _btn->parentWidget();
    const std::vector<ClockAnswer> outcomes = {ClockOffsetAnswer{true, -0.0003, {}},
                                            ClockOffsetAnswer{true, 0.153, {}},
                                            ClockSyncAnswer{false, "timedatectl failed: Access denied"}};
    QImage sheet(bar->width(), bar->height() * int(outcomes.size()), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    clock().start_clock_check();
    ASSERT_TRUE(take_clock_worker_event());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        post(outcomes[i]);
        if (i == 1) {
            ASSERT_TRUE(take_clock_worker_event());
        }
        QApplication::processEvents();
        p.drawPixmap(0, bar->height() * int(i), bar->grab());
    }
    p.end();
    ASSERT_TRUE(sheet.save(QString::fromLocal8Bit(dir) + "/screenshot-clock.png"));
    _window->grab().save(QString::fromLocal8Bit(dir) + "/screenshot-clock-window.png");
}

// A correction that failed (here a refused password prompt) is not tried
// again by the automatic checks, which say that corrections are paused; the
// button corrects again, and its success ends the pause.
TEST_F(ClockApp, FailedCorrectionPausesTheAutomaticOnesUntilTheButton) {
    _responder.set_clock_offset(1.5);
    set_env("STUB_TIMEDATECTL_EXIT", "1");
    set_env("STUB_TIMEDATECTL_STDERR", "Access denied");
    // The start-up's own steps first (on a busy machine its timer may fire
    // late): with the automatic check switched on before it, it would check
    // the clock itself in the middle of this test.
    // A timer of the same length made after the start-up's fires after it.
    bool startup_done = false;
    QTimer::singleShot(AUTOSTART_MS, &clock(), [&startup_done] { startup_done = true; });
    VANTREL_TRY_ASSERT(startup_done, 15000);
    _app->live().clock_autosync_enabled.set_value(true);
    auto tick = [&] {
        clock().autosync_job().cancel();  // as after the timer fired
        clock().auto_sync_clock_tick();
    };

    tick();
    VANTREL_TRY_ASSERT(_btn->isEnabled() && view().label.startsWith("Sync failed: "), 15000)
        << view().label.toStdString() << " | " << stub_calls().join(" | ").toStdString();
    EXPECT_EQ(view().label, "Sync failed: timedatectl failed: Access denied (automatic correction paused)");
    EXPECT_EQ(stub_calls().count(TIMEDATECTL_CALL), 1);

    // The next ticks check but neither correct nor prompt.
    for (int i = 0; i < 2; ++i) {
        tick();
        VANTREL_TRY_ASSERT(_btn->isEnabled() && view().label.contains("paused after a failed one"), 15000);
        EXPECT_TRUE(view().label.startsWith("Offset +1")) << view().label.toStdString();
        EXPECT_TRUE(view().label.endsWith(" ms " + EM_DASH +
                                          " automatic correction paused after a failed one; press Sync Clock to "
                                          "correct"))
            << view().label.toStdString();
        EXPECT_EQ(view().label_color, RED);
        EXPECT_EQ(stub_calls().count(TIMEDATECTL_CALL), 1);
    }

    // The button corrects; once it succeeded, the ticks correct again.
    set_env("STUB_TIMEDATECTL_EXIT", "0");
    set_env("STUB_TIMEDATECTL_STDERR", "");
    QTest::mouseClick(_btn, Qt::LeftButton);
    VANTREL_TRY_ASSERT(view().label.startsWith("Synced: "), 15000);
    EXPECT_EQ(stub_calls().count(TIMEDATECTL_CALL), 2);
    VANTREL_TRY_ASSERT(_btn->isEnabled() && view().label.contains("still off after a correction"), 15000);
    tick();
    VANTREL_TRY_ASSERT(view().label.startsWith("Synced: "), 15000);
    EXPECT_EQ(stub_calls().count(TIMEDATECTL_CALL), 3);
}
