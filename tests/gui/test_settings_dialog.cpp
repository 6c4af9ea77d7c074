// The settings dialog with its real widgets (offscreen): layout and texts,
// one dialog at a time, edits kept in the dialog until Save (Cancel throws
// them away), a saved key tested at once, the three checks of Save, the
// saved file, the settings folder opener, and the API key kept in the
// owner-only settings file when no credential store is reachable (this
// program runs without a D-Bus session).
#include "settings_test_fixture.h"
#include "support/gui_helpers.h"

#include "app/widgets/constants.h"
#include "app/logbook/logbook_sync.h"
#include "app/logbook/logbook_view.h"
#include "app/settings/qrz_key.h"
#include "app/widgets/sortable_table.h"
#include "core/settings/config.h"
#include "core/adif/logbook_record.h"
#include "core/support/worker.h"
#include "core/wsjtx/messages.h"
#include "support/qrz_standin.h"
#include "support/sample_qso.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QToolButton>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <sys/stat.h>

using namespace vantrel;
using namespace vantrel::test;

namespace {

class SettingsDialogTest : public SettingsFixture {
protected:
    void SetUp() override {
        // No session bus: the credential store is out of reach.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-test-bus");
        SettingsFixture::SetUp();
    }
};

// Records the URLs that QDesktopServices hands to the file scheme's handler.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(SettingsDialogTest, LayoutTextsAndWindowKind) {
    start();
    QDialog* d = open_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), "Settings");
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(d->parentWidget(), _window.get());  // transient for the main window
    EXPECT_EQ(d->minimumSize(), d->maximumSize());  // not resizable

    QStringList groups;
    for (QGroupBox* g : d->findChildren<QGroupBox*>()) groups << g->title();
    EXPECT_EQ(groups, QStringList({"WSJT-X Connection", "QRZ Logbook", "Behavior", "Marks"}));
    QStringList labels;
    for (QLabel* l : d->findChildren<QLabel*>()) {
        if (l->objectName() != "lbl_api_key_storage") labels << l->text();
    }
    EXPECT_EQ(labels, QStringList({"UDP host:", "UDP port:", "Forward to:", "API key:", "Auto-refresh (minutes):",
                                   "Show last N QSOs (0 = show all):", "NTP server:",
                                   "WSJT-X shows them only with \"Accept UDP requests\" on (Settings \u2192 Reporting)"}));
    EXPECT_EQ(field<QCheckBox>("chk_clock_autosync")->text(),
              "Automatically check/correct system clock (startup + every 10 min)");
    EXPECT_EQ(field<QCheckBox>("chk_qso_notifications")->text(), "Show a notification popup when a QSO is logged");

    // The key is masked until Show is pressed, so that the operator can
    // see what is there before typing over it.
    QLineEdit* key = field<QLineEdit>("ent_api_key");
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    auto* show = field<QToolButton>("btn_show_api_key");
    EXPECT_EQ(show->text(), "Show");
    QTest::mouseClick(show, Qt::LeftButton);
    EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(show->text(), "Hide");
    QTest::mouseClick(show, Qt::LeftButton);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(key->toolTip().contains("API Access Key"));

    // The numbers are spin boxes with their ranges.
    auto* port = field<QSpinBox>("ent_port");
    auto* refresh = field<QDoubleSpinBox>("ent_logbook_refresh");
    auto* limit = field<QSpinBox>("ent_logbook_display_limit");
    EXPECT_EQ(port->minimum(), 1);
    EXPECT_EQ(port->maximum(), 65535);
    EXPECT_GT(refresh->minimum(), 0.0);
    EXPECT_LE(refresh->minimum(), 0.5);
    EXPECT_EQ(limit->minimum(), 0);

    // Entry widths follow their character counts: 20 < 25 < 45; the
    // number boxes are narrower than the host.
    const int host_w = field<QLineEdit>("ent_host")->width();
    const int ntp_w = field<QLineEdit>("ent_ntp_server")->width();
    EXPECT_LT(port->width(), host_w);
    EXPECT_LT(host_w, ntp_w);
    EXPECT_LT(ntp_w, key->width());
    EXPECT_EQ(refresh->width(), port->width());
    EXPECT_EQ(limit->width(), port->width());

    // Button row: "Open settings folder" at the left, then "Cancel", "Save";
    // each says what it does with the edits.
    auto* open = field<QPushButton>("btn_open_config_folder");
    auto* close = field<QPushButton>("btn_cancel");
    auto* save = field<QPushButton>("btn_save");
    EXPECT_EQ(open->text(), "Open settings folder");
    EXPECT_EQ(close->text(), "Cancel");
    EXPECT_EQ(save->text(), "Save");
    EXPECT_TRUE(close->toolTip().contains("without saving"));
    EXPECT_LT(open->geometry().right(), close->geometry().left());
    EXPECT_LT(close->geometry().right(), save->geometry().left());
    for (QPushButton* b : {open, close, save}) EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();

    // The fields show the saved values.
    EXPECT_EQ(field<QLineEdit>("ent_host")->text(), "127.0.0.1");
    EXPECT_EQ(port->value(), 2237);
    EXPECT_DOUBLE_EQ(refresh->value(), 60.0);
    EXPECT_EQ(limit->value(), 100);
    EXPECT_EQ(field<QLineEdit>("ent_ntp_server")->text(), NTP_SERVER);
    EXPECT_FALSE(field<QCheckBox>("chk_clock_autosync")->isChecked());
    EXPECT_TRUE(field<QCheckBox>("chk_qso_notifications")->isChecked());

    // No D-Bus session: the note beside the key field says where the key is.
    auto* note = field<QLabel>("lbl_api_key_storage");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), SettingsDialog::NO_STORE_NOTE);
}

