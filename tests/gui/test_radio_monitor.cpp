// The radio monitor on the real main window: WSJT-X Log lines, Band Activity
// rows with their flags and the 500-row cap, the radio bar's states, Halt Tx,
// a loopback run with a real receiver and a real UDP sender, and the WSJT-X
// simulator beside it: Halt Tx obeyed or ignored, WSJT-X closing, and the
// link going silent.
//
// Messages go through the receiver's own queue and drain (message_queue,
// drain_messages), as the receiver thread's messages do.

#include "app/widgets/constants.h"
#include "app/settings/live_values.h"
#include "app/shell/main_window.h"
#include "app/widgets/palette.h"
#include "app/radio/radio_monitor.h"
#include "app/radio/wsjtx_highlights.h"
#include "app/settings/settings_store.h"
#include "app/settings/settings_dialog.h"
#include "core/logbook/station_marks.h"
#include "core/support/table_columns.h"
#include "app/shell/vantrel_app.h"
#include "core/adif/adif.h"
#include "support/adif_text.h"
#include "core/store/storage.h"
#include "core/wsjtx/codec.h"
#include "core/wsjtx/listener.h"
#include "support/app_harness.h"
#include "support/gui_helpers.h"
#include "support/wsjtx_sender.h"
#include "support/wsjtx_simulator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <memory>

namespace vantrel {

using test::adif_records;
namespace {

using testing::WsjtxSender;
using test::BoxCatcher;
using test::wait_for;

// ------------------------------------------------------------------ fixture

// The real window and application with a temporary HOME (settings file and
// store inside it). The autostart receiver, should the event loop run long
// enough to start it, binds a port of the system's choosing.
class RadioMonitorTest : public test::AppHarness {
protected:
    void SetUp() override {
        AppHarness::SetUp();
        // No autostart: a test starts the receiver itself, on a port of the
        // system's choosing.
        _autostart = false;
        _cfg["wsjtx_port"] = 0;
        start();
        radio().local_time_now = [] { return QTime(9, 5, 7, 123); };
    }

    MainWindow& w() { return *_window; }
    RadioMonitor& radio() { return _app->radio(); }
    // Starts the receiver on a free port; answers the listener.
    WsjtxListener* start_receiver() {
        EXPECT_TRUE(app().receiver().start_listening_silently());
        return app().receiver().listener();
    }

    // Puts messages on the queue and drains it as the 200 ms timer does.
    void deliver(const WsjtxMessage& m) {
        app().receiver().message_queue().put(m);
        app().receiver().drain_messages();
    }

    // The receiver started and the WSJT-X simulator playing towards it (a
    // Status every simulated second, Tx enabled, a QSO message on the air);
    // answers once the radio bar shows that QSO in progress.
    std::unique_ptr<testing::WsjtxSimulator> wsjtx_beside(bool accept_udp_requests, double speed = 1.0,
                                                          int cycles = 0) {
        WsjtxListener* listener = start_receiver();
        EXPECT_NE(listener, nullptr);
        if (!listener) return nullptr;
        testing::SimulatorOptions o;
        o.port = listener->local_endpoint()->port;
        o.speed = speed;
        o.cycles = cycles;
        o.decodes_per_cycle = 4;
        o.qso_every_cycles = 0;  // no uploads
        o.repeat_qso = 0;
        o.accept_udp_requests = accept_udp_requests;
        auto sim = std::make_unique<testing::WsjtxSimulator>(o);
        sim->start();
        EXPECT_TRUE(wait_for([&] { return w().radio_bar_background().name() == QStringLiteral("#ffb74d"); }));
        return sim;
    }

    void expect_neutral_bar() {
        const QString neutral = w().radio_bar_neutral_bg().name();
        EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("--"));
        EXPECT_EQ(w().lbl_radio_mode->text(), QStringLiteral("--"));
        EXPECT_EQ(w().lbl_radio_message->text(), QString());
        for (QLabel* badge : {w().lbl_radio_tx, w().lbl_radio_decoding})
            EXPECT_EQ(badge->property("vantrel_bg").toString(), QStringLiteral("#9e9e9e"));
        EXPECT_EQ(w().radio_bar_background().name(), neutral);
        EXPECT_EQ(w().radio_bar_border().name(), neutral);
        EXPECT_FALSE(w().lbl_radio_halt->isVisible());
    }

    void click_halt_expecting_not_connected(const QString& why) {
        BoxCatcher catcher;
        QTest::mouseClick(w().btn_halt_tx, Qt::LeftButton);
        ASSERT_EQ(catcher.boxes.size(), 1u);
        EXPECT_EQ(catcher.boxes[0].title, "Not connected");
        EXPECT_EQ(catcher.boxes[0].text, why);
        EXPECT_FALSE(radio().halt_tx_pending());
    }

    QStringList log_lines() const {
        QStringList out;
        for (QTextBlock b = _window->txt_wsjtx_log->document()->begin(); b.isValid(); b = b.next())
            out << b.text();
        return out;
    }

    // Band Activity rows in display order, one list of the shown cells per row.
    QList<QStringList> activity_rows() const {
        QList<QStringList> out;
        const SortableTableModel* m = _window->band_activity_view->table_model();
        for (int r = 0; r < m->row_count(); ++r) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c)
                if (!_window->band_activity_view->isColumnHidden(c)) cells << m->data(m->index(r, c)).toString();
            out << cells;
        }
        return out;
    }

};

WsjtxMessage message(MessageType type, const OptText& id = QStringLiteral("WSJT-X")) {
    WsjtxMessage m;
    m.schema = 2;
    m.type = type;
    m.id = id;
    return m;
}

template <class Body>
WsjtxMessage with_body(MessageType type, Body body) {
    WsjtxMessage m = message(type);
    m.body = std::move(body);
    return m;
}

Decode decode(const QTime& time, int snr, quint32 df, const OptText& text, const OptText& mode = QStringLiteral("~"),
              bool is_new = true) {
    Decode d;
    d.is_new = is_new;
    d.decode_time = time;
    d.snr = snr;
    d.delta_frequency_hz = df;
    d.mode = mode;
    d.message = text;
    return d;
}

// A Status of a WSJT-X with Tx enabled (its "Enable Tx" button on).
Status status(quint64 freq, const OptText& mode, const OptText& tx_message, bool transmitting,
              bool decoding = false) {
    Status s;
    s.dial_frequency_hz = freq;
    s.mode = mode;
    s.dx_call = QStringLiteral("W1AW");
    s.tx_enabled = true;
    s.transmitting = transmitting;
    s.decoding = decoding;
    s.tx_message = tx_message;
    return s;
}

QString bg_of(const QWidget* wdg) { return wdg->palette().color(QPalette::Window).name(); }

// ------------------------------------------------------------------ WSJT-X Log

struct LogCase {
    const char* what;
    WsjtxMessage msg;
    const char* line;  // UTF-8
};

Heartbeat heartbeat(const OptText& version, const OptText& revision) {
    Heartbeat h;
    h.max_schema = 3;
    h.version = version;
    h.revision = revision;
    return h;
}

QsoLogged logged(quint64 freq, const OptText& call, const OptText& sent, const OptText& rcvd) {
    QsoLogged q = testing::sample_qso_logged();
    q.tx_frequency_hz = freq;
    q.dx_call = call;
    q.report_sent = sent;
    q.report_received = rcvd;
    return q;
}

