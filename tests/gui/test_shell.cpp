// The application shell with its real widgets (offscreen): the window at
// start-up, the routing of every event shape, the queue drain's failure
// handling and re-entry guard, periodic-job re-arming, version and icons.
#include "app/shell/assets.h"
#include "app/settings/live_values.h"
#include "app/shell/main_window.h"
#include "app/widgets/palette.h"
#include "app/widgets/text_contrast.h"
#include "app/radio/radio_monitor.h"
#include "app/radio/receiver_control.h"
#include "app/widgets/last_error.h"
#include "app/widgets/periodic_job.h"
#include "app/shell/vantrel_app.h"
#include "app/shell/version.h"
#include "support/app_harness.h"
#include "support/project_release.h"
#include "core/support/error_kind.h"
#include "core/wsjtx/codec.h"
#include "core/support/worker.h"
#include "app/clock/clock_control.h"
#include "app/logbook/logbook_sync.h"
#include "app/uploads/qso_pipeline.h"

#include <QAction>
#include <QApplication>
#include <algorithm>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace vantrel;
using vantrel::test::project_release;

namespace {

// Stands for an error class of ours declared inside a namespace.
struct StorageFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ShellTest : public test::AppHarness {
protected:
    void SetUp() override {
        AppHarness::SetUp();
        // A fresh home: no settings file unless the test writes one.
        _write_cfg = false;
    }
    // The window is built but not shown, as before the program's show().
    VantrelApp& start() { return AppHarness::start(/*show=*/false); }
    template <class T>
    T* find(const char* name) {
        T* w = _window->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static QString text_color(QLabel* l) { return l->palette().color(QPalette::WindowText).name(); }
};

TEST_F(ShellTest, StartupStateOfTheWindow) {
    start();
    EXPECT_TRUE(_window->windowTitle().startsWith("Vantrel - WSJT-X to QRZ ("));
    EXPECT_EQ(_window->windowTitle(), QString("Vantrel - WSJT-X to QRZ (%1)").arg(project_release().version));

    auto* start_btn = find<QPushButton>("btn_start");
    auto* stop_btn = find<QPushButton>("btn_stop");
    ASSERT_TRUE(start_btn && stop_btn);
    EXPECT_EQ(start_btn->text(), "Start WSJT-X receiver");
    EXPECT_TRUE(start_btn->isEnabled());
    EXPECT_EQ(stop_btn->text(), "Stop");
    EXPECT_FALSE(stop_btn->isEnabled());
    EXPECT_EQ(find<QPushButton>("btn_test_qrz")->text(), "Test QRZ connection");
    EXPECT_EQ(find<QPushButton>("btn_sync_clock")->text(), "Sync Clock");
    EXPECT_EQ(find<QPushButton>("btn_sync_clock")->property("vantrel_bg").toString(), "#f0f0f0");

    // The status row: gray idle texts.
    struct {
        const char* name;
        const char* text;
    } status[] = {{"lbl_wsjtx_status", "stopped"},
                  {"lbl_qrz_status", "unknown"},
                  {"lbl_last_error", "none"},
                  {"lbl_clock_status", ""}};
    for (const auto& s : status) {
        auto* l = find<QLabel>(s.name);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->text(), s.text) << s.name;
        EXPECT_EQ(text_color(l), "#bebebe") << s.name;
    }

    // Radio bar: gray badges with white text, "--" fields, Halt Tx colours.
    for (const char* badge : {"lbl_radio_tx", "lbl_radio_decoding"}) {
        auto* l = find<QLabel>(badge);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->property("vantrel_bg").toString(), "#9e9e9e") << badge;
        EXPECT_EQ(l->property("vantrel_fg").toString(), "white") << badge;
    }
    EXPECT_EQ(find<QLabel>("lbl_radio_tx")->text(), "TX");
    EXPECT_EQ(find<QLabel>("lbl_radio_decoding")->text(), "Decoding");
    EXPECT_EQ(find<QLabel>("lbl_radio_freq")->text(), "--");
    EXPECT_EQ(find<QLabel>("lbl_radio_mode")->text(), "--");
    EXPECT_EQ(find<QLabel>("lbl_radio_message")->text(), "");
    EXPECT_EQ(find<QPushButton>("btn_halt_tx")->text(), "Halt Tx");
    EXPECT_EQ(find<QPushButton>("btn_halt_tx")->property("vantrel_bg").toString(), "#c62828");
    ASSERT_EQ(_window->radio_bar_plain_labels().size(), 5);
    EXPECT_EQ(_window->radio_bar_plain_labels()[0]->text(), "Freq:");
    EXPECT_EQ(_window->radio_bar_plain_labels()[2]->text(), "Mode:");
    EXPECT_EQ(_window->radio_bar_background(), _window->radio_bar_neutral_bg());
    EXPECT_EQ(_window->radio_bar_border(), _window->radio_bar_neutral_bg());

    // Menu bar: the two commands directly on the bar.
    QStringList menu;
    for (QAction* a : _window->menuBar()->actions()) menu << a->text();
    EXPECT_EQ(menu, QStringList({"Settings...", "Export CSV..."}));

    auto* nb = find<QTabWidget>("notebook");
    ASSERT_TRUE(nb);
    QStringList tabs;
    for (int i = 0; i < nb->count(); ++i) tabs << nb->tabText(i);
    EXPECT_EQ(tabs, QStringList({"Logged QSOs", "QRZ Logbook", "Band Activity", "WSJT-X Log"}));

