// The receiver's application side on the real main window: Start and Stop
// with their button states, the error boxes of the Start button, the silent
// autostart, the status tick's texts and colours by the link's age, "WSJT-X
// closed" and the link lost, the last error, the radio bar reset on Stop, and
// the status row's labels that keep their places. Real receivers bind real
// sockets on loopback; a real UDP sender plays WSJT-X.

#include "app/widgets/constants.h"
#include "app/settings/live_values.h"
#include "app/shell/main_window.h"
#include "app/widgets/palette.h"
#include "app/radio/receiver_control.h"
#include "app/settings/settings_store.h"
#include "core/settings/settings.h"
#include "core/support/numbers.h"
#include "app/shell/vantrel_app.h"
#include "core/wsjtx/codec.h"
#include "core/wsjtx/listener.h"
#include "core/wsjtx/udp_socket.h"
#include "support/app_harness.h"
#include "support/gui_helpers.h"
#include "support/wsjtx_sender.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <ostream>

// Readable QString values in failure messages.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
static void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }

namespace vantrel {
namespace {

using testing::WsjtxSender;
using test::BoxCatcher;
using test::wait_for;

constexpr quint32 LOOPBACK = 0x7f000001;

const QString GREEN = QString::fromLatin1(STATUS_GREEN);
const QString AMBER = QString::fromLatin1(STATUS_AMBER);
const QString RED = QString::fromLatin1(STATUS_RED);
const QString GRAY = QString::fromLatin1(STATUS_GRAY);

// A socket on 127.0.0.1 that holds a port without sharing it (no
// SO_REUSEADDR), as another program would.
struct PortHolder {
    UdpSocket sock = UdpSocket::open();
    PortHolder() { sock.bind(UdpEndpoint{LOOPBACK, 0}); }
    quint16 port() const { return sock.local_endpoint().port; }
};

// A port that was free a moment ago.
quint16 free_port() {
    PortHolder h;
    return h.port();
}

// ------------------------------------------------------------------ fixture

// The real window and application with a temporary HOME (settings file and
// store inside it). Unless a test asks for the settings' port, the live port
// holds text that is not a number until the autostart has passed, so the
// autostart leaves the receiver off and the test starts it itself.
class ReceiverControlTest : public test::AppHarness {
protected:
    // Builds the window and the application; with keep_settings_port false
    // there is no autostart, so no receiver runs until the test starts one.
    void launch(bool keep_settings_port = false) {
        _autostart = keep_settings_port;
        start();
        if (!keep_settings_port) {
            QTest::qWait(AUTOSTART_MS * 3);
            ASSERT_EQ(_app->receiver().listener(), nullptr);
        }
    }
    void write_settings_port(int port) {
        _cfg["wsjtx_host"] = "127.0.0.1";
        _cfg["wsjtx_port"] = port;
    }

    template <class T>
    T* find(const char* name) {
        T* wdg = _window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(wdg, nullptr) << name;
        return wdg;
    }
    QLabel* status() { return find<QLabel>("lbl_wsjtx_status"); }
    QLabel* last_error() { return find<QLabel>("lbl_last_error"); }
    QPushButton* btn_start() { return find<QPushButton>("btn_start"); }
    QPushButton* btn_stop() { return find<QPushButton>("btn_stop"); }
    static QString color_of(const QLabel* l) { return l->palette().color(QPalette::WindowText).name(); }