TEST_F(RadioMonitorTest, LogLinesOfEveryKindOfMessage) {
    Status st_full = status(14'074'000, QStringLiteral("FT8"), QString(), true, false);
    st_full.dx_call = QStringLiteral("K1ABC");
    Status st_empty = status(0, std::nullopt, QString(), false, true);
    st_empty.dx_call = QString("");
    Status st_null_dx = status(7'074'000, QStringLiteral("FT4"), QString(), false, false);
    st_null_dx.dx_call = std::nullopt;
    Status st_round = status(10'136'000, QString(""), QString(), false, false);

    const LogCase cases[] = {
        {"heartbeat", with_body(MessageType::heartbeat, heartbeat(QStringLiteral("2.6.1"), QStringLiteral("abc123"))),
         "09:05:07.123  Heartbeat           version=2.6.1 rev=abc123"},
        {"heartbeat, null texts", with_body(MessageType::heartbeat, heartbeat(std::nullopt, std::nullopt)),
         "09:05:07.123  Heartbeat           version=None rev=None"},
        {"status", with_body(MessageType::status, st_full),
         "09:05:07.123  Status              freq=14.074MHz mode=FT8 dx=K1ABC tx=Y decoding=N"},
        {"status, no frequency, null mode, empty dx", with_body(MessageType::status, st_empty),
         "09:05:07.123  Status              freq=? mode=None dx=- tx=N decoding=Y"},
        {"status, null dx", with_body(MessageType::status, st_null_dx),
         "09:05:07.123  Status              freq=7.074MHz mode=FT4 dx=- tx=N decoding=N"},
        {"status, empty mode", with_body(MessageType::status, st_round),
         "09:05:07.123  Status              freq=10.136MHz mode= dx=W1AW tx=N decoding=N"},
        {"qso logged", with_body(MessageType::qso_logged, logged(14'075'500, QStringLiteral("W1AW"), QStringLiteral("-12"),
                                                       QStringLiteral("+05"))),
         "09:05:07.123  QSOLogged           call=W1AW band=20m mode=FT8 rst=-12/+05"},
        {"qso logged outside every band", with_body(MessageType::qso_logged, logged(1'000, QStringLiteral("W1AW"),
                                                                           QStringLiteral("-12"), QStringLiteral("+05"))),
         "09:05:07.123  QSOLogged           call=W1AW band= mode=FT8 rst=-12/+05"},
        {"qso logged, null texts", with_body(MessageType::qso_logged, logged(0, std::nullopt, std::nullopt, std::nullopt)),
         "09:05:07.123  QSOLogged           call=None band= mode=FT8 rst=None/None"},
        {"decode", with_body(MessageType::decode, testing::sample_decode()),
         "09:05:07.123  Decode              snr=-15 dt=0.2 df=1234 CQ DL1ABC JN47"},
        {"clear", message(MessageType::clear), "09:05:07.123  Clear               id=WSJT-X"},
        {"halt tx", message(MessageType::halt_tx), "09:05:07.123  HaltTx              id=WSJT-X"},
        {"name of exactly 19", message(MessageType::switch_configuration),
         "09:05:07.123  SwitchConfiguration id=WSJT-X"},
        {"type without a name", message(MessageType(16)), "09:05:07.123  Type16              id=WSJT-X"},
        {"large type number", message(MessageType(4'000'000'000u)), "09:05:07.123  Type4000000000      id=WSJT-X"},
        {"null id", message(MessageType::close, std::nullopt), "09:05:07.123  Close               id=None"},
        {"non-ASCII id", message(MessageType::replay, QString::fromUtf8("Jürgen ✓")),
         "09:05:07.123  Replay              id=Jürgen ✓"},
        // A line break in a sender's text must not split the message over two lines.
        {"line breaks in the id", message(MessageType::clear, QStringLiteral("a\nb\rc\u2029d")),
         "09:05:07.123  Clear               id=a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d"},
        // Nor may a bidirectional control turn the rest of the line around.
        {"bidi controls in the id", message(MessageType::clear, QStringLiteral("A\u202eB\u2066C\u200fD")),
         "09:05:07.123  Clear               id=A\xEF\xBF\xBD" "B\xEF\xBF\xBD" "C\xEF\xBF\xBD" "D"},
    };
    int n = 0;
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A QSOLogged would also start an upload worker of the QSO pipeline
        // that outlives this test's application: its log line is added
        // directly, every other message goes through the drain.
        if (c.msg.type == MessageType::qso_logged)
            radio().append_wsjtx_log(c.msg);
        else
            deliver(c.msg);
        ++n;
        const QStringList lines = log_lines();
        ASSERT_EQ(lines.size(), n);
        EXPECT_EQ(lines.last(), QString::fromUtf8(c.line));
        EXPECT_EQ(w().lbl_wsjtx_log_count->text(), QStringLiteral("%1 messages").arg(n));
    }
}

// A sender's huge text (a 64 KB id) makes a line of MAX_LOG_LINE_CHARS
// ending in "…", cut between characters, never inside a surrogate pair.
TEST_F(RadioMonitorTest, LongLinesAreCutAtACharacterBoundary) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    const struct {
        const char* what;
        QString id;
    } cases[] = {
        {"ASCII", QString(65536, u'W')},
        {"a pair ends where the line is cut", QStringLiteral("W") + emoji.repeated(32768)},
        {"the cut would fall inside a pair", emoji.repeated(32768)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString line = RadioMonitor::format_wsjtx_log_line(QTime(9, 5, 7, 123), message(MessageType::clear, c.id));
        EXPECT_LE(line.size(), RadioMonitor::MAX_LOG_LINE_CHARS + 1);
        EXPECT_GE(line.size(), RadioMonitor::MAX_LOG_LINE_CHARS - 1);
        EXPECT_TRUE(line.endsWith(QChar(0x2026)));
        EXPECT_TRUE(line.startsWith(QStringLiteral("09:05:07.123  Clear               id=")));
        // No lone half of a pair: the line survives UTF-8 unchanged.
        EXPECT_EQ(QString::fromUtf8(line.toUtf8()), line);
    }
    // A line that fits is left whole.
    const QString whole = RadioMonitor::format_wsjtx_log_line(QTime(9, 5, 7, 123),
                                                              message(MessageType::clear, QString(100, u'W')));
    EXPECT_FALSE(whole.endsWith(QChar(0x2026)));
}

TEST_F(RadioMonitorTest, LogTimeIsLocalClockWithMillisecondsCut) {
    struct {
        QTime time;
        const char* prefix;
    } const times[] = {{QTime(0, 0, 0, 0), "00:00:00.000  "},
                       {QTime(23, 59, 59, 999), "23:59:59.999  "},
                       {QTime(13, 7, 9, 5), "13:07:09.005  "}};
    for (const auto& t : times) {
        radio().local_time_now = [&] { return t.time; };
        deliver(message(MessageType::clear));
        EXPECT_TRUE(log_lines().last().startsWith(QLatin1String(t.prefix))) << log_lines().last().toStdString();
    }
    // The real clock.
    radio().local_time_now = [] { return QTime::currentTime(); };
    const QTime before = QTime::currentTime();
    deliver(message(MessageType::clear));
    const QString line = log_lines().last();
    static const QRegularExpression shape(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d)  Clear  "));
    const auto match = shape.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const QTime stamped = QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss.zzz"));
    ASSERT_TRUE(stamped.isValid());
    if (before.msecsSinceStartOfDay() < 86'300'000) {  // not across midnight
        EXPECT_GE(stamped.msecsSinceStartOfDay(), before.msecsSinceStartOfDay());
    }
}

TEST_F(RadioMonitorTest, LogKeepsTheNewest2000LinesReadOnlyAndScrolledToTheEnd) {
    QPlainTextEdit* view = w().txt_wsjtx_log;
    view->resize(600, 300);
    for (int i = 0; i < MAX_WSJTX_LOG_LINES; ++i) deliver(message(MessageType::clear, QStringLiteral("n%1").arg(i)));
    ASSERT_EQ(log_lines().size(), 2000);
    EXPECT_EQ(w().lbl_wsjtx_log_count->text(), QStringLiteral("2000 messages"));

    // The operator scrolls to the top; the next message brings the end back.
    view->verticalScrollBar()->setValue(0);
    deliver(message(MessageType::clear, QStringLiteral("n2000")));
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 2000);
    EXPECT_TRUE(lines.first().endsWith(QLatin1String("id=n1"))) << lines.first().toStdString();
    EXPECT_TRUE(lines.last().endsWith(QLatin1String("id=n2000")));
    EXPECT_EQ(w().lbl_wsjtx_log_count->text(), QStringLiteral("2000 messages"));
    EXPECT_EQ(radio().wsjtx_log_count(), 2000);
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    EXPECT_TRUE(view->isReadOnly());

    // Typing into the view changes nothing.
    view->setFocus();
    QTest::keyClicks(view, "typed");
    EXPECT_FALSE(view->toPlainText().contains(QLatin1String("typed")));

    // Clear log, then a fresh start without an empty first line.
    QTest::mouseClick(w().btn_clear_wsjtx_log, Qt::LeftButton);
    EXPECT_EQ(view->toPlainText(), QString());
    EXPECT_EQ(w().lbl_wsjtx_log_count->text(), QStringLiteral("0 messages"));
    deliver(message(MessageType::clear, QStringLiteral("again")));
    EXPECT_EQ(log_lines(), QStringList{QStringLiteral("09:05:07.123  Clear               id=again")});
    EXPECT_EQ(w().lbl_wsjtx_log_count->text(), QStringLiteral("1 messages"));
}

// ------------------------------------------------------------------ Band Activity

TEST_F(RadioMonitorTest, NewDecodesBecomeRowsWithCountryAndFlag) {
    const SortableTableModel* model = w().band_activity_view->table_model();
    const int country_col = model->column_index(u"country");
    struct Case {
        const char* what;
        Decode d;
        QStringList row;  // empty: no row
        bool flag;
        int heard;        // stations in the table after it
    };
    const QString I = COUNTRY_INDENT;
    // The heard station is the sender (the second call of a two-call
    // message); the mode shows by name; "N heard" counts stations. No
    // Status has told the band yet: the Band cell is empty.
    const Case cases[] = {
        {"CQ with a German call", decode(QTime(18, 30, 0, 999), -15, 1234, QStringLiteral("CQ DL1ABC JN47")),
         {"18:30:00", "-15", "1234", "DL1ABC", "", I + "Germany", "", "FT8", "CQ DL1ABC JN47"}, true, 1},
        {"positive SNR, a US station calls", decode(QTime(7, 1, 2), 3, 0, QStringLiteral("K1ABC W9XYZ EN52"), QStringLiteral("+")),
         {"07:01:02", "3", "0", "W9XYZ", "", I + "United States", "", "FT4", "K1ABC W9XYZ EN52"}, true, 2},
        {"no callsign in the text", decode(QTime(0, 0, 0), 0, 500, QStringLiteral("TNX 73 GL")),
         {"00:00:00", "0", "500", "", "", "", "", "FT8", "TNX 73 GL"}, false, 2},
        {"null message and mode", decode(QTime(23, 59, 59), -24, 2999, std::nullopt, std::nullopt),
         {"23:59:59", "-24", "2999", "", "", "", "", "", ""}, false, 2},
        {"the German station again", decode(QTime(18, 30, 15), -12, 1234, QStringLiteral("W9XYZ DL1ABC -12")),
         {"18:30:15", "-12", "1234", "DL1ABC", "", I + "Germany", "", "FT8", "W9XYZ DL1ABC -12"}, true, 2},
        {"a decode that is not new", decode(QTime(12, 0, 0), -1, 1, QStringLiteral("CQ F5ABC JN18"), QStringLiteral("~"),
                                            false),
         {}, false, 2},
    };
    int rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int lines_before = radio().wsjtx_log_count();
        deliver(with_body(MessageType::decode, c.d));
        EXPECT_EQ(radio().wsjtx_log_count(), lines_before + 1);  // every decode is logged
        if (c.row.isEmpty()) {
            EXPECT_EQ(model->row_count(), rows);
            EXPECT_EQ(w().lbl_band_activity_count->text(), QStringLiteral("%1 heard").arg(c.heard));
            continue;
        }
        ++rows;
        ASSERT_EQ(model->row_count(), rows);
        // Find the row by its time text (the table is sorted by time, descending).
        int r = -1;
        for (int i = 0; i < model->row_count(); ++i)
            if (model->row_at(i).cells.value(0) == c.row[0]) r = i;
        ASSERT_GE(r, 0);
        // The cells shown; the instance column is hidden with one WSJT-X.
        EXPECT_EQ(model->row_at(r).cells.mid(0, c.row.size()), c.row);
        EXPECT_EQ(model->row_at(r).cells.value(col(BandActivityColumn::instance)), QStringLiteral("WSJT-X"));
        const QVariant flag = model->data(model->index(r, country_col), SortableTableModel::FLAG_ROLE);
        const bool has_flag = flag.canConvert<QPixmap>() && !flag.value<QPixmap>().isNull();
        EXPECT_EQ(has_flag, c.flag);
        EXPECT_EQ(w().lbl_band_activity_count->text(), QStringLiteral("%1 heard").arg(c.heard));
    }
    // Sorted by UTC descending: a decode after midnight sorts below the rest.
    QStringList times;
    for (const QStringList& row : activity_rows()) times << row[0];
    EXPECT_EQ(times, (QStringList{"23:59:59", "18:30:15", "18:30:00", "07:01:02", "00:00:00"}));
}