    EXPECT_EQ(find<QLabel>("lbl_band_activity_count")->text(), "0 heard");
    EXPECT_EQ(find<QLabel>("lbl_wsjtx_log_count")->text(), "0 messages");
    auto* log = find<QPlainTextEdit>("txt_wsjtx_log");
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(log->font().family(), "Courier");
    EXPECT_EQ(log->font().pointSize(), 9);
}

TEST_F(ShellTest, TablesHaveTheirColumnsWidthsAndArrowsAtOnce) {
    start();
    struct Case {
        const char* name;
        QStringList headings;  // as shown, the active one with its arrow
        std::vector<int> widths;
    } cases[] = {
        {"tree_qsos",
         {"Date \u25bc", "UTC", "Callsign", "Country", "Band", "Mode", "RST-S", "RST-R", "QRZ status", "Detail"},
         {90, 70, 90, 130, 60, 60, 55, 55, 90, 200}},
        {"tree_logbook",
         {"Date \u25bc", "UTC", "Callsign", "Country", "Name", "Band", "Mode", "RST-S", "RST-R", "Grid", "Confirmed"},
         {90, 70, 90, 130, 100, 60, 60, 55, 55, 80, 90}},
        {"tree_band_activity",
         {"UTC \u25bc", "SNR", "\u0394f (Hz)", "Callsign", "New", "Country", "Band", "Mode", "Message", "WSJT-X"},
         // The instance column is hidden (no width) until a second WSJT-X is heard.
         {80, 50, 70, 90, 80, 130, 60, 60, 220, 0}},
    };
    for (const Case& c : cases) {
        auto* t = find<SortableTable>(c.name);
        ASSERT_TRUE(t);
        ASSERT_EQ(t->model()->columnCount(), c.headings.size()) << c.name;
        for (int i = 0; i < c.headings.size(); ++i) {
            EXPECT_EQ(t->model()->headerData(i, Qt::Horizontal).toString(), c.headings[i]) << c.name << i;
            // At least the base width, and as wide as the heading with its
            // arrow and the long values met every day need.
            const int width = t->horizontalHeader()->sectionSize(i);
            if (c.widths[size_t(i)] == 0) {
                EXPECT_EQ(width, 0) << c.name << i;
            } else {
                EXPECT_GE(width, c.widths[size_t(i)]) << c.name << i;
                EXPECT_GE(width, t->fontMetrics().horizontalAdvance(c.headings[i])) << c.name << i;
            }
        }
        EXPECT_EQ(t->model()->rowCount(), 0);
    }
}

// Long status texts never widen the window: every label with a varying text
// shrinks with the window and cuts its text, the full text in its tooltip.
// The texts are of the lengths met in the field (a logbook fetch time-out
// with the QRZ Logbook tab open; "disconnected", a QRZ DNS error and a codec
// error in the status row), at the default font and at 10 pt.
TEST_F(ShellTest, LongStatusTextsNeverWidenTheWindow) {
    const QString longest = QStringLiteral(
        "Logbook fetch failed: Connection timed out after 15 s while reading page 37 of 200 from "
        "https://logbook.qrz.com/api (the QRZ server did not answer; the cached logbook stays shown)");
    const struct {
        const char* label;
        QString text;
    } texts[] = {
        {"lbl_wsjtx_status", QStringLiteral("disconnected (no data for 123456s)")},
        {"lbl_qrz_status", QStringLiteral("Error: Host logbook.qrz.com not found (DNS lookup failed: Temporary "
                                          "failure in name resolution; check the network connection)")},
        {"lbl_last_error", QStringLiteral("CodecError: datagram from 127.0.0.1:53412 too short for a Status "
                                          "message: field 'DX call' needs 4 more bytes (schema 3, 37 bytes)")},
        {"lbl_clock_status", QStringLiteral("Clock check failed: pool.ntp.org did not answer within 5 s "
                                            "(no route to host); the clock was left as it is")},
        {"lbl_logbook_info", longest},
        {"lbl_logbook_book", QStringLiteral("QRZ logbook W1AW/P \u201cPortable operations, field days and "
                                            "holidays\u201d (owner W1AW): 123456 QSOs, 65432 confirmed, 340 DXCC, "
                                            "2001-01-01 to 2026-12-31 \u00b7 65000 of 123456 loaded QSOs confirmed")},
        {"lbl_radio_freq", QStringLiteral("14.074000 MHz (split 14.075500 MHz, rig control by CAT on /dev/ttyUSB0)")},
        {"lbl_radio_mode", QStringLiteral("FT8 (submode A, Fox/Hound: Hound, special operating activity: EU VHF)")},
        {"lbl_radio_message", longest},
    };
    const QFont app_font = QApplication::font();
    for (const int point_size : {0, 10}) {
        SCOPED_TRACE(point_size);
        if (point_size) {
            QFont f = app_font;
            f.setPointSize(point_size);
            QApplication::setFont(f);
        }
        _autostart = false;
        AppHarness::start(/*show=*/true);
        _window->tabs->setCurrentIndex(1);  // QRZ Logbook
        QApplication::processEvents();
        const int width = _window->width();
        ASSERT_EQ(width, 1050);
        for (const auto& t : texts) find<QLabel>(t.label)->setText(t.text);
        // Layout requests and paints are handled.
        QTest::qWait(50);
        QApplication::processEvents();
        EXPECT_EQ(_window->width(), width);
        EXPECT_LE(_window->minimumSizeHint().width(), width);
        for (const auto& t : texts) {
            auto* l = find<QLabel>(t.label);
            EXPECT_EQ(l->text(), t.text) << t.label;     // the full text is kept
            EXPECT_EQ(l->toolTip(), t.text) << t.label;  // and shown on hover
            EXPECT_LE(l->mapTo(_window.get(), QPoint(l->width(), 0)).x(), width) << t.label;
        }
        // The right-hand widgets stay on the window.
        for (const char* name : {"btn_sync_clock", "btn_halt_tx", "lbl_radio_tx", "lbl_radio_decoding"}) {
            auto* w = find<QWidget>(name);
            EXPECT_TRUE(w->isVisible()) << name;
            EXPECT_LE(w->mapTo(_window.get(), QPoint(w->width(), 0)).x(), width) << name;
        }
        // Short texts again: shown whole, no tooltip.
        for (const auto& t : texts) find<QLabel>(t.label)->setText(QStringLiteral("ok"));
        QTest::qWait(50);
        QApplication::processEvents();
        for (const auto& t : texts) EXPECT_EQ(find<QLabel>(t.label)->toolTip(), QString()) << t.label;
        stop();
    }
    QApplication::setFont(app_font);
}