    // Clicks Start with this port text (the host left at its setting).
    void click_start(const QString& port_text) {
        _app->live().port.set_value(port_text);
        QTest::mouseClick(btn_start(), Qt::LeftButton);
    }
    quint16 listener_port() {
        EXPECT_NE(_app->receiver().listener(), nullptr);
        if (!_app->receiver().listener()) return 0;
        const std::optional<UdpEndpoint> ep = _app->receiver().listener()->local_endpoint();
        return ep ? ep->port : 0;
    }
    void expect_stopped_buttons() {
        EXPECT_TRUE(btn_start()->isEnabled());
        EXPECT_FALSE(btn_stop()->isEnabled());
    }
    void expect_running_buttons() {
        EXPECT_FALSE(btn_start()->isEnabled());
        EXPECT_TRUE(btn_stop()->isEnabled());
    }

};

// ------------------------------------------------------------------ status by age

struct AgeCase {
    std::optional<double> age;  // std::nullopt: nothing received yet
    const char* text;
    const QString& color;
};

TEST_F(ReceiverControlTest, StatusTextAndColourByAge) {
    launch();
    BoxCatcher boxes;
    click_start(QStringLiteral("0"));
    ASSERT_NE(_app->receiver().listener(), nullptr);
    ASSERT_TRUE(_app->receiver().listener()->is_running());

    // A whole, exactly representable "now": the ages below stay exact.
    const double now = 1'700'000'000.0;
    _app->receiver().now_seconds = [now] { return now; };
    const AgeCase cases[] = {
        {std::nullopt, "waiting for WSJT-X ...", AMBER},
        {0.0, "connected (last message 0s ago)", GREEN},
        {0.5, "connected (last message 0s ago)", GREEN},  // half to even
        {1.5, "connected (last message 2s ago)", GREEN},
        {2.5, "connected (last message 2s ago)", GREEN},
        {2.6, "connected (last message 3s ago)", GREEN},
        {29.5, "connected (last message 30s ago)", GREEN},
        {30.0, "connected (last message 30s ago)", GREEN},  // boundary is inclusive
        {30.4, "no data for 30s", AMBER},                   // compared unrounded
        {30.5, "no data for 30s", AMBER},
        {31.5, "no data for 32s", AMBER},
        {60.0, "no data for 60s", AMBER},
        {60.5, "disconnected (no data for 60s)", RED},  // over 60, shown as 60
        {60.6, "disconnected (no data for 61s)", RED},
        {3600.0, "disconnected (no data for 3600s)", RED},
        {std::nullopt, "waiting for WSJT-X ...", AMBER},  // whatever time has passed
    };
    for (const AgeCase& c : cases) {
        SCOPED_TRACE(c.age ? QString::number(*c.age).toStdString() : std::string("never"));
        _app->receiver().listener()->set_last_seen(c.age ? std::optional<double>(now - *c.age) : std::nullopt);
        _app->receiver().tick_status();
        EXPECT_EQ(status()->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(color_of(status()), c.color);
        // No error met: the last error stays "none" in gray.
        EXPECT_EQ(last_error()->text(), QStringLiteral("none"));
        EXPECT_EQ(color_of(last_error()), GRAY);
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// link_lost is told once when the age passes WSJTX_DISCONNECTED_S, and again
// only after data came back; link_up follows the same age.
TEST_F(ReceiverControlTest, LinkLostOnceWhenTheLinkTurnsDisconnected) {
    launch();
    click_start(QStringLiteral("0"));
    ASSERT_NE(_app->receiver().listener(), nullptr);
    const double now = 1'700'000'000.0;
    _app->receiver().now_seconds = [now] { return now; };
    QSignalSpy lost(&_app->receiver(), &ReceiverControl::link_lost);
    struct Step {
        std::optional<double> age;
        bool link_up;
        int lost_told;  // link_lost emitted so far
    } const steps[] = {
        {std::nullopt, false, 0},  // nothing heard yet
        {1.0, true, 0},      {59.0, true, 0},  {60.0, true, 0},
        {60.6, false, 1},    {75.0, false, 1},  {3600.0, false, 1},  // once per silence
        {2.0, true, 1},      {61.0, false, 2},  // data came back, then silence again
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.age ? *step.age : -1.0);
        _app->receiver().listener()->set_last_seen(step.age ? std::optional<double>(now - *step.age) : std::nullopt);
        EXPECT_EQ(_app->receiver().link_up(), step.link_up);
        _app->receiver().tick_status();
        EXPECT_EQ(lost.count(), step.lost_told);
    }
}

// WSJT-X's Close: "closed" in amber at once, kept by every tick (not
// "disconnected" either) until the next datagram; Stop and Start forget it.
TEST_F(ReceiverControlTest, WsjtxClosedUntilTheNextDatagram) {
    launch();
    click_start(QStringLiteral("0"));
    const quint16 port = listener_port();
    ASSERT_NE(port, 0);
    WsjtxSender wsjtx(port);
    wsjtx.send_heartbeat();
    ASSERT_TRUE(wsjtx.receive(5000).has_value());
    _app->receiver().tick_status();
    ASSERT_TRUE(status()->text().startsWith(QStringLiteral("connected")));
    ASSERT_TRUE(_app->receiver().link_up());

    // The real Close datagram of WSJT-X 2.6.1, through the queue drain.
    QFile close_datagram(QStringLiteral(VANTREL_SOURCE_DIR "/tests/fixtures/wsjtx-real/real-s1b-002-close-schema3.bin"));
    ASSERT_TRUE(close_datagram.open(QIODevice::ReadOnly));
    wsjtx.send(close_datagram.readAll());
    ASSERT_TRUE(wait_for([&] { return status()->text() == QStringLiteral("closed"); }));
    EXPECT_EQ(color_of(status()), AMBER);
    EXPECT_FALSE(_app->receiver().link_up());
    const double seen = *_app->receiver().listener()->last_seen();
    for (double age : {1.0, 45.0, 600.0}) {
        SCOPED_TRACE(age);
        _app->receiver().now_seconds = [seen, age] { return seen + age; };
        _app->receiver().tick_status();
        EXPECT_EQ(status()->text(), QStringLiteral("closed"));
        EXPECT_EQ(color_of(status()), AMBER);
        EXPECT_FALSE(_app->receiver().link_up());
    }

    // WSJT-X again: its next datagram ends it.
    wsjtx.send_heartbeat();
    ASSERT_TRUE(wait_for([&] { return *_app->receiver().listener()->last_seen() != seen; }));
    const double back = *_app->receiver().listener()->last_seen();
    _app->receiver().now_seconds = [back] { return back + 1.0; };
    EXPECT_TRUE(_app->receiver().link_up());
    _app->receiver().tick_status();
    EXPECT_EQ(status()->text(), QStringLiteral("connected (last message 1s ago)"));
    EXPECT_EQ(color_of(status()), GREEN);

    // Closed, then Stop and Start: a fresh receiver waits for WSJT-X.
    _app->receiver().on_wsjtx_closed();
    EXPECT_EQ(status()->text(), QStringLiteral("closed"));
    QTest::mouseClick(btn_stop(), Qt::LeftButton);
    click_start(QStringLiteral("0"));
    _app->receiver().tick_status();
    EXPECT_EQ(status()->text(), QStringLiteral("waiting for WSJT-X ..."));
}

// The status row's labels stay where they are while the texts before them
// change length.
TEST_F(ReceiverControlTest, StatusRowLabelsKeepTheirPlaces) {
    launch();
    click_start(QStringLiteral("0"));
    ASSERT_NE(_app->receiver().listener(), nullptr);
    const double now = 1'700'000'000.0;
    _app->receiver().now_seconds = [now] { return now; };
    QLabel* qrz = find<QLabel>("lbl_qrz_status");
    auto places = [&] {
        QApplication::processEvents();  // the layout follows the new texts
        return std::pair{qrz->mapTo(_window.get(), QPoint()), last_error()->mapTo(_window.get(), QPoint())};
    };
    const auto start = places();
    for (const std::optional<double> age : {std::optional<double>{}, std::optional<double>{0.0},
                                             std::optional<double>{9.0}, std::optional<double>{10.0},
                                             std::optional<double>{45.0}, std::optional<double>{60.6},
                                             std::optional<double>{86399.0}}) {
        SCOPED_TRACE(age ? *age : -1.0);
        _app->receiver().listener()->set_last_seen(age ? std::optional<double>(now - *age) : std::nullopt);
        _app->receiver().tick_status();
        EXPECT_EQ(places(), start);
    }
    _app->receiver().on_wsjtx_closed();
    EXPECT_EQ(places(), start);
    for (const char* text : {"testing...", "OK (connection successful)", "unknown"}) {
        SCOPED_TRACE(text);
        qrz->setText(QString::fromLatin1(text));
        EXPECT_EQ(places().second, start.second);
    }
}

// The status row is right from the moment the receiver starts, by the
// button or silently (autostart), and again after a Stop: "waiting for
// WSJT-X ..." at once, not "stopped" until the first tick.
TEST_F(ReceiverControlTest, StatusRowIsRightTheMomentTheReceiverStarts) {
    launch();
    BoxCatcher boxes;
    const struct {
        const char* how;
        std::function<void()> start;
    } starts[] = {
        {"button", [&] { click_start(QStringLiteral("0")); }},
        {"silent", [&] {
             _app->live().port.set_value(QStringLiteral("0"));
             ASSERT_TRUE(_app->receiver().start_listening_silently());
         }},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.how);
        ASSERT_EQ(status()->text(), QStringLiteral("stopped"));
        s.start();  // no event is handled in between: no tick can run
        ASSERT_NE(_app->receiver().listener(), nullptr);
        EXPECT_EQ(status()->text(), QStringLiteral("waiting for WSJT-X ..."));
        EXPECT_EQ(color_of(status()), AMBER);
        QTest::mouseClick(btn_stop(), Qt::LeftButton);
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// ------------------------------------------------------------------ forwarding

TEST(ForwardTargetText, IPv4AddressAndPortOnly) {
    const struct {
        const char* text;
        std::optional<UdpEndpoint> target;
    } cases[] = {
        {"127.0.0.1:2238", UdpEndpoint{LOOPBACK, 2238}},
        {"  192.168.1.20 : 2237 ", UdpEndpoint{0xC0A80114, 2237}},
        {"localhost:2239", UdpEndpoint{LOOPBACK, 2239}},
        {"LOCALHOST:1", UdpEndpoint{LOOPBACK, 1}},
        {"127.0.0.1:65535", UdpEndpoint{LOOPBACK, 65535}},
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {":2238", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:+22", std::nullopt},
        {"127.0.0.1:2238x", std::nullopt},
        {"0.0.0.0:2238", std::nullopt},
        {"256.0.0.1:2238", std::nullopt},
        {"1.2.3:2238", std::nullopt},
        {"1.2.3.4.5:2238", std::nullopt},
        {"1..3.4:2238", std::nullopt},
        {"gridtracker.local:2238", std::nullopt},
        {"[::1]:2238", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_forward_target(QString::fromUtf8(c.text)), c.target);
    }
}

// The saved targets are used from the start; the status line tells what
// was forwarded; new targets take effect at once; a target that cannot be
// used is named in the last error.
TEST_F(ReceiverControlTest, ForwardingFollowsTheSavedTargets) {
    UdpSocket companion = UdpSocket::open();
    companion.bind(UdpEndpoint{LOOPBACK, 0});
    companion.set_receive_timeout(2000);
    const UdpEndpoint target = companion.local_endpoint();
    _cfg["wsjtx_forward_targets"] = {target.to_string().toStdString(), "not-a-target"};
    launch();
    click_start(QStringLiteral("0"));
    WsjtxListener* listener = _app->receiver().listener();
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->forward_targets(), std::vector<UdpEndpoint>{target});
    EXPECT_TRUE(_app->last_error().text().contains(QStringLiteral("\"not-a-target\" left out")));

    WsjtxSender wsjtx(listener_port());
    const QByteArray status_datagram = testing::encode_status(testing::sample_status());
    wsjtx.send(status_datagram);
    char buf[65536];
    UdpEndpoint from;
    const std::optional<qsizetype> n = companion.receive_from(buf, sizeof buf, from);
    ASSERT_TRUE(n);
    EXPECT_EQ(QByteArray(buf, *n), status_datagram);
    ASSERT_TRUE(wait_for([&] { return listener->forward_counts().forwarded == 1; }));
    _app->receiver().tick_status();
    QLabel* line = find<QLabel>("lbl_forward_status");
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), QStringLiteral("Forwarding to %1 \u2014 1 forwarded, 0 answers passed to WSJT-X, "
                                           "0 dropped (loops), 0 answers dropped")
                                .arg(target.to_string()));

    // No targets any more: the receiver goes on without forwarding.
    Settings next = _app->settings().saved();
    next.wsjtx_forward_targets = QStringList{};
    _app->settings().commit(next);
    ASSERT_NE(_app->receiver().listener(), nullptr);
    EXPECT_TRUE(_app->receiver().listener()->forward_targets().empty());
    _app->receiver().tick_status();
    EXPECT_TRUE(line->isHidden());
    WsjtxSender again(listener_port());
    again.send(status_datagram);
    companion.set_receive_timeout(300);
    EXPECT_FALSE(companion.receive_from(buf, sizeof buf, from));
}

TEST(ReceiverRounding, HalvesGoToTheEvenNeighbour) {
    const std::pair<double, long long> cases[] = {
        {0.0, 0}, {0.49, 0}, {0.5, 0}, {0.51, 1}, {1.5, 2}, {2.5, 2}, {3.5, 4},
        {30.5, 30}, {59.5, 60}, {60.5, 60}, {61.5, 62}, {-0.4, 0}, {-0.5, 0}, {-1.5, -2},
    };
    for (const auto& [age, shown] : cases) EXPECT_EQ(round_half_even(age), shown) << age;
}

// ------------------------------------------------------------------ a real link

TEST_F(ReceiverControlTest, RealDatagramTurnsTheStatusConnectedOnTheTick) {
    launch();
    click_start(QStringLiteral("0"));
    const quint16 port = listener_port();
    ASSERT_NE(port, 0);

    // The 1 s tick, left to its own timer: no datagram yet.
    ASSERT_TRUE(wait_for([&] { return status()->text() == QStringLiteral("waiting for WSJT-X ..."); }));
    EXPECT_EQ(color_of(status()), AMBER);

    WsjtxSender wsjtx(port);
    wsjtx.send_heartbeat();
    ASSERT_TRUE(wsjtx.receive(5000).has_value());  // the receiver's heartbeat reply
    static const QRegularExpression connected(QStringLiteral("^connected \\(last message \\d+s ago\\)$"));
    ASSERT_TRUE(wait_for([&] { return connected.match(status()->text()).hasMatch(); })) << status()->text().toStdString();
    EXPECT_EQ(color_of(status()), GREEN);
    EXPECT_EQ(last_error()->text(), QStringLiteral("none"));
}

// A datagram that does not decode: its error shows in red and the link text
// stays; a good datagram after it does not clear the error; the
// application's own last error then wins over the receiver's.
TEST_F(ReceiverControlTest, LastErrorOfTheReceiverThenOfTheApplication) {
    launch();
    click_start(QStringLiteral("0"));
    const quint16 port = listener_port();
    ASSERT_NE(port, 0);
    _app->receiver().tick_status();
    ASSERT_EQ(status()->text(), QStringLiteral("waiting for WSJT-X ..."));

    WsjtxSender wsjtx(port);
    wsjtx.send(QByteArray("definitely not WSJT-X"));
    const QString garbage_error = QStringLiteral("ProtocolError: Not a WSJT-X packet (magic number mismatch)");
    ASSERT_TRUE(wait_for([&] { return _app->receiver().listener()->last_error() == garbage_error; }));
    _app->receiver().tick_status();
    EXPECT_EQ(last_error()->text(), garbage_error);
    EXPECT_EQ(color_of(last_error()), RED);
    EXPECT_EQ(status()->text(), QStringLiteral("waiting for WSJT-X ..."));
    EXPECT_EQ(color_of(status()), AMBER);

    wsjtx.send_status();
    ASSERT_TRUE(wait_for([&] { return _app->receiver().listener()->last_seen().has_value(); }));
    _app->receiver().tick_status();
    EXPECT_TRUE(status()->text().startsWith(QStringLiteral("connected (last message ")));
    EXPECT_EQ(last_error()->text(), garbage_error);

    _app->last_error().set(QStringLiteral("StorageError: disk full"));
    _app->receiver().tick_status();
    EXPECT_EQ(last_error()->text(), QStringLiteral("StorageError: disk full"));
    EXPECT_EQ(color_of(last_error()), RED);
}

// ------------------------------------------------------------------ a receiver that fails

// The descriptor of this process's UDP socket bound to `port`, or -1.
int udp_socket_fd(quint16 port) {
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        int type = 0;
        socklen_t type_len = sizeof type;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) continue;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) != 0 || type != SOCK_DGRAM) continue;
        if (ntohs(sa.sin_port) == port) return fd;
    }
    return -1;
}