TEST_F(RadioMonitorTest, EqualTimesShowTheNewestFirst) {
    for (const char* call : {"DL1AAA", "DL1BBB", "DL1CCC"})
        deliver(with_body(MessageType::decode, decode(QTime(12, 0, 15), -10, 1000, QStringLiteral("CQ %1 JN48").arg(call))));
    QStringList calls;
    for (const QStringList& row : activity_rows()) calls << row[3];
    EXPECT_EQ(calls, (QStringList{"DL1CCC", "DL1BBB", "DL1AAA"}));
}

TEST_F(RadioMonitorTest, The501stDecodeRemovesTheOldestInsertedWhateverTheOrder) {
    // The first decode is the latest time of day: sorted by UTC descending it
    // stands at the top, not at the bottom.
    deliver(with_body(MessageType::decode, decode(QTime(23, 59, 59), -5, 100, QStringLiteral("CQ DL1OLD JN48"))));
    for (int i = 1; i < MAX_BAND_ACTIVITY_ROWS; ++i)
        deliver(with_body(MessageType::decode, decode(QTime(0, 0, 0).addSecs(i), -5, 100, QStringLiteral("CQ K%1AA FN42").arg(i % 10))));
    const SortableTableModel* model = w().band_activity_view->table_model();
    ASSERT_EQ(model->row_count(), 500);
    EXPECT_EQ(activity_rows().first()[3], QStringLiteral("DL1OLD"));
    // Stations, not decodes: DL1OLD and K0AA ... K9AA.
    EXPECT_EQ(w().lbl_band_activity_count->text(), QStringLiteral("11 heard"));

    deliver(with_body(MessageType::decode, decode(QTime(0, 0, 0), -5, 100, QStringLiteral("CQ G4NEW IO91"))));
    const auto rows = activity_rows();
    ASSERT_EQ(rows.size(), 500);
    for (const QStringList& row : rows) EXPECT_NE(row[3], QStringLiteral("DL1OLD"));
    EXPECT_EQ(rows.last()[3], QStringLiteral("G4NEW"));
    EXPECT_EQ(rows.first()[0], QStringLiteral("00:08:19"));  // decode 499, the latest left
    // DL1OLD went with its only row; G4NEW came.
    EXPECT_EQ(w().lbl_band_activity_count->text(), QStringLiteral("11 heard"));
    EXPECT_EQ(radio().band_activity_count(), 500u);

    // Sorted by another column the cap still takes the oldest inserted.
    w().band_activity_view->on_header_click(QStringLiteral("call"));  // G4NEW first, ascending
    deliver(with_body(MessageType::decode, decode(QTime(1, 0, 0), -5, 100, QStringLiteral("CQ VK2NEW QF56"))));
    bool decode1_left = false;
    for (const QStringList& row : activity_rows()) decode1_left |= row[0] == QStringLiteral("00:00:01");
    EXPECT_FALSE(decode1_left);
    EXPECT_EQ(activity_rows().size(), 500);
    EXPECT_EQ(w().band_activity_view->sort_state(), (SortState{"call", false}));

    // Clear: no rows, "0 heard", the order kept; the next decode counts from 1.
    QTest::mouseClick(w().btn_clear_band_activity, Qt::LeftButton);
    EXPECT_EQ(model->row_count(), 0);
    EXPECT_TRUE(radio().band_activity_count() == 0);
    EXPECT_EQ(w().lbl_band_activity_count->text(), QStringLiteral("0 heard"));
    EXPECT_EQ(w().band_activity_view->sort_state(), (SortState{"call", false}));
    deliver(with_body(MessageType::decode, testing::sample_decode()));
    EXPECT_EQ(w().lbl_band_activity_count->text(), QStringLiteral("1 heard"));
}

// ------------------------------------------------------------------ radio bar

struct BarState {
    const char* what;
    OptText tx_message;
    bool tx_enabled;
    bool transmitting;
    bool highlighted;  // QSO in progress: #ffb74d
    const char* label;
};

TEST_F(RadioMonitorTest, RadioBarStates) {
    const QString neutral = w().radio_bar_neutral_bg().name();
    const BarState states[] = {
        {"empty, receiving", QString(""), true, false, false, ""},
        {"empty, transmitting", QString(""), true, true, false, ""},
        {"absent message", std::nullopt, true, true, false, ""},
        {"blanks only", QStringLiteral("   \t "), true, true, false, ""},
        {"CQ, receiving", QStringLiteral("CQ K1ABC FN42"), true, false, false, "CQ K1ABC FN42"},
        {"CQ, transmitting", QStringLiteral("CQ K1ABC FN42"), true, true, false, "TX: CQ K1ABC FN42"},
        {"cq in lower case", QStringLiteral("cq dx k1abc"), true, true, false, "TX: cq dx k1abc"},
        {"CQDX", QStringLiteral("CQDX K1ABC"), true, false, false, "CQDX K1ABC"},
        {"QSO, receiving", QStringLiteral(" W1AW K1ABC FN42 "), true, false, true, "W1AW K1ABC FN42"},
        {"QSO, transmitting", QStringLiteral("W1AW K1ABC -12"), true, true, true, "TX: W1AW K1ABC -12"},
        {"QSO, rich text is shown as text", QStringLiteral("<b>W1AW</b> K1ABC"), true, false, true,
         "<b>W1AW</b> K1ABC"},
        // WSJT-X keeps its Tx message after Tx is switched off (by the
        // operator or a Halt Tx): no QSO in progress then.
        {"QSO message, Tx off", QStringLiteral("W1AW K1ABC RR73"), false, false, false, "W1AW K1ABC RR73"},
        // The last transmission still going out after Tx was disabled.
        {"QSO message, Tx off, still transmitting", QStringLiteral("W1AW K1ABC RR73"), false, true, true,
         "TX: W1AW K1ABC RR73"},
        {"CQ, Tx off", QStringLiteral("CQ K1ABC FN42"), false, false, false, "CQ K1ABC FN42"},
    };
    // Every state is decided anew, after a fully highlighted bar and after a
    // neutral one.
    const Status before[] = {status(14'074'000, QStringLiteral("FT8"), QStringLiteral("W1AW K1ABC R-10"), true, true),
                             status(14'074'000, QStringLiteral("FT8"), QString(), false, false)};
    for (const Status& prior : before) {
        for (const BarState& s : states) {
            SCOPED_TRACE(s.what);
            deliver(with_body(MessageType::status, prior));
            Status now = status(14'074'000, QStringLiteral("FT8"), s.tx_message, s.transmitting, !s.transmitting);
            now.tx_enabled = s.tx_enabled;
            deliver(with_body(MessageType::status, now));
            const QString bg = s.highlighted ? QStringLiteral("#ffb74d") : neutral;
            EXPECT_EQ(w().radio_bar_background().name(), bg);
            for (QLabel* l : w().radio_bar_plain_labels()) EXPECT_EQ(bg_of(l), bg) << l->objectName().toStdString();
            EXPECT_EQ(w().radio_bar_border().name(), s.transmitting ? QStringLiteral("#c62828") : neutral);
            EXPECT_EQ(w().lbl_radio_message->text(), QString::fromUtf8(s.label));
            EXPECT_EQ(w().lbl_radio_message->textFormat(), Qt::PlainText);
            // TX: red on the air, orange while enabled between transmissions
            // (a CQ too), grey when off.
            const char* tx_bg = s.transmitting ? "#c62828" : s.tx_enabled ? "#ef6c00" : "#9e9e9e";
            EXPECT_EQ(w().lbl_radio_tx->property("vantrel_bg").toString(), tx_bg);
            EXPECT_EQ(w().lbl_radio_tx->property("vantrel_fg").toString(),
                      !s.transmitting && s.tx_enabled ? QStringLiteral("black") : QStringLiteral("white"));
            EXPECT_EQ(w().lbl_radio_decoding->property("vantrel_bg").toString(), s.transmitting ? "#9e9e9e" : "#1a7f37");
            EXPECT_EQ(w().lbl_radio_decoding->property("vantrel_fg").toString(), QStringLiteral("white"));
            // The Halt Tx button keeps its own colours.
            EXPECT_EQ(w().btn_halt_tx->property("vantrel_bg").toString(), QStringLiteral("#c62828"));
        }
    }
}

TEST_F(RadioMonitorTest, FrequencyAndModeStayUntilNewOnesCome) {
    struct Step {
        quint64 freq;
        OptText mode;
        const char* freq_text;
        const char* mode_text;
    } const steps[] = {
        {0, std::nullopt, "--", "--"},  // nothing yet
        {14'074'000, QStringLiteral("FT8"), "14.074000 MHz", "FT8"},
        {0, std::nullopt, "14.074000 MHz", "FT8"},
        {0, QString(""), "14.074000 MHz", "FT8"},
        {7'047'500, QStringLiteral("FT4"), "7.047500 MHz", "FT4"},
        {1'840'000, QString(""), "1.840000 MHz", "FT4"},
        {10'489'540'000ull, QStringLiteral("Q65"), "10489.540000 MHz", "Q65"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.freq_text);
        deliver(with_body(MessageType::status, status(s.freq, s.mode, QString(), false)));
        EXPECT_EQ(w().lbl_radio_freq->text(), QString::fromUtf8(s.freq_text));
        EXPECT_EQ(w().lbl_radio_mode->text(), QString::fromUtf8(s.mode_text));
    }
}

TEST_F(RadioMonitorTest, HighlightResetAndBarClear) {
    const QString neutral = w().radio_bar_neutral_bg().name();
    auto highlighted = [&] {
        deliver(with_body(MessageType::status, status(14'074'000, QStringLiteral("FT8"), QStringLiteral("W1AW K1ABC RR73"),
                                            true, true)));
        ASSERT_EQ(w().radio_bar_background().name(), QStringLiteral("#ffb74d"));
        ASSERT_EQ(w().radio_bar_border().name(), QStringLiteral("#c62828"));
    };
    auto expect_neutral = [&] {
        EXPECT_EQ(w().radio_bar_background().name(), neutral);
        EXPECT_EQ(w().radio_bar_border().name(), neutral);
        for (QLabel* l : w().radio_bar_plain_labels()) EXPECT_EQ(bg_of(l), neutral);
    };

    // The highlight alone: texts and badges stay.
    highlighted();
    radio().reset_radio_bar_highlight();
    expect_neutral();
    EXPECT_EQ(w().lbl_radio_message->text(), QStringLiteral("TX: W1AW K1ABC RR73"));
    EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("14.074000 MHz"));
    EXPECT_EQ(w().lbl_radio_tx->property("vantrel_bg").toString(), QStringLiteral("#c62828"));

    // A logged QSO: the message goes too.
    highlighted();
    radio().clear_radio_message();
    expect_neutral();
    EXPECT_EQ(w().lbl_radio_message->text(), QString());
    EXPECT_EQ(w().lbl_radio_mode->text(), QStringLiteral("FT8"));

    // The receiver stopped: everything back to its start.
    highlighted();
    radio().clear_radio_bar();
    expect_neutral();
    EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("--"));
    EXPECT_EQ(w().lbl_radio_mode->text(), QStringLiteral("--"));
    EXPECT_EQ(w().lbl_radio_message->text(), QString());
    for (QLabel* badge : {w().lbl_radio_tx, w().lbl_radio_decoding})
        EXPECT_EQ(badge->property("vantrel_bg").toString(), QStringLiteral("#9e9e9e"));
}