// A dark desktop theme as a palette (the Fusion style's dark colours).
QPalette dark_palette() {
    QPalette p = QApplication::style()->standardPalette();
    const QColor window("#353535"), base("#2a2a2a"), text("#ffffff");
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, QColor("#424242"));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, QColor("#2a82da"));
        p.setColor(group, QPalette::HighlightedText, text);
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#7f7f7f"));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#7f7f7f"));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor("#7f7f7f"));
    return p;
}

// The window brought into a state with every kind of coloured text: the
// receiver waiting (amber), a last error (red), QRZ and the clock OK (green),
// Logged QSOs rows of each tag, Band Activity with flags, the radio bar in a
// QSO.
void fill_window(VantrelApp& app, MainWindow& w) {
    app.live().port.set_value(QStringLiteral("0"));
    EXPECT_TRUE(app.receiver().start_listening_silently());
    app.last_error().set(QStringLiteral("CodecError: datagram too short for a Status message"));
    app.receiver().tick_status();
    QrzTestAnswer qrz;
    qrz.ok = true;
    app.logbook_sync().on_qrz_test_result(qrz);
    app.clock().on_clock_offset(ClockOffsetAnswer{true, 0.012, {}});
    auto deliver = [&](WsjtxMessage m) {
        app.receiver().message_queue().put(std::move(m));
        app.receiver().drain_messages();
    };

    SortableTableModel& qsos = *w.qso_view->table_model();
    const struct {
        const char* call;
        const char* country;
        const char* code;
        RowTag tag;
        const char* status;
        const char* detail;
    } rows[] = {
        {"DL1ABC", "Germany", "DE", RowTag::Ok, "OK (LOGID 1234567890)", "uploaded"},
        {"JA1XYZ", "Japan", "JP", RowTag::Ok, "OK (LOGID 1234567891)", "uploaded, verified"},
        {"VK2DEF", "Australia", "AU", RowTag::Fail, "FAIL", "duplicate QSO refused"},
        {"PY2ABC", "Brazil", "BR", RowTag::Pending, "PENDING", "uploading ..."},
    };
    int minute = 10;
    for (const auto& r : rows) {
        TableRow row;
        row.cells = QStringList{"2026-12-14", QStringLiteral("18:%1:00").arg(minute++), r.call,
                                COUNTRY_INDENT + r.country, "20m", "FT8", "-07", "-12", r.status, r.detail};
        row.tag = r.tag;
        row.flag = QString(r.code);
        qsos.append_row(std::move(row));
    }
    w.qso_view->apply_sort();

    auto message = [](MessageType type, auto body) {
        WsjtxMessage m;
        m.schema = 2;
        m.type = type;
        m.id = QStringLiteral("WSJT-X");
        m.body = std::move(body);
        return m;
    };
    const char* texts[] = {"CQ DL1ABC JN48", "K1ABC W9XYZ -07", "CQ JA1XYZ PM95", "F5ABC VK2DEF R-12",
                           "CQ G4ABC IO91", "CQ PY2ABC GG66", "EA3ABC OE1XYZ RR73", "CQ ZS6ABC KG33",
                           "CQ OH2ABC KP20", "LU1ABC CX2XYZ 73"};
    for (int i = 0; i < 10; ++i) {
        Decode d;
        d.is_new = true;
        d.decode_time = QTime(18, 30, 0).addSecs(-15 * i);
        d.snr = -20 + 3 * i;
        d.delta_frequency_hz = 300 + 211 * i;
        d.mode = QStringLiteral("~");
        d.message = QString::fromLatin1(texts[i]);
        deliver(message(MessageType::decode, d));
    }
    Status st;
    st.dial_frequency_hz = 14'074'000;
    st.mode = QStringLiteral("FT8");
    st.dx_call = QStringLiteral("W1AW");
    st.tx_message = QStringLiteral("W1AW K1ABC FN42");
    st.tx_enabled = true;  // a QSO in progress: the bar is highlighted
    st.decoding = true;
    deliver(message(MessageType::status, st));
    QApplication::processEvents();
}