TEST_F(SettingsDialogTest, SecondSettingsCommandRaisesTheOpenDialog) {
    start();
    QDialog* first = open_dialog();
    ASSERT_TRUE(first);
    EXPECT_EQ(open_dialog(), first);
    EXPECT_EQ(_window->findChildren<QDialog*>("settings_win").size(), 1);

    // Closed counts as not open: the next command builds a new dialog that
    // shows what the program runs with.
    QTest::mouseClick(field<QPushButton>("btn_cancel"), Qt::LeftButton);
    _app->live().port.set_value("2999");
    QDialog* second = open_dialog();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(field<QSpinBox>("ent_port")->value(), 2999);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialog(), second);
    EXPECT_EQ(_window->findChildren<QDialog*>("settings_win").size(), 1);
}

TEST_F(SettingsDialogTest, EditsCountOnlyWhenSavedAndCancelThrowsThemAway) {
    write_config(R"({"qrz_api_key": "SAVED-KEY", "wsjtx_port": 2237})");
    VantrelApp& app = start();
    const Settings saved = app.settings().saved();
    open_dialog();
    type_into("ent_port", "2300");
    type_into("ent_api_key", "TYPED-KEY");
    QTest::mouseClick(field<QCheckBox>("chk_clock_autosync"), Qt::LeftButton);
    // Nothing typed counts before Save.
    EXPECT_EQ(app.live().port.value(), "2237");
    EXPECT_EQ(app.live().api_key.value(), "SAVED-KEY");
    EXPECT_FALSE(app.live().clock_autosync_enabled.value());
    EXPECT_EQ(app.qrz_key().for_requests(), "SAVED-KEY");

    QTest::mouseClick(field<QPushButton>("btn_cancel"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(app.live().port.value(), "2237");
    EXPECT_EQ(app.qrz_key().for_requests(), "SAVED-KEY");
    EXPECT_EQ(app.settings().saved(), saved);
    EXPECT_EQ(read_config(), R"({"qrz_api_key": "SAVED-KEY", "wsjtx_port": 2237})");

    // Reopened, the dialog shows the saved values, not the thrown-away ones.
    open_dialog();
    EXPECT_EQ(field<QSpinBox>("ent_port")->value(), 2237);
    EXPECT_EQ(field<QLineEdit>("ent_api_key")->text(), "SAVED-KEY");
    EXPECT_FALSE(field<QCheckBox>("chk_clock_autosync")->isChecked());
}

// Typed, cancelled, reopened, typed again and saved: the file holds the key
// once (it used to hold it twice, the first typing still in the masked field).
TEST_F(SettingsDialogTest, KeyTypedAfterACancelIsSavedOnce) {
    VantrelApp& app = start();
    open_dialog();
    type_into("ent_api_key", "TEST-KEY-1234-5678");
    QTest::mouseClick(field<QPushButton>("btn_cancel"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    open_dialog();
    QLineEdit* key = field<QLineEdit>("ent_api_key");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text(), "");
    key->setFocus();
    QTest::keyClicks(key, "TEST-KEY-1234-5678");
    EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
    EXPECT_EQ(app.settings().saved().qrz_api_key.value(), "TEST-KEY-1234-5678");
    const SettingsDocument on_disk = SettingsDocument::parse(read_config().toStdString());
    EXPECT_EQ(on_disk["qrz_api_key"], "TEST-KEY-1234-5678");
}

TEST_F(SettingsDialogTest, SavedKeyIsTestedAtOnceAndATypedOneIsNotUsed) {
    QrzStandin& qrz = this->qrz();
    write_config(R"({"qrz_api_key": "SAVED-KEY-1234"})");
    VantrelApp& app = start();
    // The autostart's connection test and fetch, both with the saved key,
    // must be over before the typed key is tried.
    auto autostart_seen = [&qrz] {
        bool status = false, fetch = false;
        for (const auto& r : qrz.requests()) {
            status = status || r.action == QLatin1String("STATUS");
            fetch = fetch || r.action == QLatin1String("FETCH");
        }
        return status && fetch;
    };
    VANTREL_TRY_ASSERT(autostart_seen() && running_workers() == 0, 20000);
    qrz.clear_requests();
    auto sent_keys = [&qrz](const char* action) {
        QStringList keys;
        for (const auto& r : qrz.requests())
            if (r.action == QLatin1String(action)) keys << r.value("KEY");
        return keys;
    };

    // Typed and cancelled: the test button still sends the saved key.
    open_dialog();
    type_into("ent_api_key", "TYPED-KEY-5678");
    QTest::mouseClick(field<QPushButton>("btn_cancel"), Qt::LeftButton);
    QTest::mouseClick(_window->btn_test_qrz, Qt::LeftButton);
    VANTREL_TRY_ASSERT(!sent_keys("STATUS").isEmpty() && running_workers() == 0, 20000);
    EXPECT_EQ(sent_keys("STATUS"), QStringList({"SAVED-KEY-1234"}));
    qrz.clear_requests();

    // Saved: tested at once, without a click, and the QRZ status and the
    // last error follow the answer.
    open_dialog();
    type_into("ent_api_key", "BAD-KEY-0000");
    EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
    VANTREL_TRY_ASSERT(!sent_keys("STATUS").isEmpty() && running_workers() == 0, 20000);
    EXPECT_EQ(sent_keys("STATUS"), QStringList({"BAD-KEY-0000"}));
    VANTREL_TRY_ASSERT(_window->lbl_qrz_status->text().startsWith("Error: "), 20000);
    // The status row shows the last error at its next tick.
    const QString reason = _window->lbl_qrz_status->text().mid(7);
    VANTREL_TRY_ASSERT(_window->lbl_last_error->text() == "QRZ: " + reason, 5000);
    qrz.clear_requests();

    open_dialog();
    type_into("ent_api_key", qrz.api_key());
    EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
    VANTREL_TRY_ASSERT(!sent_keys("STATUS").isEmpty() && running_workers() == 0, 20000);
    EXPECT_EQ(sent_keys("STATUS"), QStringList({qrz.api_key()}));
    VANTREL_TRY_ASSERT(_window->lbl_qrz_status->text() == "OK (connection successful)", 20000);

    // Uploads send the saved key.
    app.receiver().message_queue().put(qso_message());
    VANTREL_TRY_ASSERT(!sent_keys("INSERT").isEmpty(), 20000);
    EXPECT_EQ(sent_keys("INSERT").value(0), qrz.api_key());
    VANTREL_TRY_ASSERT(running_workers() == 0, 20000);

    // Saving a blank key says so on the QRZ status.
    open_dialog();
    type_into("ent_api_key", "");
    EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
    EXPECT_EQ(_window->lbl_qrz_status->text(), "no API key");
}

struct SaveCase {
    const char* port;
    const char* refresh;
    const char* limit;
    const char* title;  // nullptr: accepted
    const char* message;
};

const char* const PORT_MSG = "The UDP port must be a number between 1 and 65535.";
const char* const REFRESH_MSG = "The QRZ logbook auto-refresh interval must be a number greater than 0.";
const char* const LIMIT_MSG = "The QRZ logbook display limit must be 0 or a positive whole number.";

const SaveCase SAVE_CASES[] = {
    {"0", "60", "100", "Invalid port", PORT_MSG},
    {"65536", "60", "100", "Invalid port", PORT_MSG},
    {"abc", "60", "100", "Invalid port", PORT_MSG},
    {"", "60", "100", "Invalid port", PORT_MSG},
    {"22.5", "60", "100", "Invalid port", PORT_MSG},
    {"0x10", "60", "100", "Invalid port", PORT_MSG},
    {"99999999999999999999999", "60", "100", "Invalid port", PORT_MSG},
    {"2237", "0", "100", "Invalid value", REFRESH_MSG},
    {"2237", "-1", "100", "Invalid value", REFRESH_MSG},
    {"2237", "abc", "100", "Invalid value", REFRESH_MSG},
    {"2237", "inf", "100", "Invalid value", REFRESH_MSG},
    {"2237", "nan", "100", "Invalid value", REFRESH_MSG},
    {"2237", "Infinity", "100", "Invalid value", REFRESH_MSG},
    {"2237", "1e999", "100", "Invalid value", REFRESH_MSG},
    {"2237", "1e-999", "100", "Invalid value", REFRESH_MSG},
    {"2237", "", "100", "Invalid value", REFRESH_MSG},
    {"2237", "60", "-1", "Invalid value", LIMIT_MSG},
    {"2237", "60", "1.5", "Invalid value", LIMIT_MSG},
    {"2237", "60", "", "Invalid value", LIMIT_MSG},
    // Bad port and bad limit together: only the port is reported.
    {"0", "60", "-1", "Invalid port", PORT_MSG},
    // Accepted forms.
    {" 2238 ", "0.5", "0", nullptr, nullptr},
    {"+65535", " 1.5e1 ", " +7 ", nullptr, nullptr},
    {"1", ".25", "100", nullptr, nullptr},
    {"2237", "2.", "100000", nullptr, nullptr},
};

// The spin boxes cannot hold a number out of range; the checks of Save still
// guard the values handed to it without the dialog (the live values).
TEST_F(SettingsDialogTest, SaveChecksTheThreeNumbersInOrder) {
    VantrelApp& app = start();
    for (const SaveCase& c : SAVE_CASES) {
        SCOPED_TRACE(::testing::Message() << "port '" << c.port << "' refresh '" << c.refresh << "' limit '"
                                          << c.limit << "'");
        app.live().port.set_value(c.port);
        app.live().logbook_refresh.set_value(c.refresh);
        app.live().logbook_display_limit.set_value(c.limit);
        const Settings before = app.settings().saved();
        const QByteArray file_before = read_config();

        const std::vector<BoxSeen> boxes = capturing_boxes([&app] { app.settings_dialog().save_settings(); });
        if (c.title) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, c.title);
            EXPECT_EQ(boxes[0].text, c.message);
            EXPECT_EQ(app.settings().saved(), before);
            EXPECT_EQ(read_config(), file_before);
        } else {
            EXPECT_TRUE(boxes.empty());
            const Settings& saved = app.settings().saved();
            const QString port = QString(c.port).trimmed();
            EXPECT_EQ(saved.wsjtx_port.value(), port.toInt());
            EXPECT_FALSE(saved.qrz_logbook_refresh_minutes.value().whole);
            EXPECT_DOUBLE_EQ(saved.qrz_logbook_refresh_minutes.value().value, QString(c.refresh).trimmed().toDouble());
            EXPECT_EQ(saved.qrz_logbook_display_limit.value(), QString(c.limit).trimmed().toLongLong());
            // The file: an integer port and limit, a floating-point interval.
            const SettingsDocument on_disk = SettingsDocument::parse(read_config().toStdString());
            EXPECT_TRUE(on_disk["wsjtx_port"].is_number_integer());
            EXPECT_EQ(on_disk["wsjtx_port"], port.toInt());
            EXPECT_TRUE(on_disk["qrz_logbook_refresh_minutes"].is_number_float());
            EXPECT_DOUBLE_EQ(on_disk["qrz_logbook_refresh_minutes"].get<double>(),
                             QString(c.refresh).trimmed().toDouble());
            EXPECT_TRUE(on_disk["qrz_logbook_display_limit"].is_number_integer());
            EXPECT_EQ(on_disk["qrz_logbook_display_limit"], QString(c.limit).trimmed().toLongLong());
        }
    }
}

TEST_F(SettingsDialogTest, NumbersTypedIntoTheSpinBoxesAreSaved) {
    VantrelApp& app = start();
    const struct {
        const char* port;
        const char* refresh;
        const char* limit;
        int saved_port;
        double saved_refresh;
        qint64 saved_limit;
    } cases[] = {
        {"2238", "0.5", "0", 2238, 0.5, 0},
        {"65535", "15", "7", 65535, 15.0, 7},
        {"1", "1440", "100000", 1, 1440.0, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        open_dialog();
        type_into("ent_port", c.port);
        type_into("ent_logbook_refresh", c.refresh);
        type_into("ent_logbook_display_limit", c.limit);
        EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(dialog(), nullptr) << "a successful save closes the dialog";
        const Settings& saved = app.settings().saved();
        EXPECT_EQ(saved.wsjtx_port.value(), c.saved_port);
        EXPECT_DOUBLE_EQ(saved.qrz_logbook_refresh_minutes.value().value, c.saved_refresh);
        EXPECT_EQ(saved.qrz_logbook_display_limit.value(), c.saved_limit);
        EXPECT_EQ(app.live().port.value(), QString::number(c.saved_port));
    }
}

// "Forward to": IPv4 addresses with ports, separated by commas; each saved
// once in its plain form, none saved as none (the key stays out of the file).
TEST_F(SettingsDialogTest, ForwardTargetsAreCheckedAndSavedAsAList) {
    VantrelApp& app = start();
    const QString bad = QStringLiteral("Invalid forward target");
    const struct {
        const char* typed;
        const char* error;  // the box's text, or null when saved
        QStringList saved;
    } cases[] = {
        {"", nullptr, {}},
        {" 127.0.0.1:2238 , localhost:2239,127.0.0.1:2238 ", nullptr, {"127.0.0.1:2238", "127.0.0.1:2239"}},
        {"192.168.1.20:2237", nullptr, {"192.168.1.20:2237"}},
        {"gridtracker:2238", "\"gridtracker:2238\" is not an IPv4 address with a port, like 127.0.0.1:2238.", {}},
        {"127.0.0.1:2238, 127.0.0.1", "\"127.0.0.1\" is not an IPv4 address with a port, like 127.0.0.1:2238.", {}},
        {"127.0.0.1:2237", "127.0.0.1:2237 is this program's own WSJT-X port: forwarding there would loop.", {}},
        {[] {
             static std::string many;
             for (int i = 0; i < 40; ++i) many += "127.0.0.1:" + std::to_string(30000 + i) + ",";
             return many.c_str();
         }(),
         "At most 32 forward targets.", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        if (!dialog()) open_dialog();
        ASSERT_TRUE(dialog());
        type_into("ent_forward_targets", c.typed);
        const Settings before = app.settings().saved();
        const std::vector<BoxSeen> boxes = click_capturing_boxes("btn_save");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (c.error) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, bad);
            EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.error));
            EXPECT_EQ(app.settings().saved(), before);
            continue;
        }
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(app.settings().saved().wsjtx_forward_targets.value(), c.saved);
        const SettingsDocument on_disk = SettingsDocument::parse(read_config().toStdString());
        if (c.saved.isEmpty()) {
            EXPECT_FALSE(on_disk.contains("wsjtx_forward_targets"));
        } else {
            ASSERT_TRUE(on_disk["wsjtx_forward_targets"].is_array());
            EXPECT_EQ(on_disk["wsjtx_forward_targets"].size(), std::size_t(c.saved.size()));
        }
    }
}