// ------------------------------------------------------------------ drawing

// What the operator sees: the bar drawn in its states (pixels of the border
// and of the bar), and the tabs. With VANTREL_SCREENSHOT_DIR set, the
// pictures are saved there to be looked at.
TEST_F(RadioMonitorTest, RadioBarIsDrawnInItsColours) {
    const QString dir = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR");
    auto save = [&](const QPixmap& p, const char* name) {
        if (!dir.isEmpty()) p.save(QDir(dir).filePath(QLatin1String(name)));
    };
    // Lines stamped as a running WSJT-X would have them: a few per second.
    auto clock = std::make_shared<QTime>(18, 28, 44, 412);
    radio().local_time_now = [clock] { return *clock = clock->addMSecs(373); };
    for (int i = 0; i < 40; ++i)
        deliver(with_body(MessageType::decode, decode(QTime(18, 30, 0).addSecs(-15 * (i / 4)), -20 + i, 300 + 61 * i,
                                            QStringList{"CQ DL1ABC JN48", "K1ABC W9XYZ -07", "CQ JA1XYZ PM95",
                                                        "F5ABC VK2DEF R-12", "CQ G4ABC IO91", "TNX 73 GL",
                                                        "CQ PY2ABC GG66", "EA3ABC OE1XYZ RR73"}[i % 8])));
    deliver(with_body(MessageType::heartbeat, heartbeat(QStringLiteral("2.6.1"), QStringLiteral("abc123"))));
    radio().append_wsjtx_log(with_body(MessageType::qso_logged, testing::sample_qso_logged()));

    struct Shot {
        const char* file;
        OptText tx_message;
        bool tx_enabled;
        bool transmitting;
        bool decoding;
        const char* bar;
        const char* border;
        const char* tx_badge;
    } const shots[] = {
        {"radio-idle.png", QString(""), false, false, true, nullptr, nullptr, "#9e9e9e"},
        // calling CQ between transmissions: Tx enabled shows on the badge
        {"radio-cq-armed.png", QStringLiteral("CQ K1ABC FN42"), true, false, true, nullptr, nullptr, "#ef6c00"},
        {"radio-cq-tx.png", QStringLiteral("CQ K1ABC FN42"), true, true, false, nullptr, "#c62828", "#c62828"},
        {"radio-qso-rx.png", QStringLiteral("W1AW K1ABC FN42"), true, false, true, "#ffb74d", nullptr, "#ef6c00"},
        {"radio-qso-tx.png", QStringLiteral("W1AW K1ABC R-12"), true, true, false, "#ffb74d", "#c62828", "#c62828"},
    };
    const QColor neutral = w().radio_bar_neutral_bg();
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.file);
        Status st = status(14'074'000, QStringLiteral("FT8"), s.tx_message, s.transmitting, s.decoding);
        st.tx_enabled = s.tx_enabled;
        deliver(with_body(MessageType::status, st));
        QApplication::processEvents();
        const QPixmap bar = w().radio_bar->grab();
        save(bar, s.file);
        const QImage img = bar.toImage();
        // The 3 px border, and the bar inside its 1 px sunken line.
        EXPECT_EQ(img.pixelColor(1, 1).name(), s.border ? QString(s.border) : neutral.name());
        EXPECT_EQ(img.pixelColor(img.width() - 2, img.height() - 2).name(),
                  s.border ? QString(s.border) : neutral.name());
        const QPoint inside = w().lbl_radio_message->mapTo(w().radio_bar, QPoint(2, 2));
        EXPECT_EQ(img.pixelColor(inside).name(), s.bar ? QString(s.bar) : neutral.name());
        const QPoint tx = w().lbl_radio_tx->mapTo(w().radio_bar, QPoint(1, 1));
        EXPECT_EQ(img.pixelColor(tx).name(), QString::fromLatin1(s.tx_badge));
    }
    w().tabs->setCurrentIndex(2);
    QApplication::processEvents();
    save(w().grab(), "radio-band-activity.png");
    w().tabs->setCurrentIndex(3);
    QApplication::processEvents();
    save(w().grab(), "radio-wsjtx-log.png");
}

// ------------------------------------------------------------------ Halt Tx

TEST_F(RadioMonitorTest, HaltTxWithoutAWsjtxToSendToWarns) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        const char16_t* text;
    } const cases[] = {
        {"no receiver", [] {}, u"The WSJT-X receiver is stopped \u2014 nothing to halt."},
        {"receiver started, nothing received yet",
         [&] {
             start_receiver();
         },
         u"Not connected to WSJT-X yet \u2014 nothing to halt."},
        {"receiver stopped after a datagram",
         [&] {
             start_receiver();
             WsjtxSender wsjtx(app().receiver().listener()->local_endpoint()->port);
             wsjtx.send_status();
             ASSERT_TRUE(wait_for([&] { return app().receiver().listener()->last_addr().has_value(); }));
             app().receiver().listener()->stop();
         },
         u"The WSJT-X receiver is stopped \u2014 nothing to halt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup();
        BoxCatcher catcher;
        QTest::mouseClick(w().btn_halt_tx, Qt::LeftButton);
        ASSERT_EQ(catcher.boxes.size(), 1u);
        EXPECT_EQ(catcher.boxes[0].title, "Not connected");
        EXPECT_EQ(catcher.boxes[0].text, QString::fromUtf16(c.text));
        app().receiver().shut_down();
    }
}

// ------------------------------------------------------------------ loopback

TEST_F(RadioMonitorTest, LoopbackStatusAndDecodesFollowAndHaltTxReachesWsjtx) {
    start_receiver();
    WsjtxSender wsjtx(app().receiver().listener()->local_endpoint()->port);

    Status s = testing::sample_status();
    s.transmitting = true;
    s.decoding = false;
    s.tx_message = QStringLiteral("W1AW K1ABC R-12");
    wsjtx.send_status(s);
    wsjtx.send_decode();  // "CQ DL1ABC JN47"
    Decode old = testing::sample_decode();
    old.is_new = false;
    wsjtx.send_decode(old);

    // The real 200 ms drain picks them up.
    ASSERT_TRUE(wait_for([&] { return radio().wsjtx_log_count() == 3; }));
    EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("14.074000 MHz"));
    EXPECT_EQ(w().lbl_radio_mode->text(), QStringLiteral("FT8"));
    EXPECT_EQ(w().lbl_radio_message->text(), QStringLiteral("TX: W1AW K1ABC R-12"));
    EXPECT_EQ(w().radio_bar_background().name(), QStringLiteral("#ffb74d"));
    EXPECT_EQ(w().radio_bar_border().name(), QStringLiteral("#c62828"));
    EXPECT_EQ(w().lbl_radio_tx->property("vantrel_bg").toString(), QStringLiteral("#c62828"));
    EXPECT_EQ(w().lbl_radio_decoding->property("vantrel_bg").toString(), QStringLiteral("#9e9e9e"));
    const auto rows = activity_rows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], (QStringList{"18:30:00", "-15", "1234", "DL1ABC", "", COUNTRY_INDENT + "Germany", "20m",
                                    "FT8", "CQ DL1ABC JN47"}));
    EXPECT_EQ(w().lbl_band_activity_count->text(), QStringLiteral("1 heard"));
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("09:05:07.123  Status              freq=14.074MHz mode=FT8 dx=W1AW tx=Y decoding=N"));
    EXPECT_EQ(lines[1], QStringLiteral("09:05:07.123  Decode              snr=-15 dt=0.2 df=1234 CQ DL1ABC JN47"));

    // Halt Tx goes back to WSJT-X's own address: magic, schema 2, type 8,
    // WSJT-X's own id (it ignores messages for another id), auto-tx-only
    // false.
    BoxCatcher catcher;
    QTest::mouseClick(w().btn_halt_tx, Qt::LeftButton);
    const std::optional<QByteArray> halt = wsjtx.receive(2000);
    ASSERT_TRUE(halt.has_value());
    EXPECT_EQ(halt->size(), 23);
    EXPECT_EQ(halt->toHex(), QByteArray("adbccbda"
                                        "00000002"
                                        "00000008"
                                        "00000006") + QByteArray("WSJT-X").toHex() + QByteArray("00"));
    EXPECT_TRUE(catcher.boxes.empty());
    // The TX badge waits for WSJT-X's next Status.
    EXPECT_EQ(w().lbl_radio_tx->property("vantrel_bg").toString(), QStringLiteral("#c62828"));
    EXPECT_TRUE(radio().halt_tx_pending());
    EXPECT_FALSE(w().lbl_radio_halt->isVisible());
    // WSJT-X obeyed: Tx disabled, the transmission over, the message kept.
    s.tx_enabled = false;
    s.transmitting = false;
    wsjtx.send_status(s);
    ASSERT_TRUE(wait_for([&] { return radio().wsjtx_log_count() == 4; }));
    EXPECT_EQ(w().lbl_radio_tx->property("vantrel_bg").toString(), QStringLiteral("#9e9e9e"));
    EXPECT_EQ(w().radio_bar_border().name(), w().radio_bar_neutral_bg().name());
    EXPECT_EQ(w().radio_bar_background().name(), w().radio_bar_neutral_bg().name());
    EXPECT_EQ(w().lbl_radio_message->text(), QStringLiteral("W1AW K1ABC R-12"));
    EXPECT_FALSE(radio().halt_tx_pending());
    EXPECT_TRUE(w().lbl_radio_halt->isVisible());
    EXPECT_EQ(w().lbl_radio_halt->text(), QStringLiteral("Tx halted"));
    EXPECT_TRUE(catcher.boxes.empty());
}