// The receiver's socket is closed under its thread (its descriptor now
// names /dev/null): the next receive fails and ends the thread. The status
// row shows it in red with the error as last error, the receiver comes back
// on the same port by itself, and Stop during the wait ends the attempts.
TEST_F(ReceiverControlTest, ReceiverWhoseSocketIsClosedUnderItIsShownAndRestarted) {
    launch();
    const quint16 port = free_port();
    click_start(QString::number(port));
    ASSERT_EQ(listener_port(), port);
    WsjtxListener* first = _app->receiver().listener();

    auto break_socket = [&] {
        const int fd = udp_socket_fd(port);
        ASSERT_GE(fd, 0);
        const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(null_fd, 0);
        ASSERT_EQ(::dup2(null_fd, fd), fd);
        ::close(null_fd);
    };
    break_socket();

    // The real 1 s tick sees it.
    ASSERT_TRUE(wait_for([&] { return status()->text() == QStringLiteral("receiver failed, restarting ..."); }, 10000))
        << status()->text().toStdString();
    EXPECT_EQ(color_of(status()), RED);
    EXPECT_EQ(last_error()->text(), QStringLiteral("WSJT-X receiver stopped: Socket operation on non-socket"));
    EXPECT_EQ(color_of(last_error()), RED);
    expect_running_buttons();

    // Back on the same port, answering WSJT-X.
    ASSERT_TRUE(wait_for([&] {
        WsjtxListener* l = _app->receiver().listener();
        return l && l != first && l->is_running();
    }, 15000));
    EXPECT_EQ(listener_port(), port);
    WsjtxSender wsjtx(port);
    wsjtx.send_heartbeat();
    ASSERT_TRUE(wsjtx.receive(5000).has_value());
    static const QRegularExpression connected(QStringLiteral("^connected \\(last message \\d+s ago\\)$"));
    ASSERT_TRUE(wait_for([&] { return connected.match(status()->text()).hasMatch(); })) << status()->text().toStdString();
    expect_running_buttons();

    // Failed again; Stop while the restart waits: no receiver comes back.
    break_socket();
    ASSERT_TRUE(wait_for([&] { return _app->receiver().restart_pending(); }, 10000));
    QTest::mouseClick(btn_stop(), Qt::LeftButton);
    EXPECT_FALSE(_app->receiver().restart_pending());
    QTest::qWait(RECEIVER_RESTART_MS + 1500);
    EXPECT_EQ(_app->receiver().listener(), nullptr);
    EXPECT_EQ(status()->text(), QStringLiteral("stopped"));
    expect_stopped_buttons();
}