// Every coloured text stays readable on a dark theme (contrast at least
// 4.5:1 against what it is drawn on) and keeps the given colours on a light
// one: the status row and clock status, the row tags, the radio bar's texts
// in a QSO.
TEST_F(ShellTest, ColouredTextsReadableOnLightAndDarkThemes) {
    const QPalette before = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (dark) QApplication::setPalette(dark_palette());
        _autostart = false;
        AppHarness::start(/*show=*/true);
        fill_window(app(), window());

        auto check = [&](const QColor& text, const QColor& background, const char* given, const char* what) {
            if (dark) {
                EXPECT_GE(contrast_ratio(text, background), MIN_TEXT_CONTRAST)
                    << what << " " << text.name().toStdString() << " on " << background.name().toStdString();
            } else if (given) {
                EXPECT_EQ(text.name(), QString::fromLatin1(given)) << what;
            }
        };
        const struct {
            const char* label;
            const char* given;
        } labels[] = {
            {"lbl_wsjtx_status", STATUS_AMBER},
            {"lbl_last_error", STATUS_RED},
            {"lbl_qrz_status", STATUS_GREEN},
            {"lbl_clock_status", STATUS_GREEN},
        };
        for (const auto& l : labels) {
            auto* label = find<QLabel>(l.label);
            ASSERT_NE(label->text(), QString()) << l.label;
            check(label->palette().color(QPalette::WindowText), label->palette().color(QPalette::Window), l.given,
                  l.label);
        }
        const SortableTableModel& qsos = *_window->qso_view->table_model();
        const QColor base = _window->qso_view->palette().color(QPalette::Base);
        for (int r = 0; r < qsos.row_count(); ++r) {
            const QColor text = qsos.data(qsos.index(r, 0), Qt::ForegroundRole).value<QColor>();
            check(text, base, row_tag_color(qsos.row_at(r).tag).name().toLatin1().constData(), "row tag");
        }
        // The radio bar in a QSO: its texts on the amber background.
        ASSERT_EQ(_window->radio_bar_background(), QColor(RADIO_BAR_ACTIVE_BG));
        for (QLabel* l : _window->radio_bar_plain_labels())
            check(l->palette().color(QPalette::WindowText), QColor(RADIO_BAR_ACTIVE_BG), nullptr,
                  l->objectName().toLatin1().constData());
        if (!dark) {
            EXPECT_EQ(_window->lbl_radio_freq->palette().color(QPalette::WindowText),
                      QApplication::palette().color(QPalette::WindowText));
        }
        stop();
    }
    QApplication::setPalette(before);
}

// Pictures for the README (only when VANTREL_SCREENSHOT_DIR is set): the
// window on a light and on a dark theme, and the Band Activity tab. Run with
// QT_SCALE_FACTOR=2 they come at 200 % (names ending in "@2x").
TEST_F(ShellTest, Screenshot) {
    const QString dir = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "VANTREL_SCREENSHOT_DIR not set";
    const QPalette before = QApplication::palette();
    for (const bool dark : {false, true}) {
        if (dark) QApplication::setPalette(dark_palette());
        _autostart = false;
        AppHarness::start(/*show=*/true);
        fill_window(app(), window());
        const qreal ratio = _window->devicePixelRatioF();
        const QString suffix = ratio > 1 ? QStringLiteral("@%1x").arg(ratio) : QString();
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QTest::qWait(50);
        EXPECT_TRUE(_window->grab().save(QDir(dir).filePath("screenshot-window-" + theme + suffix + ".png")));
        _window->tabs->setCurrentIndex(2);
        QTest::qWait(50);
        EXPECT_TRUE(
            _window->grab().save(QDir(dir).filePath("screenshot-band-activity-" + theme + suffix + ".png")));
        stop();
    }
    QApplication::setPalette(before);
}

TEST_F(ShellTest, LiveValuesComeFromTheSettings) {
    write_config(R"({"wsjtx_port": 2238, "qrz_logbook_refresh_minutes": 60.0,
                     "clock_autosync_enabled": 1, "qso_notifications_enabled": false,
                     "qrz_logbook_display_limit": 0, "qrz_api_key": "ABCD"})");
    VantrelApp& app = start();
    const LiveValues& v = app.live();
    EXPECT_EQ(v.port.value(), "2238");
    EXPECT_EQ(v.host.value(), "127.0.0.1");
    EXPECT_EQ(v.logbook_refresh.value(), "60.0");
    EXPECT_TRUE(v.clock_autosync_enabled.value());
    EXPECT_FALSE(v.qso_notifications_enabled.value());
    EXPECT_EQ(v.logbook_display_limit.value(), "0");
    EXPECT_EQ(v.api_key.value(), "ABCD");
    // No ntp_server key: the default server.
    EXPECT_EQ(v.ntp_server.value(), QString::fromLatin1(NTP_SERVER));
    EXPECT_EQ(v.logbook_search.value(), "");
}

// Texts from outside (QRZ reasons, WSJT-X texts, command output) are shown
// as they are: markup in them is never rendered.
TEST_F(ShellTest, EveryLabelOfTheWindowShowsPlainText) {
    VantrelApp& app = start();
    const QList<QLabel*> labels = _window->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    for (QLabel* l : labels) EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    app.last_error().set(QStringLiteral("<b>QRZ</b> said <a href='x'>no</a>"));
    app.receiver().tick_status();
    EXPECT_EQ(find<QLabel>("lbl_last_error")->text(), QStringLiteral("<b>QRZ</b> said <a href='x'>no</a>"));
}