// Halt Tx while WSJT-X's Tx is already off: the request still goes out, and
// the bar says that Tx was not enabled instead of "Tx halted".
TEST_F(RadioMonitorTest, HaltTxWithTxAlreadyOffSaysSo) {
    start_receiver();
    WsjtxSender wsjtx(app().receiver().listener()->local_endpoint()->port);
    Status s = testing::sample_status();
    s.tx_enabled = false;
    s.transmitting = false;
    s.tx_message = QStringLiteral("CQ K1ABC FN42");
    wsjtx.send_status(s);
    ASSERT_TRUE(wait_for([&] { return radio().wsjtx_log_count() >= 1; }));
    BoxCatcher catcher;
    QTest::mouseClick(w().btn_halt_tx, Qt::LeftButton);
    ASSERT_TRUE(wsjtx.receive(2000).has_value());
    EXPECT_TRUE(catcher.boxes.empty());
    EXPECT_FALSE(radio().halt_tx_pending());
    EXPECT_TRUE(w().lbl_radio_halt->isVisibleTo(&w()));
    EXPECT_EQ(w().lbl_radio_halt->text(), QStringLiteral("Tx was not enabled"));
    // Its next Status (Tx still off) does not turn it into "Tx halted".
    wsjtx.send_status(s);
    ASSERT_TRUE(wait_for([&] { return radio().wsjtx_log_count() >= 2; }));
    EXPECT_EQ(w().lbl_radio_halt->text(), QStringLiteral("Tx was not enabled"));
}

// The link back after it was lost: until WSJT-X's next Status the bar shows
// that instance's last known frequency and mode, marked as such.
TEST_F(RadioMonitorTest, LinkBackShowsTheLastKnownValuesUntilTheNextStatus) {
    Status s = status(7'074'000, QStringLiteral("FT4"), QStringLiteral("W1AW K1ABC R-12"), true);
    deliver(with_body(MessageType::status, s));
    radio().clear_radio_bar();  // as when the link is lost
    EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("--"));

    WsjtxMessage other = with_body(MessageType::heartbeat, heartbeat(QStringLiteral("2.6.1"), QStringLiteral("abc")));
    other.id = QStringLiteral("WSJT-X - IC7300");  // another instance: nothing known of it
    deliver(other);
    EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("--"));

    deliver(with_body(MessageType::heartbeat, heartbeat(QStringLiteral("2.6.1"), QStringLiteral("abc"))));
    EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("7.074000 MHz"));
    EXPECT_EQ(w().lbl_radio_mode->text(), QStringLiteral("FT4"));
    EXPECT_EQ(w().lbl_radio_message->text(), QStringLiteral("last known \u2014 waiting for WSJT-X's status"));
    EXPECT_EQ(w().lbl_radio_tx->property("vantrel_bg").toString(), QStringLiteral("#9e9e9e"));  // not known
    EXPECT_EQ(w().radio_bar_background().name(), w().radio_bar_neutral_bg().name());

    s.dial_frequency_hz = 14'074'000;
    deliver(with_body(MessageType::status, s));
    EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("14.074000 MHz"));
    EXPECT_EQ(w().lbl_radio_message->text(), QStringLiteral("TX: W1AW K1ABC R-12"));
}

// Texts that come and go leave everything else where it is: the radio bar's
// message when "Tx halted" or the mark shows, "Last error:" when the upload
// line appears.
TEST_F(RadioMonitorTest, NotesThatComeAndGoMoveNothing) {
    w().resize(1050, 650);
    deliver(with_body(MessageType::status, status(14'074'000, QStringLiteral("FT8"), QStringLiteral("W1AW K1ABC R-12"), false)));
    QApplication::processEvents();
    const QRect message = w().lbl_radio_message->geometry();
    const QRect last_error = w().lbl_last_error->geometry();
    w().lbl_radio_halt->show();
    w().lbl_radio_mark->setText(QStringLiteral("DXCC GRID"));
    w().lbl_radio_mark->show();
    w().lbl_uploads->setText(QStringLiteral("12 uploads waiting \u00b7 next try in 3 min"));
    QApplication::processEvents();
    EXPECT_EQ(w().lbl_radio_message->geometry(), message);
    EXPECT_EQ(w().lbl_last_error->geometry(), last_error);
    w().lbl_radio_halt->hide();
    w().lbl_radio_mark->hide();
    w().lbl_uploads->clear();
}

// ------------------------------------------------------------------ beside WSJT-X

// WSJT-X with "Accept UDP requests" on: Tx goes off, "Tx halted" shows for a
// few seconds, the highlight goes although WSJT-X keeps its Tx message, and
// no warning follows at the deadline.
TEST_F(RadioMonitorTest, HaltTxObeyedShowsTxHaltedAndTheHighlightGoes) {
    auto sim = wsjtx_beside(/*accept_udp_requests=*/true);
    ASSERT_TRUE(sim);
    QString tx_message = w().lbl_radio_message->text();
    tx_message.remove(QStringLiteral("TX: "));
    ASSERT_FALSE(tx_message.isEmpty());
    EXPECT_FALSE(w().lbl_radio_halt->isVisible());

    BoxCatcher catcher;
    QTest::mouseClick(w().btn_halt_tx, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return w().lbl_radio_halt->isVisible(); }, 5000));
    EXPECT_EQ(w().lbl_radio_halt->text(), QStringLiteral("Tx halted"));
    EXPECT_FALSE(radio().halt_tx_pending());
    const testing::SimulatorStats st = sim->stats();
    EXPECT_EQ(st.halt_tx_received, 1);
    EXPECT_TRUE(st.tx_halted);
    const QString neutral = w().radio_bar_neutral_bg().name();
    EXPECT_EQ(w().radio_bar_background().name(), neutral);
    EXPECT_EQ(w().radio_bar_border().name(), neutral);
    EXPECT_EQ(w().lbl_radio_tx->property("vantrel_bg").toString(), QStringLiteral("#9e9e9e"));
    EXPECT_EQ(w().lbl_radio_message->text(), tx_message);  // kept, as WSJT-X keeps it

    // Past the deadline: later Statuses (Tx still off) keep the bar neutral
    // and no warning comes.
    QTest::qWait(HALT_TX_CONFIRM_MS + 500);
    EXPECT_TRUE(catcher.boxes.empty());
    EXPECT_GT(sim->stats().statuses_sent, st.statuses_sent);
    EXPECT_EQ(w().radio_bar_background().name(), neutral);
    // "Tx halted" is brief.
    EXPECT_TRUE(wait_for([&] { return !w().lbl_radio_halt->isVisible(); }, HALT_TX_NOTE_MS + 2000));
}

// WSJT-X with "Accept UDP requests" off (its default): its Statuses keep Tx
// enabled, and at the deadline a warning names the setting to turn on.
TEST_F(RadioMonitorTest, HaltTxIgnoredWarnsThatAcceptUdpRequestsMustBeOn) {
    auto sim = wsjtx_beside(/*accept_udp_requests=*/false);
    ASSERT_TRUE(sim);
    BoxCatcher catcher;
    QElapsedTimer since_click;
    since_click.start();
    QTest::mouseClick(w().btn_halt_tx, Qt::LeftButton);
    EXPECT_TRUE(radio().halt_tx_pending());
    ASSERT_TRUE(wait_for([&] { return !catcher.boxes.empty(); }, 10000));
    // Not before the deadline: the Statuses in between still had Tx on.
    EXPECT_GE(since_click.elapsed(), HALT_TX_CONFIRM_MS - 200);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, QStringLiteral("Halt Tx ignored"));
    EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(catcher.boxes[0].text.contains(QStringLiteral("\"Accept UDP requests\"")))
        << catcher.boxes[0].text.toStdString();
    EXPECT_TRUE(catcher.boxes[0].text.contains(QString::fromUtf8("Settings \u2192 Reporting")))
        << catcher.boxes[0].text.toStdString();
    const testing::SimulatorStats st = sim->stats();
    EXPECT_EQ(st.halt_tx_received, 1);
    EXPECT_FALSE(st.tx_halted);
    EXPECT_FALSE(radio().halt_tx_pending());
    EXPECT_FALSE(w().lbl_radio_halt->isVisible());
    EXPECT_EQ(w().radio_bar_background().name(), QStringLiteral("#ffb74d"));  // still a QSO in progress
}

// WSJT-X quits: "closed" and a neutral bar in the same step (not a
// tick later), a Halt Tx under way gets no verdict, Halt Tx then warns and
// sends nothing; the next datagram brings the link and the bar back.
TEST_F(RadioMonitorTest, CloseShowsWsjtxClosedAndANeutralBarAtOnce) {
    auto sim = wsjtx_beside(/*accept_udp_requests=*/false);
    ASSERT_TRUE(sim);
    QLabel* status = w().lbl_wsjtx_status;
    radio().halt_tx_confirm_ms = 1000;
    auto catcher = std::make_unique<BoxCatcher>();
    QTest::mouseClick(w().btn_halt_tx, Qt::LeftButton);
    ASSERT_TRUE(radio().halt_tx_pending());

    ASSERT_TRUE(sim->quit());
    ASSERT_TRUE(wait_for([&] { return w().lbl_radio_freq->text() == QStringLiteral("--"); }, 5000));
    EXPECT_EQ(status->text(), QStringLiteral("closed"));
    EXPECT_EQ(status->palette().color(QPalette::WindowText).name(), QString::fromLatin1(STATUS_AMBER));
    expect_neutral_bar();
    EXPECT_FALSE(radio().halt_tx_pending());
    EXPECT_FALSE(app().receiver().link_up());
    EXPECT_TRUE(log_lines().last().contains(QStringLiteral("  Close  ")));
    // The status tick keeps it; the watch given up warns of nothing.
    QTest::qWait(1500);
    app().receiver().tick_status();
    EXPECT_EQ(status->text(), QStringLiteral("closed"));
    EXPECT_TRUE(catcher->boxes.empty());
    catcher.reset();

    // Halt Tx into the void: the warning, and nothing reaches WSJT-X's port.
    click_halt_expecting_not_connected(QStringLiteral("WSJT-X has closed \u2014 nothing to halt."));
    QTest::qWait(300);
    EXPECT_EQ(sim->stats().halt_tx_received, 1);  // the click before the Close only

    // WSJT-X is back: its next datagram brings the link and the bar back.
    WsjtxSender wsjtx(app().receiver().listener()->local_endpoint()->port);
    wsjtx.send_status();
    ASSERT_TRUE(wait_for([&] { return w().lbl_radio_freq->text() == QStringLiteral("14.074000 MHz"); }));
    EXPECT_EQ(w().radio_bar_background().name(), QStringLiteral("#ffb74d"));
    app().receiver().tick_status();
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("connected (last message "))) << status->text().toStdString();
    EXPECT_TRUE(app().receiver().link_up());
}