TEST_F(SettingsDialogTest, SavedFileHoldsTheEightSettingsAndKeepsOtherKeys) {
    write_config(R"({"wsjtx_port": 2300, "my_own_key": "kept"})");
    VantrelApp& app = start();
    open_dialog();
    type_into("ent_api_key", "  SECRET-KEY  ");
    type_into("ent_host", "   ");
    type_into("ent_port", "2240");
    type_into("ent_logbook_refresh", "60");
    type_into("ent_logbook_display_limit", "0");
    type_into("ent_ntp_server", "");
    QTest::mouseClick(field<QCheckBox>("chk_clock_autosync"), Qt::LeftButton);
    QTest::mouseClick(field<QCheckBox>("chk_qso_notifications"), Qt::LeftButton);
    EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialog(), nullptr);

    // No credential store here: the key is in the file, which only its
    // owner can read.
    const char* expected = R"({
  "qrz_api_key": "SECRET-KEY",
  "wsjtx_host": "127.0.0.1",
  "wsjtx_port": 2240,
  "reply_heartbeat": true,
  "qrz_logbook_refresh_minutes": 60.0,
  "qso_sort": {
    "col": "date",
    "desc": true
  },
  "logbook_sort": {
    "col": "date",
    "desc": true
  },
  "clock_autosync_enabled": true,
  "qso_notifications_enabled": false,
  "qrz_logbook_display_limit": 0,
  "ntp_server": "pool.ntp.org",
  "my_own_key": "kept",
  "qrz_retry_uploads": true,
  "marks_shown": [
    "DXCC",
    "BAND",
    "GRID",
    "UNCF",
    "B4"
  ],
  "wsjtx_highlights": true,
  "highlight_colours": {
    "DXCC": "#C62828",
    "BAND": "#EF6C00",
    "GRID": "#1565C0",
    "UNCF": "#7B1FA2",
    "B4": "#BDBDBD"
  }
})";
    EXPECT_EQ(read_config().toStdString(), expected);
    struct stat st {};
    ASSERT_EQ(::stat(config_path().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The live values take the fields as typed: blanks stay blank on screen.
    EXPECT_EQ(app.live().host.value(), "   ");
    EXPECT_EQ(app.live().ntp_server.value(), "");
    EXPECT_EQ(app.live().api_key.value(), "  SECRET-KEY  ");
    open_dialog();
    EXPECT_EQ(field<QLineEdit>("ent_host")->text(), "   ");
    EXPECT_EQ(field<QLineEdit>("ent_ntp_server")->text(), "");

    // The next start reads what was saved (60.0 shows as 60.0).
    stop();
    VantrelApp& again = start();
    EXPECT_EQ(again.live().logbook_refresh.value(), "60.0");
    EXPECT_EQ(again.live().api_key.value(), "SECRET-KEY");
    EXPECT_EQ(again.live().port.value(), "2240");
    EXPECT_FALSE(again.settings().credentials().available());
}

TEST_F(SettingsDialogTest, MarksGroupSavesShownMarksHighlightsAndColours) {
    VantrelApp& app = start();
    open_dialog();
    // One check box and one colour button per mark, all on, in the default colours.
    const struct {
        const char* name;
        const char* text;
        const char* colour;
        bool toggle;
    } marks[] = {
        {"new_dxcc", "DXCC  new DXCC entity: never worked", "#C62828", false},
        {"new_band", "BAND  entity worked, but not on this band", "#EF6C00", true},
        {"new_grid", "GRID  grid never worked on this band", "#1565C0", false},
        {"unconfirmed", "UNCF  entity worked on this band, not confirmed on QRZ", "#7B1FA2", true},
        {"worked_before", "B4  this call worked before on this band and mode", "#BDBDBD", false},
    };
    for (const auto& m : marks) {
        SCOPED_TRACE(m.name);
        auto* box = field<QCheckBox>(QStringLiteral("chk_mark_%1").arg(m.name).toLatin1().constData());
        auto* button = field<QPushButton>(QStringLiteral("btn_mark_colour_%1").arg(m.name).toLatin1().constData());
        EXPECT_EQ(box->text(), m.text);
        EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(button->text(), m.colour);
        EXPECT_TRUE(button->styleSheet().contains(QString::fromLatin1(m.colour).toLower()));
        if (m.toggle) QTest::mouseClick(box, Qt::LeftButton);
    }
    auto* highlights = field<QCheckBox>("chk_wsjtx_highlights");
    EXPECT_EQ(highlights->text(), "Highlight marked stations in WSJT-X");
    EXPECT_TRUE(highlights->isChecked());
    EXPECT_TRUE(field<QLabel>("lbl_wsjtx_highlights_note")->text().contains("Accept UDP requests"));
    QTest::mouseClick(highlights, Qt::LeftButton);

    // A colour picked in the colour dialog shows on its button.
    auto* grid = field<QPushButton>("btn_mark_colour_new_grid");
    QTest::mouseClick(grid, Qt::LeftButton);
    auto* pick = grid->findChild<QColorDialog*>("dlg_mark_colour");
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->currentColor(), QColor("#1565C0"));
    pick->setCurrentColor(QColor("#00ff80"));
    pick->accept();
    EXPECT_EQ(grid->text(), "#00FF80");

    EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
    const QString text = read_config();
    const SettingsDocument file = SettingsDocument::parse(text.toStdString());
    EXPECT_EQ(file["marks_shown"], SettingsDocument::parse(R"(["DXCC", "GRID", "B4"])")) << text.toStdString();
    EXPECT_EQ(file["wsjtx_highlights"], false);
    EXPECT_EQ(file["highlight_colours"],
              SettingsDocument::parse(
                  R"({"DXCC": "#C62828", "BAND": "#EF6C00", "GRID": "#00FF80", "UNCF": "#7B1FA2", "B4": "#BDBDBD"})"));
    EXPECT_EQ(app.settings().saved().marks_shown.value(), QStringList({"DXCC", "GRID", "B4"}));

    // The next start shows what was saved.
    stop();
    start();
    open_dialog();
    EXPECT_FALSE(field<QCheckBox>("chk_mark_new_band")->isChecked());
    EXPECT_TRUE(field<QCheckBox>("chk_mark_new_grid")->isChecked());
    EXPECT_FALSE(field<QCheckBox>("chk_wsjtx_highlights")->isChecked());
    EXPECT_EQ(field<QPushButton>("btn_mark_colour_new_grid")->text(), "#00FF80");
}

TEST_F(SettingsDialogTest, SaveReappliesTheLimitAndRearmsTheAutoRefresh) {
    VantrelApp& app = start();
    RecordList records;
    for (int i = 0; i < 5; ++i) {
        auto r = std::make_shared<LogbookRecord>();
        r->set(u"call", QString("K%1ABC").arg(i));
        r->set(u"qso_date", QString("2024010%1").arg(i + 1));
        r->set(u"time_on", QStringLiteral("120000"));
        r->set(u"logid", QString::number(1000 + i));
        records.push_back(r);
    }
    app.logbook_view().set_logbook_records(records, false);
    ASSERT_EQ(app.logbook_view().shown_records().size(), 5u);

    open_dialog();
    type_into("ent_logbook_display_limit", "2");
    type_into("ent_logbook_refresh", "0.5");
    // The shown records change only on Save.
    EXPECT_EQ(app.logbook_view().shown_records().size(), 5u);
    EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
    EXPECT_EQ(app.logbook_view().shown_records().size(), 2u);
    EXPECT_EQ(_window->qrz_logbook_view->model()->rowCount(), 2);
    // The next refresh comes one new interval (30 s) after the save.
    EXPECT_TRUE(app.logbook_sync().autorefresh_job().is_armed());
    EXPECT_EQ(app.logbook_sync().autorefresh_job().interval_ms(), 30 * 1000);

    // 0 shows the whole logbook.
    open_dialog();
    type_into("ent_logbook_display_limit", "0");
    EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
    EXPECT_EQ(_window->qrz_logbook_view->model()->rowCount(), 5);
}

TEST_F(SettingsDialogTest, HeadingClickSaveKeepsTheFallbackKey) {
    // Without a credential store every write of the file keeps the key.
    write_config(R"({"qrz_api_key": "FILE-KEY"})");
    VantrelApp& app = start();
    EXPECT_EQ(app.settings().saved().qrz_api_key.value(), "FILE-KEY");
    app.save_sorts();
    const SettingsDocument on_disk = SettingsDocument::parse(read_config().toStdString());
    EXPECT_EQ(on_disk["qrz_api_key"], "FILE-KEY");
}

TEST_F(SettingsDialogTest, FailedFileWriteKeepsTheDialogOpen) {
    VantrelApp& app = start();
    open_dialog();
    type_into("ent_port", "2400");
    // A folder where the file should be: the rename over it fails.
    QDir().mkpath(config_path() + "/blocker");
    EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(dialog(), nullptr);
    // The values are in the saved settings already; the program goes on.
    EXPECT_EQ(app.settings().saved().wsjtx_port.value(), 2400);
    QDir(config_path()).removeRecursively();
    EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(QFile::exists(config_path()));
}

TEST_F(SettingsDialogTest, OpenSettingsFolder) {
    start();
    const QString dir = _home.path() + "/.vantrel";
    open_dialog();

    // The platform's opener gets the folder, created again when missing.
    {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler("file", &recorder, "open");
        QDir(dir).removeRecursively();
        EXPECT_TRUE(click_capturing_boxes("btn_open_config_folder").empty());
        QDesktopServices::unsetUrlHandler("file");
        ASSERT_EQ(recorder.urls.size(), 1);
        EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(dir));
        EXPECT_TRUE(QFileInfo(dir).isDir());
        EXPECT_EQ(QFileInfo(dir).permissions() & 0x0077, 0) << "owner only";
    }
    // The folder cannot be created: a file stands in its place.
    {
        QDir(dir).removeRecursively();
        QFile blocker(dir);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const std::vector<BoxSeen> boxes = click_capturing_boxes("btn_open_config_folder");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Error");
        EXPECT_TRUE(boxes[0].text.startsWith("Could not open the settings folder:\n" + dir + "\n\n"))
            << boxes[0].text.toStdString();
        EXPECT_GT(boxes[0].text.size(), QString("Could not open the settings folder:\n" + dir + "\n\n").size());
        QFile::remove(dir);
    }
}

}  // namespace

#include "test_settings_dialog.moc"