// ------------------------------------------------------------------ Start / Stop

TEST_F(ReceiverControlTest, StartAndStopButtonsAndAFreshListenerAfterRestart) {
    launch();
    BoxCatcher boxes;
    expect_stopped_buttons();
    EXPECT_EQ(status()->text(), QStringLiteral("stopped"));
    EXPECT_EQ(color_of(status()), GRAY);

    // A blank host binds 127.0.0.1.
    _app->live().host.set_value(QStringLiteral("   "));
    click_start(QStringLiteral("0"));
    ASSERT_NE(_app->receiver().listener(), nullptr);
    EXPECT_TRUE(_app->receiver().listener()->is_running());
    EXPECT_EQ(_app->receiver().listener()->local_endpoint()->address, LOOPBACK);
    expect_running_buttons();
    const quint16 port = listener_port();

    WsjtxSender wsjtx(port);
    wsjtx.send_status();
    ASSERT_TRUE(wait_for([&] { return _app->receiver().listener()->last_seen().has_value(); }));
    _app->receiver().tick_status();
    EXPECT_TRUE(status()->text().startsWith(QStringLiteral("connected")));

    QTest::mouseClick(btn_stop(), Qt::LeftButton);
    EXPECT_EQ(_app->receiver().listener(), nullptr);
    expect_stopped_buttons();
    EXPECT_EQ(status()->text(), QStringLiteral("stopped"));
    EXPECT_EQ(color_of(status()), GRAY);
    _app->receiver().tick_status();  // no receiver: the text stays
    EXPECT_EQ(status()->text(), QStringLiteral("stopped"));

    // Start again: a new receiver that has heard nothing yet.
    click_start(QString::number(port));
    ASSERT_NE(_app->receiver().listener(), nullptr);
    EXPECT_EQ(listener_port(), port);
    EXPECT_FALSE(_app->receiver().listener()->last_seen().has_value());
    _app->receiver().tick_status();
    EXPECT_EQ(status()->text(), QStringLiteral("waiting for WSJT-X ..."));
    expect_running_buttons();
    EXPECT_TRUE(boxes.boxes.empty());
}