// A settings file that cannot be read is kept aside, and the status row
// says so instead of silently starting from the defaults.
TEST_F(ShellTest, UnreadableSettingsFileIsReportedInTheStatusRow) {
    write_config("{\"qrz_api_key\": \"TYPED-BY-HAND\",");
    VantrelApp& app = start();
    EXPECT_TRUE(app.last_error().text().startsWith("Settings file was unreadable; kept as config.json.bad-"))
        << app.last_error().text().toStdString();
    app.receiver().tick_status();
    EXPECT_EQ(find<QLabel>("lbl_last_error")->text(), app.last_error().text());
    const QStringList kept = QDir(_home.filePath(".vantrel")).entryList({"config.json.bad-*"});
    ASSERT_EQ(kept.size(), 1);
    QFile f(_home.filePath(".vantrel/") + kept[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("TYPED-BY-HAND"));
}

TEST_F(ShellTest, FreshAccountGetsPrivateFolderAndNoSettingsFile) {
    start();
    struct stat st {};
    ASSERT_EQ(::stat((_home.path() + "/.vantrel").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(QFile::exists(_home.path() + "/.vantrel/config.json"));
    EXPECT_EQ(_window->qso_view->sort_state(), (SortState{"date", true}));
    EXPECT_EQ(_window->band_activity_view->sort_state(), (SortState{"time", true}));
}

TEST_F(ShellTest, SearchEntryAndLiveValueFollowEachOther) {
    VantrelApp& app = start();
    auto* entry = find<QLineEdit>("ent_logbook_search");
    ASSERT_TRUE(entry);
    QTest::keyClicks(entry, "dl1");
    EXPECT_EQ(app.live().logbook_search.value(), "dl1");
    app.live().logbook_search.set_value("K1ABC");
    EXPECT_EQ(entry->text(), "K1ABC");
}

TEST_F(ShellTest, HeadingClickOfAnyTableSavesBothStoredOrders) {
    write_config(R"({"qso_sort": {"col": "call", "desc": false}})");
    start();
    EXPECT_EQ(_window->qso_view->sort_state(), (SortState{"call", false}));
    _window->band_activity_view->on_header_click("snr");
    QFile f(_home.path() + "/.vantrel/config.json");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("\"qso_sort\": {\n    \"col\": \"call\",\n    \"desc\": false\n  }")) << text.constData();
    EXPECT_TRUE(text.contains("\"logbook_sort\": {\n    \"col\": \"date\",\n    \"desc\": true\n  }"));
    EXPECT_FALSE(text.contains("snr"));
}

// ---------------------------------------------------------------- WSJT-X's messages

WsjtxMessage message(MessageType type) {
    WsjtxMessage m;
    m.type = type;
    m.schema = 3;
    m.id = QStringLiteral("WSJT-X");
    switch (type) {
    case MessageType::heartbeat: m.body = Heartbeat{}; break;
    case MessageType::status: m.body = Status{}; break;
    case MessageType::decode: m.body = Decode{}; break;
    case MessageType::qso_logged: m.body = QsoLogged{}; break;
    default: break;
    }
    return m;
}

// Names every signal the receiver tells a message by, in the order they
// come.
std::shared_ptr<std::vector<std::string>> record_signals(ReceiverControl& r) {
    auto seen = std::make_shared<std::vector<std::string>>();
    auto note = [seen](const char* name) { return [seen, name](const WsjtxMessage&) { seen->emplace_back(name); }; };
    QObject::connect(&r, &ReceiverControl::message_received, note("message"));
    QObject::connect(&r, &ReceiverControl::heartbeat_received, note("heartbeat"));
    QObject::connect(&r, &ReceiverControl::status_received, note("status"));
    QObject::connect(&r, &ReceiverControl::decode_received, note("decode"));
    QObject::connect(&r, &ReceiverControl::qso_logged_received, note("qso_logged"));
    QObject::connect(&r, &ReceiverControl::logged_adif_received, note("logged_adif"));
    QObject::connect(&r, &ReceiverControl::close_received, note("close"));
    return seen;
}

// The components off the receiver's signals, so that a test's messages only
// reach what the test connects itself.
void disconnect_components(VantrelApp& app) {
    QObject::disconnect(&app.receiver(), nullptr, &app.radio(), nullptr);
    QObject::disconnect(&app.receiver(), nullptr, &app.pipeline(), nullptr);
    QObject::disconnect(&app.receiver(), nullptr, &app.clock(), nullptr);
}

TEST_F(ShellTest, EveryMessageTypeIsToldByItsSignals) {
    VantrelApp& app = start();
    disconnect_components(app);
    const struct {
        const char* what;
        MessageType type;
        std::vector<std::string> told;
    } cases[] = {
        {"status", MessageType::status, {"message", "status"}},
        {"decode", MessageType::decode, {"message", "decode"}},
        {"qso logged", MessageType::qso_logged, {"message", "qso_logged"}},
        {"logged adif", MessageType::logged_adif, {"message", "logged_adif"}},
        {"close", MessageType::close, {"message", "close"}},
        {"heartbeat", MessageType::heartbeat, {"message", "heartbeat"}},
        // Other types are told as messages only.
        {"clear", MessageType::clear, {"message"}},
        {"unknown type", MessageType(99), {"message"}},
    };
    auto seen = record_signals(app.receiver());
    for (const auto& c : cases) {
        seen->clear();
        app.receiver().message_queue().put(message(c.type));
        app.receiver().drain_messages();
        EXPECT_EQ(*seen, c.told) << c.what;
    }
    EXPECT_EQ(app.last_error().text(), "");
}

// The real components take the messages: a Status reaches the radio bar, a
// decode Band Activity, every message the WSJT-X Log, by the running drain
// (no test drains here).
TEST_F(ShellTest, MessagesReachTheComponentsWithoutAnyoneDraining) {
    VantrelApp& app = start();
    WsjtxMessage status = message(MessageType::status);
    std::get<Status>(status.body).dial_frequency_hz = 14074000;
    std::get<Status>(status.body).mode = QStringLiteral("FT8");
    app.receiver().message_queue().put(status);
    ASSERT_TRUE(QTest::qWaitFor([&] { return _window->txt_wsjtx_log->toPlainText().contains("Status"); }, 3000));
    EXPECT_TRUE(_window->lbl_radio_freq->text().contains("14.074")) << _window->lbl_radio_freq->text().toStdString();
}

TEST_F(ShellTest, FailingHandlerBecomesLastErrorAndDrainGoesOn) {
    VantrelApp& app = start();
    disconnect_components(app);
    struct Case {
        std::function<void()> fail;
        QString expected;
    } cases[] = {
        {[] { throw StorageFailure("database is locked"); }, "StorageFailure: database is locked"},
        {[] { throw ProtocolError("bad magic"); }, "ProtocolError: bad magic"},
        {[] { throw std::runtime_error("disk full"); }, "runtime_error: disk full"},
        {[] { throw 42; }, "UnknownError: unknown failure"},
    };
    for (Case& c : cases) {
        std::vector<int> handled;
        QObject context;
        QObject::connect(&app.receiver(), &ReceiverControl::heartbeat_received, &context, [&](const WsjtxMessage&) {
            handled.push_back(int(handled.size()) + 1);
            if (handled.size() == 2) c.fail();
        });
        for (int i = 0; i < 3; ++i) app.receiver().message_queue().put(message(MessageType::heartbeat));
        app.receiver().drain_messages();
        EXPECT_EQ(handled, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(app.receiver().message_queue().size(), 0u);
        EXPECT_EQ(app.last_error().text(), c.expected);
    }
}

TEST_F(ShellTest, MessagesQueuedDuringTheDrainAreHandledInIt) {
    VantrelApp& app = start();
    disconnect_components(app);
    int handled = 0;
    QObject::connect(&app.receiver(), &ReceiverControl::heartbeat_received, [&](const WsjtxMessage&) {
        if (++handled == 1) app.receiver().message_queue().put(message(MessageType::heartbeat));
    });
    app.receiver().message_queue().put(message(MessageType::heartbeat));
    app.receiver().drain_messages();
    EXPECT_EQ(handled, 2);
}

TEST_F(ShellTest, ModalLoopInAHandlerHoldsTheDrain) {
    VantrelApp& app = start();
    disconnect_components(app);
    std::vector<int> order;
    int handled_during_modal = -1;
    QObject::connect(&app.receiver(), &ReceiverControl::heartbeat_received, [&](const WsjtxMessage&) {
        order.push_back(int(order.size()));
        if (order.size() == 1) {
            // Stands for a modal message box: a nested event loop lasting
            // several drain periods, with timers running.
            QEventLoop loop;
            QTimer::singleShot(3 * 200 + 100, &loop, &QEventLoop::quit);
            loop.exec();
            handled_during_modal = int(order.size());
        }
    });
    app.receiver().message_queue().put(message(MessageType::heartbeat));
    app.receiver().message_queue().put(message(MessageType::heartbeat));
    app.receiver().drain_messages();
    EXPECT_EQ(handled_during_modal, 1);  // the second message waited
    // The box outlasted the drain's time slice: the second message is for
    // the next drain, which comes at once.
    EXPECT_EQ(order.size(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 2u; }, 1000));
}

// A drain works for a bounded time slice, then lets the event loop run
// (paint, clicks, signals) and goes on at once: a timer of the event loop
// fires between two slices, and every message is handled in the end.
TEST_F(ShellTest, DrainYieldsToTheEventLoopAfterItsSlice) {
    VantrelApp& app = start();
    disconnect_components(app);
    constexpr int MESSAGES = 60;
    int handled = 0;
    std::vector<int> handled_when_timer_fired;
    QObject::connect(&app.receiver(), &ReceiverControl::heartbeat_received, [&](const WsjtxMessage&) {
        ++handled;
        QTest::qSleep(5);  // a handler with some work
    });
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&] { handled_when_timer_fired.push_back(handled); });
    other.start(0);
    for (int i = 0; i < MESSAGES; ++i) app.receiver().message_queue().put(message(MessageType::heartbeat));
    app.receiver().drain_messages();
    EXPECT_GT(handled, 0);
    EXPECT_LT(handled, MESSAGES) << "one drain handled everything in one piece";
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled == MESSAGES; }, 5000));
    other.stop();
    // The other timer ran while messages still waited.
    EXPECT_TRUE(std::any_of(handled_when_timer_fired.begin(), handled_when_timer_fired.end(),
                            [](int n) { return n > 0 && n < MESSAGES; }));
}