// More than 60 s without a datagram: the link turns "disconnected", the bar
// goes neutral, and Halt Tx warns instead of sending.
TEST_F(RadioMonitorTest, SilenceOfOverAMinuteResetsTheBarAndHaltTxIsNotSent) {
    // One cycle at 15 times the speed, then silence (the simulator still
    // receives).
    auto sim = wsjtx_beside(/*accept_udp_requests=*/true, 15.0, 1);
    ASSERT_TRUE(sim);
    ASSERT_TRUE(sim->wait_finished(30000));
    QTest::qWait(POLL_MS * 3);  // the last Statuses drained
    ASSERT_EQ(w().radio_bar_background().name(), QStringLiteral("#ffb74d"));
    const double seen = *app().receiver().listener()->last_seen();

    struct Step {
        double age;
        const char* status;
        bool bar_kept;
    } const steps[] = {
        {60.0, "no data for 60s", true},
        {61.0, "disconnected (no data for 61s)", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.status);
        app().receiver().now_seconds = [seen, age = step.age] { return seen + age; };
        app().receiver().tick_status();
        EXPECT_EQ(w().lbl_wsjtx_status->text(), QString::fromLatin1(step.status));
        EXPECT_EQ(app().receiver().link_up(), step.bar_kept);
        if (step.bar_kept) {
            EXPECT_EQ(w().radio_bar_background().name(), QStringLiteral("#ffb74d"));
            EXPECT_NE(w().lbl_radio_freq->text(), QStringLiteral("--"));
        } else {
            expect_neutral_bar();
        }
    }
    click_halt_expecting_not_connected(QStringLiteral("No word from WSJT-X for over a minute \u2014 nothing to halt."));
    QTest::qWait(300);
    EXPECT_EQ(sim->stats().halt_tx_received, 0);
}

// Close from another WSJT-X instance than the one on the bar changes nothing
// but the log; from the one on the bar (or while the bar shows none) it
// resets the bar and is told on.
TEST_F(RadioMonitorTest, OnlyTheCloseOfTheInstanceOnTheBarResetsIt) {
    QSignalSpy closed(&radio(), &RadioMonitor::wsjtx_closed);
    deliver(message(MessageType::close));
    EXPECT_EQ(closed.count(), 1);

    deliver(with_body(MessageType::status, status(14'074'000, QStringLiteral("FT8"), QStringLiteral("W1AW K1ABC -12"), true)));
    ASSERT_EQ(w().radio_bar_background().name(), QStringLiteral("#ffb74d"));
    deliver(message(MessageType::close, QStringLiteral("WSJT-X - IC-7300")));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(w().radio_bar_background().name(), QStringLiteral("#ffb74d"));
    EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("14.074000 MHz"));
    EXPECT_EQ(log_lines().last(), QStringLiteral("09:05:07.123  Close               id=WSJT-X - IC-7300"));

    deliver(message(MessageType::close));
    EXPECT_EQ(closed.count(), 2);
    expect_neutral_bar();
}

// Pictures for the README (only when VANTREL_SCREENSHOT_DIR is set): the bar
// after an obeyed Halt Tx, the warning after an ignored one, the window after
// WSJT-X closed and after a minute of silence.
TEST_F(RadioMonitorTest, ScreenshotsOfHaltTxAndTheLinkStates) {
    const QString dir = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "VANTREL_SCREENSHOT_DIR not set";
    auto path = [&](const char* name) { return QDir(dir).filePath(QLatin1String(name)); };
    radio().local_time_now = [] { return QTime::currentTime(); };
    w().tabs->setCurrentIndex(3);  // the WSJT-X Log

    {
        auto sim = wsjtx_beside(/*accept_udp_requests=*/true);
        ASSERT_TRUE(sim);
        BoxCatcher catcher;
        QTest::mouseClick(w().btn_halt_tx, Qt::LeftButton);
        ASSERT_TRUE(wait_for([&] { return w().lbl_radio_halt->isVisible(); }, 5000));
        QApplication::processEvents();
        ASSERT_TRUE(w().radio_bar->grab().save(path("screenshot-halt-tx-halted.png")));
        app().receiver().stop_listening();
    }
    {
        auto sim = wsjtx_beside(/*accept_udp_requests=*/false);
        ASSERT_TRUE(sim);
        // The warning itself, grabbed while it is open.
        bool grabbed = false;
        QTimer grabber;
        grabber.setInterval(10);
        QObject::connect(&grabber, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                if (!box || !box->isVisible()) continue;
                QApplication::processEvents();
                grabbed = box->grab().save(path("screenshot-halt-tx-ignored.png"));
                box->done(QMessageBox::Ok);
            }
        });
        grabber.start();
        QTest::mouseClick(w().btn_halt_tx, Qt::LeftButton);
        ASSERT_TRUE(wait_for([&] { return grabbed; }, 10000));
        grabber.stop();

        ASSERT_TRUE(sim->quit());
        ASSERT_TRUE(wait_for([&] { return w().lbl_wsjtx_status->text() == QStringLiteral("closed"); }));
        QApplication::processEvents();
        ASSERT_TRUE(w().grab().save(path("screenshot-wsjtx-closed.png")));
    }
    WsjtxSender wsjtx(app().receiver().listener()->local_endpoint()->port);
    wsjtx.send_status();
    ASSERT_TRUE(wait_for([&] { return w().lbl_radio_freq->text() == QStringLiteral("14.074000 MHz"); }));
    const double seen = *app().receiver().listener()->last_seen();
    app().receiver().now_seconds = [seen] { return seen + 75.2; };
    app().receiver().tick_status();
    ASSERT_EQ(w().lbl_radio_freq->text(), QStringLiteral("--"));
    QApplication::processEvents();
    ASSERT_TRUE(w().grab().save(path("screenshot-wsjtx-disconnected.png")));
}