// Port texts the Start button takes: a whole decimal number, optionally
// signed, white space around it allowed.
// A host name is looked up without holding the window: Start returns at
// once ("looking up ..."), the receiver binds the answer's address; a name
// that does not resolve gives the usual error box and leaves it stopped.
TEST_F(ReceiverControlTest, HostNamesAreLookedUpOffTheWindowsThread) {
    launch();
    _app->live().host.set_value(QStringLiteral("localhost"));
    click_start(QStringLiteral("0"));
    EXPECT_EQ(_app->receiver().listener(), nullptr);  // not before the answer
    EXPECT_EQ(status()->text(), QStringLiteral("looking up localhost ..."));
    expect_running_buttons();
    ASSERT_TRUE(wait_for([&] { return _app->receiver().listener() != nullptr; }));
    EXPECT_EQ(_app->receiver().listener()->local_endpoint()->address, LOOPBACK);
    EXPECT_EQ(status()->text(), QStringLiteral("waiting for WSJT-X ..."));
    QTest::mouseClick(btn_stop(), Qt::LeftButton);

    BoxCatcher boxes;
    _app->live().host.set_value(QStringLiteral("no-such-host.invalid"));
    click_start(QStringLiteral("2237"));
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes.empty(); }, 30000));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Error"));
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("Could not open UDP port 2237:\n")))
        << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(_app->receiver().listener(), nullptr);
    expect_stopped_buttons();
    EXPECT_EQ(status()->text(), QStringLiteral("stopped"));

    // Stop while a lookup runs: its answer starts nothing.
    _app->live().host.set_value(QStringLiteral("localhost"));
    click_start(QStringLiteral("0"));
    QTest::mouseClick(btn_stop(), Qt::LeftButton);
    QTest::qWait(500);
    EXPECT_EQ(_app->receiver().listener(), nullptr);
    expect_stopped_buttons();
}