// Messages the queue had to drop get one line in the WSJT-X Log, and a QSO
// among them is still told.
TEST_F(ShellTest, DroppedMessagesAreCountedInTheWsjtxLog) {
    VantrelApp& app = start();
    // The log lines are real; decodes and QSOs go nowhere else.
    QObject::disconnect(&app.receiver(), &ReceiverControl::decode_received, nullptr, nullptr);
    QObject::disconnect(&app.receiver(), &ReceiverControl::qso_logged_received, nullptr, nullptr);
    int qsos = 0;
    QObject::connect(&app.receiver(), &ReceiverControl::qso_logged_received, [&](const WsjtxMessage&) { ++qsos; });
    MessageQueue& queue = app.receiver().message_queue();
    const std::size_t limit = queue.max_backlog();
    for (std::size_t i = 0; i < limit + 7; ++i) queue.put(message(MessageType::decode));
    queue.put(message(MessageType::qso_logged));
    // The first drain tells at its end (the log keeps only its newest
    // lines, so it is read right then).
    app.receiver().drain_messages();
    const QStringList lines = _window->txt_wsjtx_log->toPlainText().split(u'\n');
    static const QRegularExpression line(
        QStringLiteral("^\\d{2}:\\d{2}:\\d{2}\\.\\d{3}  7 datagrams dropped: arriving faster than shown$"));
    EXPECT_TRUE(line.match(lines.last()).hasMatch()) << lines.last().toStdString();
    EXPECT_GT(lines.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.size() == 0; }, 60000));
    QTest::qWait(3 * 200);
    EXPECT_EQ(qsos, 1);
    // Nothing more was dropped: no second line.
    EXPECT_LE(_window->txt_wsjtx_log->toPlainText().count(QStringLiteral("datagrams dropped")), 1);
}