// Two WSJT-X instances send to one port. The bar shows the first one heard
// until the operator picks the other in the selector (a Status of the other
// does not move it); Halt Tx goes to the instance the bar shows, with its id,
// at the address it last sent from. Band Activity and the WSJT-X Log name
// the instance of each line once there are two; a Close of one leaves the
// other on the bar, and the status row tells each one's state.
TEST_F(RadioMonitorTest, SeveralInstancesEachWithItsBarAndItsHaltTx) {
    start_receiver();
    const quint16 port = app().receiver().listener()->local_endpoint()->port;
    WsjtxSender first(port), second(port);
    const QString first_id = QStringLiteral("WSJT-X - IC7300"), second_id = QStringLiteral("WSJT-X - FT991");
    auto halt_for = [](const QString& id) { return build_halt_tx(id, 2, false); };
    auto status_on = [](quint64 hz) {
        Status st = testing::sample_status();
        st.dial_frequency_hz = hz;
        return st;
    };

    first.send(testing::encode_status(status_on(14'074'000), 2, first_id));
    ASSERT_TRUE(wait_for([&] { return radio().wsjtx_log_count() == 1; }));
    // One instance: the window looks as it always did.
    EXPECT_TRUE(w().cmb_radio_instance->isHidden());
    EXPECT_TRUE(w().band_activity_view->isColumnHidden(col(BandActivityColumn::instance)));
    EXPECT_FALSE(log_lines().last().contains(first_id));

    // The other instance: its decode, heartbeat and Status; the bar stays.
    second.send(testing::encode_decode(testing::sample_decode(), 2, second_id));
    second.send(testing::encode_heartbeat(testing::sample_heartbeat(), 2, second_id));
    second.send(testing::encode_status(status_on(7'074'000), 2, second_id));
    ASSERT_TRUE(wait_for([&] { return radio().wsjtx_log_count() == 4; }));
    while (second.receive(200)) {
    }  // its heartbeat reply
    EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("14.074000 MHz"));
    EXPECT_EQ(radio().running_instances(), (QStringList{first_id, second_id}));
    EXPECT_FALSE(w().cmb_radio_instance->isHidden());
    EXPECT_EQ(w().cmb_radio_instance->count(), 2);
    EXPECT_EQ(w().cmb_radio_instance->currentText(), first_id);
    EXPECT_FALSE(w().band_activity_view->isColumnHidden(col(BandActivityColumn::instance)));
    EXPECT_EQ(activity_rows().value(0).value(col(BandActivityColumn::instance)), second_id);
    EXPECT_EQ(activity_rows().value(0).size(), int(BandActivityColumn::count_));
    EXPECT_TRUE(log_lines().last().startsWith(QStringLiteral("09:05:07.123  WSJT-X - FT991   Status")))
        << log_lines().last().toStdString();
    if (const QString dir = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        // For the README: the selector on the bar, the instance column.
        w().tabs->setCurrentWidget(w().findChild<QWidget*>(QStringLiteral("tab_band_activity")));
        app().receiver().tick_status();
        QApplication::processEvents();
        EXPECT_TRUE(w().grab().save(QDir(dir).filePath(QStringLiteral("screenshot-two-instances.png"))));
    }

    auto expect_halt_reaches = [&](WsjtxSender& expected, WsjtxSender& other, const QString& id) {
        BoxCatcher catcher;
        QTest::mouseClick(w().btn_halt_tx, Qt::LeftButton);
        EXPECT_TRUE(catcher.boxes.empty());
        EXPECT_EQ(expected.receive(2000), std::optional<QByteArray>(halt_for(id)));
        EXPECT_FALSE(other.receive(300).has_value());
    };
    {
        SCOPED_TRACE("the bar shows the first");
        expect_halt_reaches(first, second, first_id);
    }
    {
        SCOPED_TRACE("the operator picks the second");
        emit w().cmb_radio_instance->activated(1);
        EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("7.074000 MHz"));
        expect_halt_reaches(second, first, second_id);
        // A Status of the first no longer moves the bar either.
        first.send(testing::encode_status(status_on(14'074'000), 2, first_id));
        ASSERT_TRUE(wait_for([&] { return radio().wsjtx_log_count() == 5; }));
        EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("7.074000 MHz"));
    }
    {
        SCOPED_TRACE("the second restarted on another port");
        WsjtxSender moved(port);
        // While the second runs, its id from another address is dropped.
        moved.send(testing::encode_heartbeat(testing::sample_heartbeat(), 2, second_id));
        ASSERT_TRUE(wait_for([&] { return app().receiver().listener()->foreign_dropped() == 1; }));
        EXPECT_FALSE(moved.receive(300)) << "a datagram from another address is not answered";
        app().receiver().tick_status();
        ASSERT_TRUE(wait_for([&] { return radio().wsjtx_log_count() == 6; }));
        EXPECT_TRUE(w().txt_wsjtx_log->toPlainText().contains(
            QStringLiteral("1 datagrams naming a running WSJT-X from another address dropped")));
        expect_halt_reaches(second, moved, second_id);
        // It closes and starts again on the new port: the id moves there.
        second.send(testing::encode_header(MessageType::close, 2, second_id));
        ASSERT_TRUE(wait_for([&] { return radio().wsjtx_log_count() == 7; }));
        moved.send(testing::encode_heartbeat(testing::sample_heartbeat(), 2, second_id));
        ASSERT_TRUE(wait_for([&] { return radio().wsjtx_log_count() == 8; }));
        ASSERT_TRUE(moved.receive(2000));  // its heartbeat reply
        moved.send(testing::encode_status(status_on(7'074'000), 2, second_id));
        ASSERT_TRUE(wait_for([&] { return radio().wsjtx_log_count() == 9; }));
        emit w().cmb_radio_instance->activated(1);
        EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("7.074000 MHz"));
        expect_halt_reaches(moved, second, second_id);
        // The one on the bar closes: the first is shown, and halted.
        moved.send(testing::encode_header(MessageType::close, 2, second_id));
        ASSERT_TRUE(wait_for([&] { return radio().wsjtx_log_count() == 10; }));
        EXPECT_EQ(w().lbl_radio_freq->text(), QStringLiteral("14.074000 MHz"));
        EXPECT_TRUE(w().cmb_radio_instance->isHidden());
        expect_halt_reaches(first, moved, first_id);
    }
    // The status row: each instance with its own state.
    app().receiver().tick_status();
    EXPECT_EQ(w().lbl_wsjtx_status->text(),
              QStringLiteral("2 instances: WSJT-X - IC7300 connected \u00b7 WSJT-X - FT991 closed"));
    EXPECT_EQ(app().receiver().link_state(second_id), WsjtxLink::closed);
    EXPECT_EQ(app().receiver().link_state(first_id), WsjtxLink::up);
    // One WSJT-X left: Band Activity no longer names the instance.
    EXPECT_TRUE(w().band_activity_view->isColumnHidden(col(BandActivityColumn::instance)));
    // The closed one leaves the status row once its "closed" has been
    // shown a few seconds: the one running is shown as a single WSJT-X.
    {
        const std::function<double()> real = app().receiver().now_seconds;
        app().receiver().now_seconds = [real] { return real() + CLOSED_SHOWN_S + 1; };
        app().receiver().tick_status();
        EXPECT_TRUE(w().lbl_wsjtx_status->text().startsWith(QStringLiteral("connected (last message ")))
            << w().lbl_wsjtx_status->text().toStdString();
        app().receiver().now_seconds = real;
        app().receiver().tick_status();
    }

    // An instance with a very long id: the selector cuts it, the window
    // keeps its width and the bar its fields.
    const int width = w().width();
    const int least = w().minimumSizeHint().width();
    WsjtxSender long_named(port);
    long_named.send(testing::encode_status(status_on(3'573'000), 2,
                                           QStringLiteral("WSJT-X - ") + QString(80, u'R')));
    ASSERT_TRUE(wait_for([&] { return radio().running_instances().size() == 2; }));
    QApplication::processEvents();
    EXPECT_FALSE(w().cmb_radio_instance->isHidden());
    EXPECT_EQ(w().width(), width);
    EXPECT_LE(w().minimumSizeHint().width(), std::max(least, width));
    // Nor does it take the room of the bar's other fields.
    EXPECT_LT(w().cmb_radio_instance->sizeHint().width(), width / 4);

    // Stopped: the bar is cleared and there is nobody to halt.
    QTest::mouseClick(w().btn_stop, Qt::LeftButton);
    BoxCatcher catcher;
    QTest::mouseClick(w().btn_halt_tx, Qt::LeftButton);
    ASSERT_EQ(catcher.boxes.size(), 1u);
    EXPECT_EQ(catcher.boxes[0].title, "Not connected");
}

}  // namespace
}  // namespace vantrel

// ------------------------------------------------------------------ worked-before marks

namespace vantrel {
namespace {

// The QSO with JA1ABC (PM95) on 20 m FT8 that the operator logs.
QsoLogged qso_with_ja1abc() {
    QsoLogged q;
    q.datetime_off = QDateTime(QDate(2024, 5, 1), QTime(12, 1), Qt::UTC);
    q.datetime_on = q.datetime_off;
    q.dx_call = QStringLiteral("JA1ABC");
    q.dx_grid = QStringLiteral("PM95");
    q.tx_frequency_hz = 14075500;
    q.mode = QStringLiteral("FT8");
    return q;
}

// Band Activity against a logbook the test builds: the cache of QRZ's
// logbook (with its DXCC numbers and confirmations) and the country file of
// the system, on 20 m FT8 as K1ABC.
class BandActivityMarks : public test::AppHarness {
protected:
    void SetUp() override {
        AppHarness::SetUp();
        _autostart = false;
        _station_marks = true;
        _cfg["wsjtx_port"] = 0;
        ASSERT_TRUE(QDir().mkpath(CONFIG_DIR()));
        {
            Storage pre(DB_FILE());
            pre.replace_qrz_logbook(adif_records(QStringLiteral(
                "<call:6>DL1AAA<band:3>20m<mode:3>FT8<gridsquare:4>JO62<dxcc:3>230<app_qrzlog_status:1>C"
                "<app_qrzlog_logid:1>1<eor>"
                "<call:5>F5AAA<band:3>40m<mode:3>FT8<gridsquare:4>JN18<dxcc:3>227<app_qrzlog_status:1>N"
                "<app_qrzlog_logid:1>2<eor>"
                "<call:5>G4AAA<band:3>20m<mode:3>FT8<gridsquare:4>IO91<dxcc:3>223<app_qrzlog_status:1>N"
                "<app_qrzlog_logid:1>3<eor>")));
        }
        start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                _app->receiver().drain_messages();
                return _app->station_marks().ready();
            },
            20000));
        Status s;
        s.dial_frequency_hz = 14074000;
        s.mode = QStringLiteral("FT8");
        s.my_call = QStringLiteral("K1ABC");
        deliver(with_body(MessageType::status, s));
    }
    void deliver(const WsjtxMessage& m) {
        _app->receiver().message_queue().put(m);
        _app->receiver().drain_messages();
    }
    const SortableTableModel* model() { return _window->band_activity_view->table_model(); }
    // The row of the newest decode.
    RowId newest() {
        RowId id = NO_ROW;
        for (RowId r : model()->row_ids()) id = std::max(id, r);
        return id;
    }
};

TEST_F(BandActivityMarks, DecodesAreMarkedAgainstTheLogbook) {
    struct Case {
        const char* what;
        const char* message;
        const char* call;
        const char* marks;
        bool to_me;
    };
    const Case cases[] = {
        {"entity never worked", "CQ JA1ABC PM95", "JA1ABC", "DXCC GRID", false},
        {"entity worked on another band", "CQ F5BBB JN18", "F5BBB", "BAND GRID", false},
        {"entity worked and confirmed on this band, known grid", "CQ DL2BBB JO62", "DL2BBB", "", false},
        {"grid new on this band", "CQ DL2BBB JO31", "DL2BBB", "GRID", false},
        {"entity worked here but not confirmed", "CQ G4BBB IO91", "G4BBB", "UNCF", false},
        {"call worked before on this band and mode", "CQ DL1AAA JO62", "DL1AAA", "B4", false},
        {"the call worked before, portable", "CQ DL1AAA/P JO62", "DL1AAA/P", "", false},
        {"maritime mobile has no entity", "CQ DL3CCC/MM", "DL3CCC/MM", "", false},
        {"calling the operator", "K1ABC JA2XYZ -12", "JA2XYZ", "DXCC", true},
        {"the operator's own call", "CQ K1ABC FN42", "K1ABC", "", false},
    };
    const int mark_col = model()->column_index(u"mark");
    const int message_col = model()->column_index(u"message");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decode d;
        d.is_new = true;
        d.decode_time = QTime(12, 0, 15);
        d.mode = QStringLiteral("~");
        d.message = QString::fromLatin1(c.message);
        deliver(with_body(MessageType::decode, d));
        const RowId row = newest();
        EXPECT_EQ(model()->cell(row, u"call"), QString::fromLatin1(c.call));
        EXPECT_EQ(model()->cell(row, u"mark"), QString::fromLatin1(c.marks));
        const int r = model()->row_of(row);
        const QVariant bg = model()->data(model()->index(r, mark_col), Qt::BackgroundRole);
        EXPECT_EQ(bg.isValid(), !QString::fromLatin1(c.marks).isEmpty());
        const QVariant msg_bg = model()->data(model()->index(r, message_col), Qt::BackgroundRole);
        EXPECT_EQ(msg_bg.isValid(), c.to_me);
    }
    // Countries and flags from the entities of the country file.
    for (RowId row : model()->row_ids()) {
        if (model()->cell(row, u"call") == u"DL2BBB") {
            EXPECT_EQ(model()->cell(row, u"country"), COUNTRY_INDENT + "Fed. Rep. of Germany");
        }
        if (model()->cell(row, u"call") == u"G4BBB") {
            EXPECT_EQ(model()->cell(row, u"country"), COUNTRY_INDENT + "England");
            EXPECT_EQ(model()->row(row)->flag, std::optional<QString>("GB-ENG"));
        }
    }

    // "New only" hides the rows without a mark, and those worked before
    // that carry nothing new.
    _window->chk_band_new_only->setChecked(true);
    int shown = 0, new_marked = 0, worked_before_only = 0;
    for (int r = 0; r < model()->row_count(); ++r) {
        const QString mark = model()->row_at(r).cells.value(model()->column_index(u"mark"));
        const bool hidden = _window->band_activity_view->isRowHidden(r);
        shown += !hidden;
        const bool is_new = !mark.isEmpty() && mark != QStringLiteral("B4");
        new_marked += is_new;
        if (mark == QStringLiteral("B4")) {
            ++worked_before_only;
            EXPECT_TRUE(hidden) << model()->cell(r, u"call").toStdString();
        }
    }
    EXPECT_EQ(shown, new_marked);
    EXPECT_GT(worked_before_only, 0) << "the fixture holds a station worked before";
    _window->chk_band_new_only->setChecked(false);
}