TEST_F(ReceiverControlTest, StartTakesAWholeNumberWithSignAndBlanks) {
    launch();
    BoxCatcher boxes;
    for (const char* form : {" %1 ", "+%1", "\t0%1\n"}) {
        SCOPED_TRACE(form);
        const quint16 port = free_port();
        click_start(QString::fromLatin1(form).arg(port));
        ASSERT_NE(_app->receiver().listener(), nullptr);
        EXPECT_EQ(listener_port(), port);
        QTest::mouseClick(btn_stop(), Qt::LeftButton);
        ASSERT_EQ(_app->receiver().listener(), nullptr);
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

struct BoxCase {
    const char* port_text;  // %1: the port held by another program
    const char* title;
    const char* text;       // %1: the port
};

// Every failed start from the button opens one error box and changes nothing
// else: no receiver, the buttons and the status as they were, no last error.
TEST_F(ReceiverControlTest, FailedStartFromTheButtonOpensAnErrorBox) {
    launch();
    PortHolder other_program;
    const QString held = QString::number(other_program.port());
    const BoxCase cases[] = {
        {"%1", "Error", "Could not open UDP port %1:\n%2"},
        {" %1 ", "Error", "Could not open UDP port %1:\n%2"},
        {"abc", "Invalid port", "The UDP port must be a number."},
        {"", "Invalid port", "The UDP port must be a number."},
        {"22.5", "Invalid port", "The UDP port must be a number."},
        {"0x8ad", "Invalid port", "The UDP port must be a number."},
        {"1 2", "Invalid port", "The UDP port must be a number."},
        {"70000", "Error", "Could not open UDP port 70000:\nPort must be 0-65535"},
        {"-1", "Error", "Could not open UDP port -1:\nPort must be 0-65535"},
        {"99999999999999999999", "Error", "Could not open UDP port 99999999999999999999:\nPort must be 0-65535"},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.port_text);
        BoxCatcher boxes;
        QString port_text = QString::fromLatin1(c.port_text);
        if (port_text.contains(QLatin1String("%1"))) port_text = port_text.arg(held);
        click_start(port_text);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, QString::fromLatin1(c.title));
        QString text = QString::fromLatin1(c.text);
        if (text.contains(QLatin1String("%2"))) text = text.arg(held, address_in_use_text(other_program.port()));
        else if (text.contains(QLatin1String("%1"))) text = text.arg(held);
        EXPECT_EQ(boxes.boxes[0].text, text);
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(_app->receiver().listener(), nullptr);
        expect_stopped_buttons();
        EXPECT_TRUE(_app->last_error().text().isEmpty());
        _app->receiver().tick_status();
        EXPECT_EQ(status()->text(), QStringLiteral("stopped"));
        EXPECT_EQ(last_error()->text(), QStringLiteral("none"));
        EXPECT_EQ(color_of(last_error()), GRAY);
    }
}