TEST_F(ShellTest, DrainRunsUntilClose) {
    VantrelApp& app = start();
    disconnect_components(app);
    int handled = 0;
    QObject::connect(&app.receiver(), &ReceiverControl::heartbeat_received, [&](const WsjtxMessage&) { ++handled; });
    app.receiver().message_queue().put(message(MessageType::heartbeat));
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled == 1; }, 3000));
    app.close();
    EXPECT_TRUE(app.closed());
    EXPECT_FALSE(_window->isVisible());
    app.receiver().message_queue().put(message(MessageType::heartbeat));
    QTest::qWait(600);
    EXPECT_EQ(handled, 1);
    app.close();  // a second close request changes nothing
}

// ---------------------------------------------------------------- workers' answers

// A worker's answer reaches the object that started the job on its thread,
// within one turn of the event loop, and is dropped when that object is
// gone; a failing handler of the answer becomes the last error.
TEST_F(ShellTest, WorkerAnswersGoBackToWhoeverAsked) {
    VantrelApp& app = start();
    struct Owner : QObject {
        std::vector<int> answers;
        Qt::HANDLE thread = nullptr;
    };
    auto wait_for_workers = [] {
        return QTest::qWaitFor([] { return running_workers() == 0; }, 10000);
    };
    {
        Owner owner;
        start_job(&owner, "test answer", [] { return 7; }, [](Owner& o, int v) {
            o.answers.push_back(v);
            o.thread = QThread::currentThreadId();
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !owner.answers.empty(); }, 10000));
        EXPECT_EQ(owner.answers, std::vector<int>{7});
        EXPECT_EQ(owner.thread, QThread::currentThreadId());
    }
    {
        bool delivered = false;
        auto owner = std::make_unique<Owner>();
        std::atomic<bool> release{false};
        start_job(owner.get(), "test answer", [&release] {
            while (!release.load()) QThread::msleep(1);
            return 1;
        }, [&delivered](Owner&, int) { delivered = true; });
        owner.reset();  // gone before the worker answers
        release = true;
        ASSERT_TRUE(wait_for_workers());
        QTest::qWait(50);
        EXPECT_FALSE(delivered);
    }
    {
        Owner owner;
        start_job(&owner, "test answer", [] { return 1; },
                  [](Owner&, int) { throw std::runtime_error("answer could not be shown"); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.last_error().text().isEmpty(); }, 10000));
        EXPECT_EQ(app.last_error().text(), "runtime_error: answer could not be shown");
    }
}

// ---------------------------------------------------------------- helpers

TEST(PeriodicJobTest, ReArmingKeepsOneChain) {
    PeriodicJob job;
    int runs = 0;
    job.arm(50, [&] { ++runs; });
    job.arm(50, [&] { ++runs; });
    job.arm(50, [&] { ++runs; });
    EXPECT_TRUE(job.is_armed());
    QTest::qWait(300);
    EXPECT_EQ(runs, 1);
    // Intervals beyond int milliseconds are clamped.
    job.arm(qint64(90) * 24 * 3600 * 1000, [] {});
    EXPECT_EQ(job.interval_ms(), INT_MAX);
    job.cancel();
    EXPECT_FALSE(job.is_armed());
}

TEST(TickTimerTest, FailingTickStillReArms) {
    int runs = 0;
    TickTimer t("test tick", 20, [&] {
        ++runs;
        throw std::runtime_error("tick failed");
    });
    t.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs >= 3; }, 3000));
}

TEST(KindNameTest, NamesOfFailureTypes) {
    EXPECT_EQ(kind_name(StorageFailure("x")), "StorageFailure");
    EXPECT_EQ(kind_name(ProtocolError("x")), "ProtocolError");
    EXPECT_EQ(kind_name(std::runtime_error("x")), "runtime_error");
    EXPECT_EQ(kind_name(std::bad_alloc()), "bad_alloc");
    EXPECT_EQ(kind_and_message(std::runtime_error("x")), "runtime_error: x");
}