// The marks turned off in the settings show nowhere; a saved change marks
// the rows again at once.
TEST_F(BandActivityMarks, OnlyTheMarksShownShowAndASavedChangeAppliesAtOnce) {
    const auto decode = [this](const char* message) {
        Decode d;
        d.is_new = true;
        d.decode_time = QTime(12, 0, 15);
        d.mode = QStringLiteral("~");
        d.message = QString::fromLatin1(message);
        deliver(with_body(MessageType::decode, d));
        return newest();
    };
    const RowId ja = decode("CQ JA1ABC PM95");
    EXPECT_EQ(model()->cell(ja, u"mark"), "DXCC GRID");
    Settings next = _app->settings().saved();
    next.marks_shown = QStringList{"GRID", "B4"};
    _app->settings().commit(next);
    EXPECT_EQ(model()->cell(ja, u"mark"), "GRID");
    const struct {
        const char* message;
        const char* marks;
    } cases[] = {
        {"CQ DL1AAA JO62", "B4"},
        {"CQ G4BBB IO91", ""},  // UNCF is off
        {"CQ F5BBB JN18", "GRID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(model()->cell(decode(c.message), u"mark"), QString::fromLatin1(c.marks));
    }
    next.marks_shown = default_marks_shown();
    _app->settings().commit(next);
    EXPECT_EQ(model()->cell(ja, u"mark"), "DXCC GRID");
}

// Pictures for the README (only when VANTREL_SCREENSHOT_DIR is set): the
// Band Activity with its marks, and the settings dialog's Marks group.
TEST_F(BandActivityMarks, Screenshot) {
    const QString dir = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "VANTREL_SCREENSHOT_DIR not set";
    _window->tabs->setCurrentWidget(_window->tabs->findChild<QWidget*>(QStringLiteral("tab_band_activity")));
    Status s;
    s.dial_frequency_hz = 14074000;
    s.mode = QStringLiteral("FT8");
    s.my_call = QStringLiteral("K1ABC");
    s.dx_call = QStringLiteral("JA1ABC");
    s.tx_enabled = true;
    s.tx_message = QStringLiteral("JA1ABC K1ABC FN42");
    deliver(with_body(MessageType::status, s));
    int sec = 0;
    for (const char* text : {"CQ JA1ABC PM95", "CQ F5BBB JN18", "CQ DL2BBB JO62", "CQ G4BBB IO91", "CQ DL1AAA JO62",
                             "K1ABC JA2XYZ -12", "W9XYZ VK2ABC QF56", "CQ DX GM3ABC IO86", "CQ W1AW FN31"}) {
        Decode d;
        d.is_new = true;
        d.decode_time = QTime(12, 0, 0).addSecs(15 * (sec++ / 3));
        d.snr = -12 + sec;
        d.delta_frequency_hz = quint32(400 + 230 * sec);
        d.mode = QStringLiteral("~");
        d.message = QString::fromLatin1(text);
        deliver(with_body(MessageType::decode, d));
    }
    _window->resize(1100, 560);
    QApplication::processEvents();
    ASSERT_TRUE(_window->grab().save(QDir(dir).filePath(QStringLiteral("screenshot-band-activity-marks.png"))));
    _app->settings_dialog().open_settings_dialog();
    QApplication::processEvents();
    QWidget* dlg = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == u"settings_win") dlg = top;
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(dlg->grab().save(QDir(dir).filePath(QStringLiteral("screenshot-settings-marks.png"))));
    dlg->close();
}

// The radio bar shows the mark of WSJT-X's DX call, with its DX grid when
// WSJT-X knows it, and nothing for a station that is not new.
TEST_F(BandActivityMarks, RadioBarShowsTheDxCallsMark) {
    struct Case {
        const char* dx_call;
        const char* dx_grid;  // nullptr: null in the Status
        const char* label;    // "": hidden
    } cases[] = {
        {"JA1ABC", "PM95", "DXCC GRID"}, {"JA1ABC", nullptr, "DXCC"}, {"DL1AAA", "JO62", "B4"},
        {"F5BBB", "JN18", "BAND GRID"},  {"DL2BBB", "JO62", ""},      {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        Status s;
        s.dial_frequency_hz = 14074000;
        s.mode = QStringLiteral("FT8");
        s.my_call = QStringLiteral("K1ABC");
        s.dx_call = QString::fromLatin1(c.dx_call);
        if (c.dx_grid) s.dx_grid = QString::fromLatin1(c.dx_grid);
        deliver(with_body(MessageType::status, s));
        const QLabel* mark = _window->lbl_radio_mark;
        EXPECT_EQ(mark->isVisibleTo(_window.get()) ? mark->text() : QString(), QString::fromLatin1(c.label))
            << c.dx_call << " " << (c.dx_grid ? c.dx_grid : "(no grid)");
    }
}

// A QSO just logged: that station is no longer new, at once.
TEST_F(BandActivityMarks, ALoggedQsoTakesTheMarkAway) {
    Decode d;
    d.is_new = true;
    d.decode_time = QTime(12, 0, 15);
    d.mode = QStringLiteral("~");
    d.message = QStringLiteral("CQ JA1ABC PM95");
    deliver(with_body(MessageType::decode, d));
    const RowId row = newest();
    ASSERT_EQ(model()->cell(row, u"mark"), "DXCC GRID");

    const QsoLogged q = qso_with_ja1abc();
    deliver(with_body(MessageType::qso_logged, q));
    // Worked now, on this band and mode; QRZ shows no confirmation yet.
    EXPECT_EQ(model()->cell(row, u"mark"), "UNCF B4");
}

// A QSO just logged changes the station's colour inside WSJT-X at once, as
// in Vantrel's own Band Activity, not only at its next decode.
TEST_F(BandActivityMarks, ALoggedQsoChangesTheStationsColourInWsjtxAtOnce) {
    ASSERT_TRUE(_app->receiver().start_listening_silently());
    const quint16 port = _app->receiver().listener()->local_endpoint()->port;
    testing::WsjtxSender wsjtx(port);  // a WSJT-X on loopback
    // The next HighlightCallsign for the call, skipping any other request.
    auto next_highlight = [&](int timeout_ms) -> std::optional<HighlightCallsign> {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            _app->receiver().drain_messages();
            QCoreApplication::processEvents();
            const std::optional<QByteArray> got = wsjtx.receive(50);
            if (!got) continue;
            const WsjtxMessage m = parse_datagram(*got);
            if (const HighlightCallsign* h = m.highlight(); h && h->call == OptText(QStringLiteral("JA1ABC")))
                return *h;
        }
        return std::nullopt;
    };
    Decode d;
    d.is_new = true;
    d.decode_time = QTime(12, 0, 15);
    d.mode = QStringLiteral("~");
    d.message = QStringLiteral("CQ JA1ABC PM95");
    wsjtx.send_decode(d);
    const std::optional<HighlightCallsign> as_new = next_highlight(5000);
    ASSERT_TRUE(as_new);
    EXPECT_EQ(as_new->background, highlight_background(Mark::new_dxcc));

    const QsoLogged q = qso_with_ja1abc();
    wsjtx.send_qso_logged(q);
    // Worked now, not confirmed yet: WSJT-X shows the UNCF colour, without
    // another decode of the station.
    const std::optional<HighlightCallsign> as_worked = next_highlight(5000);
    ASSERT_TRUE(as_worked);
    EXPECT_EQ(as_worked->background, highlight_background(Mark::unconfirmed));
    EXPECT_EQ(model()->cell(newest(), u"mark"), "UNCF B4");
}

// Double-click on a CQ answers it in the WSJT-X that decoded it; other
// decodes are not answered.
TEST_F(BandActivityMarks, DoubleClickOnACqSendsAReply) {
    ASSERT_TRUE(_app->receiver().start_listening_silently());
    const quint16 port = _app->receiver().listener()->local_endpoint()->port;
    testing::WsjtxSender wsjtx(port);  // a WSJT-X on loopback
    struct Case {
        const char* message;
        bool answered;
    };
    for (const Case& c : {Case{"CQ DL1ABC JO62", true}, Case{"K1ABC DL1ABC -12", false}, Case{"QRZ F5BBB JN18", true}}) {
        SCOPED_TRACE(c.message);
        Decode d;
        d.is_new = true;
        d.decode_time = QTime(12, 0, 15);
        d.snr = -7;
        d.delta_time_s = 0.20000000298023224;
        d.delta_frequency_hz = 1234;
        d.mode = QStringLiteral("~");
        d.message = QString::fromLatin1(c.message);
        d.low_confidence = false;
        wsjtx.send_decode(d);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                _app->receiver().drain_messages();
                return model()->cell(newest(), u"message") == QString::fromLatin1(c.message);
            },
            5000));
        _app->radio().band_activity_activated(newest());
        // The marked station's highlight may come first; the Reply follows.
        std::optional<WsjtxMessage> reply;
        for (std::optional<QByteArray> got = wsjtx.receive(c.answered ? 3000 : 300); got && !reply;
             got = wsjtx.receive(c.answered ? 3000 : 300)) {
            WsjtxMessage m = parse_datagram(*got);
            if (m.type == MessageType::reply) reply = std::move(m);
            else EXPECT_EQ(m.type, MessageType::highlight_callsign);
        }
        ASSERT_EQ(reply.has_value(), c.answered);
        if (!reply) continue;
        const WsjtxMessage& m = *reply;
        EXPECT_EQ(m.id, OptText(QStringLiteral("WSJT-X")));  // the instance's own id
        const Reply* r = m.reply();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->message, d.message);
        EXPECT_EQ(r->decode_time, d.decode_time);
        EXPECT_EQ(r->snr, d.snr);
        EXPECT_EQ(r->delta_time_s, d.delta_time_s);
        EXPECT_EQ(r->delta_frequency_hz, d.delta_frequency_hz);
        EXPECT_EQ(r->mode, d.mode);
    }
}

}  // namespace
}  // namespace vantrel