// ------------------------------------------------------------------ autostart

enum class SettingsPort { free, taken_by_another_program, not_a_number };

class SilentAutostartTest : public ReceiverControlTest,
                            public ::testing::WithParamInterface<SettingsPort> {};

// The autostart 100 ms after start-up never opens a box: a free port starts
// the receiver, a taken port becomes the last error that the status tick
// shows in red, a port text that is not a number leaves everything as it was.
TEST_P(SilentAutostartTest, NoBoxAndTheBindFailureAsLastError) {
    BoxCatcher boxes;
    std::optional<PortHolder> other_program;
    quint16 port = 0;
    if (GetParam() == SettingsPort::taken_by_another_program) {
        other_program.emplace();
        port = other_program->port();
    } else {
        port = free_port();
    }
    write_settings_port(port);
    if (GetParam() == SettingsPort::not_a_number) _cfg["wsjtx_port"] = "2237x";
    launch(/*keep_settings_port=*/true);

    // Left to the real timers: the autostart, then the status tick.
    const QString expected_error = QStringLiteral("Could not open UDP port %1: %2").arg(port).arg(address_in_use_text(port));
    switch (GetParam()) {
    case SettingsPort::free:
        ASSERT_TRUE(wait_for([&] { return _app->receiver().listener() != nullptr; }));
        EXPECT_EQ(listener_port(), port);
        expect_running_buttons();
        ASSERT_TRUE(wait_for([&] { return status()->text() == QStringLiteral("waiting for WSJT-X ..."); }));
        EXPECT_EQ(last_error()->text(), QStringLiteral("none"));
        break;
    case SettingsPort::taken_by_another_program:
        ASSERT_TRUE(wait_for([&] { return last_error()->text() == expected_error; }));
        EXPECT_EQ(color_of(last_error()), RED);
        EXPECT_EQ(_app->last_error().text(), expected_error);
        EXPECT_EQ(_app->receiver().listener(), nullptr);
        expect_stopped_buttons();
        EXPECT_EQ(status()->text(), QStringLiteral("stopped"));
        EXPECT_EQ(color_of(status()), GRAY);

        // A later successful start does not clear it.
        other_program.reset();
        click_start(QString::number(port));
        ASSERT_NE(_app->receiver().listener(), nullptr);
        _app->receiver().tick_status();
        EXPECT_EQ(status()->text(), QStringLiteral("waiting for WSJT-X ..."));
        EXPECT_EQ(last_error()->text(), expected_error);
        break;
    case SettingsPort::not_a_number:
        // Two ticks after the autostart: nothing started, nothing recorded.
        QTest::qWait(AUTOSTART_MS + 2 * STATUS_TICK_MS + 200);
        EXPECT_EQ(_app->receiver().listener(), nullptr);
        EXPECT_TRUE(_app->last_error().text().isEmpty());
        expect_stopped_buttons();
        EXPECT_EQ(status()->text(), QStringLiteral("stopped"));
        EXPECT_EQ(last_error()->text(), QStringLiteral("none"));
        EXPECT_EQ(color_of(last_error()), GRAY);
        break;
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(SettingsPorts, SilentAutostartTest,
                         ::testing::Values(SettingsPort::free, SettingsPort::taken_by_another_program,
                                           SettingsPort::not_a_number),
                         [](const ::testing::TestParamInfo<SettingsPort>& info) {
                             switch (info.param) {
                             case SettingsPort::free: return std::string("FreePort");
                             case SettingsPort::taken_by_another_program: return std::string("TakenPort");
                             case SettingsPort::not_a_number: return std::string("NotANumber");
                             }
                             return std::string("Unknown");
                         });

// ------------------------------------------------------------------ Stop and the radio bar

TEST_F(ReceiverControlTest, StopResetsTheRadioBarAndKeepsTheLog) {
    launch();
    click_start(QStringLiteral("0"));
    const quint16 port = listener_port();
    ASSERT_NE(port, 0);
    const QColor neutral = _window->radio_bar_neutral_bg();

    // WSJT-X transmitting and decoding, with a QSO in progress.
    Status s = testing::sample_status();
    s.transmitting = true;
    s.decoding = true;
    s.tx_message = QStringLiteral("W1AW DL1ABC JN47");
    WsjtxSender wsjtx(port);
    wsjtx.send_status(s);
    auto* freq = find<QLabel>("lbl_radio_freq");
    ASSERT_TRUE(wait_for([&] {
        _app->receiver().drain_messages();
        return freq->text() != QStringLiteral("--");
    }));
    auto* tx = find<QLabel>("lbl_radio_tx");
    auto* decoding = find<QLabel>("lbl_radio_decoding");
    auto* message = find<QLabel>("lbl_radio_message");
    ASSERT_EQ(tx->property("vantrel_bg").toString(), QString::fromLatin1(RADIO_BADGE_COLORS::red.bg));
    ASSERT_EQ(decoding->property("vantrel_bg").toString(), QString::fromLatin1(RADIO_BADGE_COLORS::green.bg));
    ASSERT_NE(_window->radio_bar_border(), neutral);
    const QString log_before = _window->txt_wsjtx_log->toPlainText();
    ASSERT_FALSE(log_before.isEmpty());

    QTest::mouseClick(btn_stop(), Qt::LeftButton);
    EXPECT_EQ(_app->receiver().listener(), nullptr);
    EXPECT_EQ(status()->text(), QStringLiteral("stopped"));
    EXPECT_EQ(color_of(status()), GRAY);
    EXPECT_EQ(freq->text(), QStringLiteral("--"));
    EXPECT_EQ(find<QLabel>("lbl_radio_mode")->text(), QStringLiteral("--"));
    for (QLabel* badge : {tx, decoding}) {
        EXPECT_EQ(badge->property("vantrel_bg").toString(), QString::fromLatin1(RADIO_BADGE_COLORS::off.bg));
        EXPECT_EQ(badge->property("vantrel_fg").toString(), QString::fromLatin1(RADIO_BADGE_COLORS::off.fg));
    }
    EXPECT_TRUE(message->text().isEmpty());
    EXPECT_EQ(_window->radio_bar_background(), neutral);
    EXPECT_EQ(_window->radio_bar_border(), neutral);
    EXPECT_EQ(_window->txt_wsjtx_log->toPlainText(), log_before);
}

// ------------------------------------------------------------------ picture

// The status row while connected, with a last error (only when
// VANTREL_SCREENSHOT_DIR is set).
TEST_F(ReceiverControlTest, Screenshot) {
    const QByteArray dir = qgetenv("VANTREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "VANTREL_SCREENSHOT_DIR not set";
    launch();
    click_start(QStringLiteral("0"));
    WsjtxSender wsjtx(listener_port());
    wsjtx.send(QByteArray("garbage"));
    wsjtx.send_status();
    ASSERT_TRUE(wait_for([&] {
        _app->receiver().drain_messages();
        return _app->receiver().listener()->last_seen().has_value() && _app->receiver().listener()->last_error().has_value();
    }));
    _app->receiver().now_seconds = [seen = *_app->receiver().listener()->last_seen()] { return seen + 42.4; };
    _app->receiver().tick_status();
    QTest::qWait(50);
    _window->grab().save(QString::fromLocal8Bit(dir) + "/screenshot-receiver.png");
}

}  // namespace
}  // namespace vantrel