class AssetsTest : public ::testing::Test {
protected:
    void put(const QString& name, const QByteArray& bytes) {
        QFile f(_dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void put_icon(int size) {
        QImage img(size, size, QImage::Format_ARGB32);
        img.fill(Qt::blue);
        ASSERT_TRUE(img.save(_dir.path() + QString("/icon_%1.png").arg(size), "PNG"));
    }
    QTemporaryDir _dir;
};

// The version compiled into the program is the one project() declares in
// CMakeLists.txt; the version line names the commit, or says it is unknown.
TEST(VersionTest, CompiledInVersionIsTheProjects) {
    ASSERT_FALSE(project_release().version.isEmpty()) << "no project(Vantrel VERSION ...) in CMakeLists.txt";
    EXPECT_EQ(QString::fromLatin1(APP_VERSION), project_release().version);
    struct {
        QString version, commit, expected;
    } cases[] = {
        {"0.4.0", "d85895d", "0.4.0 (commit d85895d)"},
        {"0.4.0", "v0.4.0-3-gd85895d-dirty", "0.4.0 (commit v0.4.0-3-gd85895d-dirty)"},
        {"0.4.0", "", "0.4.0 (commit unknown)"},
    };
    for (const auto& c : cases) EXPECT_EQ(version_text(c.version, c.commit), c.expected) << c.commit.toStdString();
    EXPECT_EQ(version_text(), version_text(QString::fromLatin1(APP_VERSION), QString::fromLatin1(BUILD_COMMIT)));
}

TEST_F(AssetsTest, IconsLoadLargestFirstAndSkipMissingOrBroken) {
    EXPECT_TRUE(load_icon_images(_dir.path()).isEmpty());
    put_icon(16);
    put_icon(32);
    put("icon_64.png", "not a png");
    auto images = load_icon_images(_dir.path());
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0].width(), 32);
    EXPECT_EQ(images[1].width(), 16);
}

// Where the program looks for its assets, from its executable's folder
// (_dir/prefix/bin): beside it in a build tree, ../share/vantrel installed.
TEST_F(AssetsTest, AssetsFolderBesideTheProgramElseInstalledShare) {
    const QString bin = _dir.path() + "/prefix/bin";
    const QString beside = bin + "/assets", installed = _dir.path() + "/prefix/share/vantrel";
    struct {
        const char* what;
        QStringList folders;
        QString expected;
    } cases[] = {
        {"build tree", {beside}, beside},
        {"installed", {installed}, installed},
        {"both: the build tree's own", {beside, installed}, beside},
        {"neither: beside, where nothing is found", {}, beside},
    };
    for (const auto& c : cases) {
        QDir(_dir.path() + "/prefix").removeRecursively();
        ASSERT_TRUE(QDir().mkpath(bin));
        for (const QString& f : c.folders) ASSERT_TRUE(QDir().mkpath(f));
        EXPECT_EQ(assets_dir_for(bin), c.expected) << c.what;
        // The folder's own files are read from there.
        if (!c.folders.isEmpty()) {
            QImage icon(16, 16, QImage::Format_ARGB32);
            icon.fill(Qt::blue);
            ASSERT_TRUE(icon.save(c.folders.first() + "/icon_16.png", "PNG"));
            const QList<QImage> images = load_icon_images(assets_dir_for(bin));
            ASSERT_EQ(images.size(), 1) << c.what;
            EXPECT_EQ(images[0].size(), QSize(16, 16)) << c.what;
        }
    }
    // A file named `assets` beside the program is no folder.
    QDir(_dir.path() + "/prefix").removeRecursively();
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QDir().mkpath(installed));
    QFile file(beside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(assets_dir_for(bin), installed);
}

TEST(BuildAssetsTest, BuildCopiesAllIcons) {
    auto images = load_icon_images(QString(VANTREL_BINARY_DIR) + "/assets");
    ASSERT_EQ(images.size(), 5);
    int expected[] = {256, 128, 64, 32, 16};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(images[i].size(), QSize(expected[i], expected[i]));
}

TEST(LiveValueTest, SettingValuesAsEntryText) {
    // Values from the file: as written; keys it lacks: the defaults.
    const LiveValues file(read_settings(SettingsDocument::parse(
        R"({"qrz_logbook_refresh_minutes": 60.0, "qrz_logbook_display_limit": 0.5, "wsjtx_port": 2237,
            "wsjtx_host": "x", "clock_autosync_enabled": null, "qso_notifications_enabled": true})")));
    EXPECT_EQ(file.logbook_refresh.value(), "60.0");
    EXPECT_EQ(file.logbook_display_limit.value(), "0.5");
    EXPECT_EQ(file.port.value(), "2237");
    EXPECT_EQ(file.host.value(), "x");
    EXPECT_EQ(file.ntp_server.value(), QString::fromLatin1(NTP_SERVER));
    EXPECT_EQ(file.api_key.value(), "");
    EXPECT_FALSE(file.clock_autosync_enabled.value());
    EXPECT_TRUE(file.qso_notifications_enabled.value());
    EXPECT_TRUE(file.retry_uploads.value());
    // Values the program gave: their own text.
    Settings given;
    EXPECT_EQ(entry_text(given.qrz_logbook_refresh_minutes), "60");
    given.qrz_logbook_refresh_minutes = FileNumber{60, false};
    EXPECT_EQ(entry_text(given.qrz_logbook_refresh_minutes), "60.0");
    given.qrz_logbook_refresh_minutes = FileNumber{0.5, false};
    EXPECT_EQ(entry_text(given.qrz_logbook_refresh_minutes), "0.5");
    given.wsjtx_port = 2300;
    EXPECT_EQ(entry_text(given.wsjtx_port), "2300");
    given.qrz_logbook_display_limit = qint64(0);
    EXPECT_EQ(entry_text(given.qrz_logbook_display_limit), "0");
}

}  // namespace
