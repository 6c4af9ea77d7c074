// The QRZ Logbook tab with the real window and application against the local
// HTTPS stand-in for QRZ (its own test CA, certificates verified): connection
// test, fetch and its summary line, start-up view from the cache, upload
// verification, display limit and search, the callsign page, the QSL update
// and the CSV export.
#include "app/settings/live_values.h"
#include "app/logbook/logbook_sync.h"
#include "app/logbook/logbook_view.h"
#include "app/shell/main_window.h"
#include "app/widgets/palette.h"
#include "app/settings/settings_dialog.h"
#include "app/shell/vantrel_app.h"
#include "support/app_harness.h"
#include "support/gui_helpers.h"
#include "core/settings/config.h"
#include "core/store/logbook_refresh.h"
#include "core/store/storage.h"
#include "core/support/worker.h"
#include "support/qrz_standin.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QLineEdit>
#include <QDialog>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace vantrel {
namespace {

using test::QrzStandin;
using test::StandinFields;

constexpr int WAIT_MS = 30000;

// Closes every message box that opens, noting its title, text and icon, and
// answering with `answer` when the box offers it (else its default button).
class BoxWatcher : public QObject {
public:
    struct Box {
        QString title, text;
        QMessageBox::Icon icon;
        QString informative;
    };
    std::vector<Box> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    // Right-click menus: the entry titles seen; the first entry is chosen
    // with the keyboard when choose_menu_entry is set.
    QStringList menu_titles;
    bool choose_menu_entry = true;

    BoxWatcher() {
        _timer.setInterval(10);
        connect(&_timer, &QTimer::timeout, this, [this] { _poll(); });
        _timer.start();
    }
    bool wait_for_boxes(std::size_t n) {
        return QTest::qWaitFor([&] { return boxes.size() >= n; }, WAIT_MS);
    }

private:
    // Acting on a box or menu opens nested event loops (a chosen menu entry
    // may ask a question); the action runs from a fresh timer event so that
    // this timer keeps firing inside them.
    void _poll() {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            if (_handled.contains(menu)) return;
            _remember(menu);
            for (QAction* a : menu->actions()) menu_titles << a->text();
            const bool choose = choose_menu_entry && !menu->actions().isEmpty();
            QTimer::singleShot(0, menu, [menu, choose] {
                if (choose) {
                    menu->setActiveAction(menu->actions().first());
                    QTest::keyClick(menu, Qt::Key_Return);
                } else {
                    menu->close();
                }
            });
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || _handled.contains(box)) return;
        _remember(box);
        boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->informativeText()});
        QAbstractButton* b = box->button(answer);
        if (!b) b = box->defaultButton();
        if (!b && !box->buttons().isEmpty()) b = box->buttons().first();
        if (b) QTimer::singleShot(0, b, [b] { b->click(); });
    }
    void _remember(QObject* o) {
        _handled.insert(o);
        connect(o, &QObject::destroyed, this, [this, o] { _handled.remove(o); });
    }
    QSet<QObject*> _handled;
    QTimer _timer;
};

// Records the URLs that would open in the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
    UrlCatcher() { QDesktopServices::setUrlHandler("https", this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler("https"); }
public slots:
    void open(const QUrl& url) { urls << url; }
};

LogbookRecord make_record(std::initializer_list<std::pair<const char*, const char*>> fields) {
    LogbookRecord r;
    for (const auto& [k, v] : fields) r.set(QString::fromUtf8(k), QString::fromUtf8(v));
    return r;
}

// A QSO just uploaded, with only call, date and time known.
ConfirmedQso local_k1loc() {
    ConfirmedQso q;
    q.call = "K1LOC";
    q.date = "2024-05-01";
    q.time = "12:00:00";
    return q;
}

class LogbookTest : public test::AppHarness {
protected:
    void SetUp() override {
        AppHarness::SetUp();
        qrz();  // the application talks to the stand-in, with its key saved
        ASSERT_TRUE(QDir().mkpath(CONFIG_DIR()));
    }

    // The store before start-up (the program is not running).
    Storage open_store() { return Storage(DB_FILE()); }

    void start_app() { start(); }

    QString info() const { return _window->lbl_logbook_info->text(); }
    bool wait_info(const QString& prefix) {
        const bool ok = QTest::qWaitFor([&] { return info().startsWith(prefix); }, WAIT_MS);
        if (!ok) ADD_FAILURE() << "summary line is: " << info().toStdString();
        return ok;
    }
    LogbookView& view() { return _app->logbook_view(); }
    LogbookSync& sync() { return _app->logbook_sync(); }
    LogbookQsl& qsl() { return _app->logbook_qsl(); }
    SortableTableModel* logbook_model() const { return _window->qrz_logbook_view->table_model(); }
    int fetch_requests() {
        int n = 0;
        for (const auto& r : qrz().requests()) n += r.action == u"FETCH";
        return n;
    }
    std::optional<test::QrzStandinRequest> last_insert() {
        std::optional<test::QrzStandinRequest> out;
        for (const auto& r : qrz().requests())
            if (r.action == u"INSERT") out = r;
        return out;
    }
    RowId row_with_call(const QString& call) const {
        for (RowId id : logbook_model()->row_ids())
            if (logbook_model()->cell(id, u"call") == call) return id;
        return NO_ROW;
    }
    // Loads the records of the stand-in through the "Load QRZ logbook" path.
    void fetch_and_wait() {
        sync().fetch_logbook(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sync().fetch_in_progress(); }, WAIT_MS));
        _app->receiver().drain_messages();
    }

};

const QString SYNC_TIME = QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} UTC");

// ---------------------------------------------------------------- fetch and summary

struct CountCase {
    const char* name;
    std::optional<QString> count;  // nullopt: the real count
    const char* expected_head;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class LogbookCountTest : public LogbookTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(LogbookCountTest, StartupFetchShowsNewestHundredThenRefusedFetchKeepsView) {
    const CountCase& c = GetParam();
    const std::int64_t first_id = qrz().add_generated_records(1200);
    if (c.count) qrz().set_count_override(c.count);
    start_app();  // autostart: connection test and a silent fetch
    ASSERT_TRUE(wait_info(QString::fromUtf8(c.expected_head)));
    const QRegularExpression line(
        QStringLiteral("^%1 · showing last 100 · Last Sync: (%2)$")
            .arg(QRegularExpression::escape(QString::fromUtf8(c.expected_head)), SYNC_TIME));
    const auto m = line.match(info());
    ASSERT_TRUE(m.hasMatch()) << info().toStdString();
    const QString synced = m.captured(1);

    EXPECT_EQ(view().full_records().size(), 1200u);
    EXPECT_EQ(view().shown_records().size(), 100u);
    EXPECT_EQ(logbook_model()->row_count(), 100);
    EXPECT_EQ(_app->store().count_qrz_logbook(), 1200);
    // The newest hundred by logbook id.
    EXPECT_EQ(view().shown_records().front()->get(u"app_qrzlog_logid"), QString::number(first_id + 1199));
    EXPECT_EQ(view().shown_records().back()->get(u"app_qrzlog_logid"), QString::number(first_id + 1100));
    // Shared, not copied: the limited list and the rows hold the full list's objects.
    const RecordPtr shown = view().shown_records().front();
    EXPECT_TRUE(std::any_of(view().full_records().begin(), view().full_records().end(),
                            [&](const RecordPtr& r) { return r.get() == shown.get(); }));
    bool row_shares = false;
    for (RowId id : logbook_model()->row_ids()) row_shares |= view().record_of(id).get() == shown.get();
    EXPECT_TRUE(row_shares);
    // The connection test of the autostart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return _window->lbl_qrz_status->text() == "OK (connection successful)"; },
                                WAIT_MS));

    // Switching tabs with a non-empty cache never fetches.
    const int fetches = fetch_requests();
    _window->tabs->setCurrentIndex(0);
    _window->tabs->setCurrentIndex(1);
    QTest::qWait(50);
    EXPECT_EQ(fetch_requests(), fetches);

    // A refused fetch: the old view, list and cache stay; the line keeps the
    // earlier sync time.
    qrz().refuse_fetch(QStringLiteral("logbook unavailable"));
    QTest::mouseClick(_window->btn_load_logbook, Qt::LeftButton);
    EXPECT_EQ(info(), "Loading...");
    ASSERT_TRUE(wait_info("Sync failed"));
    EXPECT_EQ(info(), QStringLiteral("Sync failed: logbook unavailable · Last Sync: %1").arg(synced));
    EXPECT_EQ(logbook_model()->row_count(), 100);
    EXPECT_EQ(view().full_records().size(), 1200u);
    EXPECT_EQ(_app->store().count_qrz_logbook(), 1200);
    EXPECT_FALSE(sync().fetch_in_progress());
}

INSTANTIATE_TEST_SUITE_P(Counts, LogbookCountTest,
                         ::testing::Values(CountCase{"same", std::nullopt, "1200 QSOs loaded"},
                                           CountCase{"more", QStringLiteral("1201"),
                                                     "1200 QSOs loaded (QRZ reports 1201)"},
                                           CountCase{"leading_zero", QStringLiteral("01200"),
                                                     "1200 QSOs loaded (QRZ reports 01200)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture of the tab after a fetch, for the docs (written to the build
// folder as screenshot-logbook.png).
TEST_F(LogbookTest, ScreenshotOfTheTabAfterAFetch) {
    qrz().add_generated_records(250, 7);
    // A few recent QSOs, some confirmed, on top of the date-sorted table.
    const char* const recent[][9] = {
        {"20260312", "184500", "JA1XYZ", "Hiro", "20m", "FT8", "-14", "-17", "20260320"},
        {"20260312", "183015", "VK3ABC", "Bruce", "20m", "FT8", "-09", "-12", ""},
        {"20260311", "201230", "PY2XX", "Paulo", "17m", "FT4", "+02", "-05", "20260313"},
        {"20260311", "195945", "W5KFT", "Ann", "15m", "FT8", "-11", "-08", "00000000"},
        {"20260310", "074500", "ZL1AB", "Kiri", "40m", "FT8", "-18", "-20", ""},
    };
    for (const auto& r : recent) {
        StandinFields fields{{"qso_date", r[0]}, {"time_on", r[1]}, {"call", r[2]}, {"name", r[3]},
                             {"band", r[4]},     {"mode", r[5]},    {"rst_sent", r[6]}, {"rst_rcvd", r[7]}};
        const bool confirmed = QByteArray(r[8]) != "" || QByteArray(r[2]) == "W5KFT";
        fields.append({QStringLiteral("app_qrzlog_status"), QString::fromLatin1(confirmed ? "C" : "N")});
        if (confirmed) fields.append({QStringLiteral("app_qrzlog_qsldate"), QString::fromLatin1(r[8])});
        qrz().add_record(fields);
    }
    test::QrzStandinBook book;
    book.callsign = "TE5T";
    book.owner = "TE5T";
    book.confirmed = "3";
    book.dxcc_count = "61";
    book.start_date = QDate(2019, 1, 1);
    qrz().set_book(book);
    start_app();
    ASSERT_TRUE(wait_info("255 QSOs loaded"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return _window->lbl_logbook_book->text().startsWith("QRZ logbook TE5T"); },
                                WAIT_MS));
    _window->tabs->setCurrentIndex(1);
    _app->live().logbook_search.set_value("");
    QTest::qWait(100);
    const QPixmap shot = _window->grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(VANTREL_BINARY_DIR "/screenshot-logbook.png")));
}

TEST_F(LogbookTest, EmptyLogbookEmptiesCacheAndEveryVisitOfTheTabFetchesAgain) {
    {
        Storage store = open_store();
        store.replace_qrz_logbook({std::make_shared<LogbookRecord>(make_record({{"call", "OLD1"}}))});
    }
    start_app();
    ASSERT_TRUE(wait_info("0 QSOs loaded"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^0 QSOs loaded · Last Sync: %1$").arg(SYNC_TIME))
                    .match(info())
                    .hasMatch())
        << info().toStdString();
    EXPECT_EQ(_app->store().count_qrz_logbook(), 0);
    EXPECT_EQ(logbook_model()->row_count(), 0);

    for (int visit = 0; visit < 2; ++visit) {
        const int before = fetch_requests();
        _window->tabs->setCurrentIndex(2);  // another tab: no fetch
        QTest::qWait(50);
        EXPECT_EQ(fetch_requests(), before);
        _window->tabs->setCurrentIndex(1);  // "QRZ Logbook" with an empty cache
        ASSERT_TRUE(QTest::qWaitFor([&] { return fetch_requests() == before + 1; }, WAIT_MS));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sync().fetch_in_progress(); }, WAIT_MS));
        _app->receiver().drain_messages();
    }
}

// The fetch worker writes the cache through a connection of its own before
// it answers, so the GUI thread never waits on that write: when the answer
// reaches the logbook tab the cache holds it already. A cache the worker cannot
// write (another program holds the file's write lock) becomes the last
// error; the fetched records are shown all the same and the cache keeps
// what it held.
TEST_F(LogbookTest, FetchWorkerWritesTheCacheBeforeItReports) {
    qrz().add_generated_records(300);
    _autostart = false;
    start_app();
    std::optional<qint64> cached_when_reported;
    // The GUI thread never writes the cache: what it holds while the answer
    // is handled is what the worker wrote before it answered.
    QObject::connect(&sync(), &LogbookSync::fetch_finished, &sync(),
                     [&] { cached_when_reported = _app->store().count_qrz_logbook(); });
    sync().fetch_logbook(false);
    ASSERT_TRUE(wait_info("300 QSOs loaded"));
    EXPECT_EQ(cached_when_reported, 300);
    EXPECT_TRUE(_app->last_error().empty());

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(DB_FILE().toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    qrz().add_generated_records(5);
    cached_when_reported.reset();
    sync().fetch_logbook(false);
    ASSERT_TRUE(wait_info("305 QSOs loaded"));
    EXPECT_EQ(view().full_records().size(), 305u);
    EXPECT_EQ(cached_when_reported, 300);
    EXPECT_TRUE(_app->last_error().text().startsWith("StorageError: ")) << _app->last_error().text().toStdString();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(_app->store().count_qrz_logbook(), 300);
}

// The fetch worker makes the search texts of the records the display limit
// will show, and of no others: the first keystroke finds them ready and the
// records beyond the limit hold nothing more.
TEST_F(LogbookTest, FetchWorkerMakesTheSearchTextsOfTheRowsTheLimitShows) {
    qrz().add_generated_records(300);
    _autostart = false;
    start_app();
    _app->live().logbook_search.set_value("");
    for (const char* limit : {"100", "0", "250"}) {
        SCOPED_TRACE(limit);
        _app->live().logbook_display_limit.set_value(limit);
        fetch_and_wait();
        ASSERT_EQ(view().full_records().size(), 300u);
        const RecordList& shown = view().shown_records();
        std::size_t with_text = 0;
        for (const RecordPtr& r : view().full_records()) {
            const bool is_shown = std::find(shown.begin(), shown.end(), r) != shown.end();
            EXPECT_EQ(r->has_search_text(), is_shown);
            with_text += r->has_search_text();
        }
        EXPECT_EQ(with_text, shown.size());
    }
}

TEST_F(LogbookTest, RefusedFetchBeforeAnySyncSaysNeverAndSecondClickWhileFetchingDoesNothing) {
    qrz().refuse_fetch(std::nullopt);
    _cfg["qrz_api_key"] = "";  // no autostart traffic
    start_app();
    ASSERT_TRUE(wait_info("No QRZ API key configured"));
    _app->live().api_key.set_value("  " + qrz().api_key() + "  ");  // read trimmed
    QTest::mouseClick(_window->btn_load_logbook, Qt::LeftButton);
    QTest::mouseClick(_window->btn_load_logbook, Qt::LeftButton);  // ignored while running
    ASSERT_TRUE(wait_info("Sync failed"));
    EXPECT_EQ(info(), "Sync failed: Unknown error (FETCH) · Last Sync: never");
    EXPECT_EQ(fetch_requests(), 1);
}

TEST_F(LogbookTest, BlankKeyWarnsOnButtonsAndAutomaticWorkShowsNothing) {
    _cfg["qrz_api_key"] = "   ";
    {
        Storage store = open_store();
        store.replace_qrz_logbook({std::make_shared<LogbookRecord>(make_record({{"call", "K1ABC"}}))});
    }
    _wait_for_store = false;  // the line right after start-up
    start_app();
    // First the cached logbook, then the silent fetch's line.
    EXPECT_TRUE(info().startsWith("1 QSOs loaded · Last Sync: ")) << info().toStdString();
    ASSERT_TRUE(wait_info("No QRZ API key configured"));
    EXPECT_EQ(_window->lbl_qrz_status->text(), "unknown");
    sync().auto_test_qrz_tick();  // blank key: nothing shown, re-armed
    EXPECT_EQ(_window->lbl_qrz_status->text(), "unknown");
    EXPECT_TRUE(sync().qrz_test_job().is_armed());

    BoxWatcher boxes;
    QTest::mouseClick(_window->btn_test_qrz, Qt::LeftButton);
    QTest::mouseClick(_window->btn_load_logbook, Qt::LeftButton);
    ASSERT_TRUE(boxes.wait_for_boxes(2));
    for (const auto& b : boxes.boxes) {
        EXPECT_EQ(b.title, "No API key");
        EXPECT_EQ(b.text, "Please enter a QRZ API key first.");
        EXPECT_EQ(b.icon, QMessageBox::Warning);
        // Where to enter it, and where QRZ shows it.
        EXPECT_TRUE(b.informative.contains("Settings...")) << b.informative.toStdString();
        EXPECT_TRUE(b.informative.contains("API Access Key")) << b.informative.toStdString();
    }
    EXPECT_EQ(qrz().request_count(), 0);

    // The Logged QSOs tab says so above the table, and its button opens
    // Settings at the key field; a saved key takes the bar away.
    VANTREL_TRY_ASSERT(_window->key_missing_bar->isVisibleTo(_window.get()), 5000);
    EXPECT_TRUE(_window->findChild<QLabel*>("lbl_key_missing")->text().contains("API Access Key"));
    QTest::mouseClick(_window->btn_enter_api_key, Qt::LeftButton);
    QDialog* dialog = _app->settings_dialog().dialog();
    ASSERT_TRUE(dialog);
    auto* key = dialog->findChild<QLineEdit*>("ent_api_key");
    ASSERT_TRUE(key);
    EXPECT_EQ(dialog->focusWidget(), key);
    key->setText(qrz().api_key());
    QTest::mouseClick(dialog->findChild<QPushButton*>("btn_save"), Qt::LeftButton);
    EXPECT_FALSE(_window->key_missing_bar->isVisibleTo(_window.get()));
    VANTREL_TRY_ASSERT(_window->lbl_qrz_status->text() == "OK (connection successful)", WAIT_MS);
}

TEST_F(LogbookTest, ConnectionTestShowsTestingThenOutcomeWithoutTheKey) {
    _cfg["qrz_api_key"] = "";
    // Only the button's tests: the autostart would test the key typed here
    // too, and its answer could come in the middle of a case.
    _autostart = false;
    start_app();
    struct Case {
        QString key;
        QString expected;
        const char* color;
    };
    const Case cases[] = {
        {qrz().api_key(), "OK (connection successful)", STATUS_GREEN},
        {"WRONG-KEY-0000", "Error: invalid api key ********", STATUS_RED},
    };
    for (const Case& c : cases) {
        _app->live().api_key.set_value(c.key);
        QTest::mouseClick(_window->btn_test_qrz, Qt::LeftButton);
        EXPECT_EQ(_window->lbl_qrz_status->text(), "testing...");
        ASSERT_TRUE(QTest::qWaitFor([&] { return _window->lbl_qrz_status->text() != "testing..."; }, WAIT_MS));
        EXPECT_EQ(_window->lbl_qrz_status->text(), c.expected);
        EXPECT_FALSE(_window->lbl_qrz_status->text().contains(c.key));
        EXPECT_TRUE(_window->lbl_qrz_status->styleSheet().contains(c.color, Qt::CaseInsensitive) ||
                    _window->lbl_qrz_status->palette().color(QPalette::WindowText) == QColor(c.color))
            << c.color;
    }
}

// ---------------------------------------------------------------- QRZ's figures of the book

// QRZ's own figures from the STATUS answer (DATA and all) beside the summary
// line: after the connection test, refreshed by the periodic re-test, and
// after a restart from the store before any request. The key is neither
// shown nor kept. The count of confirmed QSOs is the loaded logbook's own,
// and the CSV export writes QRZ's fields behind the Confirmed column.
TEST_F(LogbookTest, HeaderShowsQrzFiguresAfterTheConnectionTestAndAfterARestart) {
    test::QrzStandinBook book;
    book.callsign = "W1AW/P";
    book.book_name = "Portable & field";
    book.owner = "W1AW";
    book.confirmed = "2";
    book.dxcc_count = "3";
    book.start_date = QDate(2020, 1, 1);
    book.end_date = QDate(2024, 12, 31);
    qrz().set_book(book);
    qrz().add_record({{"call", "K1AB"}, {"qso_date", "20240102"}, {"app_qrzlog_status", "C"},
                      {"app_qrzlog_qsldate", "20240110"}});
    qrz().add_record({{"call", "DL1ZZ"}, {"qso_date", "20240103"}, {"app_qrzlog_status", "N"}});
    _autostart = false;
    start_app();
    auto line = [&] { return _window->lbl_logbook_book->text(); };
    EXPECT_EQ(line(), "");  // nothing known, nothing loaded

    const QString head = QStringLiteral("QRZ logbook W1AW/P \u201cPortable & field\u201d (owner W1AW): ");
    const QString figures = head + "2 QSOs, 2 confirmed, 3 DXCC, 2020-01-01 to 2024-12-31";
    QTest::mouseClick(_window->btn_test_qrz, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return _window->lbl_qrz_status->text() == "OK (connection successful)"; },
                                WAIT_MS));
    EXPECT_EQ(line(), figures);
    fetch_and_wait();
    EXPECT_EQ(line(), figures + " · 1 of 2 loaded QSOs confirmed");
    const OptText saved = _app->store().get_meta("qrz_book_status");
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->contains(qrz().api_key())) << saved->toStdString();
    EXPECT_FALSE(line().contains(qrz().api_key()));

    // The periodic re-test asks STATUS again: the new figures replace the old.
    book.confirmed = "5";
    qrz().add_record({{"call", "G4XX"}, {"qso_date", "20240104"}});
    qrz().set_book(book);
    sync().auto_test_qrz_tick();
    const QString later = head + "3 QSOs, 5 confirmed, 3 DXCC, 2020-01-01 to 2024-12-31";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            _app->receiver().drain_messages();
            return line().startsWith(later);
        },
        WAIT_MS))
        << line().toStdString();

    // The CSV export writes QRZ's own fields, not the column's text.
    const QString path = _home.filePath("confirmed.csv");
    view().choose_csv_path = [&] { return path; };
    BoxWatcher boxes;
    QTest::mouseClick(_window->btn_export_logbook_csv, Qt::LeftButton);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    QFile csv(path);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll().toStdString(),
              "call,qso_date,app_qrzlog_logid,app_qrzlog_qsldate,app_qrzlog_status\r\n"
              "K1AB,20240102,1000,20240110,C\r\n"
              "DL1ZZ,20240103,1001,,N\r\n");

    // The next start shows the saved figures and the cache's count before
    // any request.
    stop();
    const int requests = qrz().request_count();
    start_app();
    EXPECT_EQ(line(), later + " · 1 of 2 loaded QSOs confirmed");
    EXPECT_EQ(qrz().request_count(), requests);
}

// ---------------------------------------------------------------- timers and stamps

TEST(LogbookRefreshInterval, SavedSettingOrSixtyMinutes) {
    struct Case {
        SettingsDocument value;
        qint64 ms;
    };
    const Case cases[] = {
        {60, 3600000},       {0.5, 30000},   {"2", 120000},   {" 1.5 ", 90000}, {0, 3600000},
        {-5, 3600000},       {"abc", 3600000}, {"nan", 3600000}, {"inf", 3600000}, {nullptr, 3600000},
        {1e300, 2147483647},
    };
    // The file's value as the settings read it.
    auto interval_of = [](const SettingsDocument& file) {
        return LogbookSync::logbook_refresh_interval_ms(read_settings(file).qrz_logbook_refresh_minutes.value().value);
    };
    for (const Case& c : cases) {
        SettingsDocument file = SettingsDocument::object();
        file["qrz_logbook_refresh_minutes"] = c.value;
        EXPECT_EQ(interval_of(file), c.ms) << c.value.dump();
    }
    EXPECT_EQ(interval_of(SettingsDocument::object()), 3600000);
    // Minutes given to the sync directly: the same rule.
    for (const double minutes : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(LogbookSync::logbook_refresh_interval_ms(minutes), 3600000) << minutes;
    EXPECT_EQ(LogbookSync::logbook_refresh_interval_ms(0.5), 30000);
}

TEST(LogbookTimestamp, IsoStampsFormattedOthersUnchanged) {
    const std::pair<const char*, const char*> cases[] = {
        {"2024-05-01T12:34:56.789999+00:00", "2024-05-01 12:34:56 UTC"},
        {"2024-05-01T12:34:56+00:00", "2024-05-01 12:34:56 UTC"},
        {"2024-05-01T23:59:59.999999+02:00", "2024-05-01 23:59:59 UTC"},
        {"2024-05-01 08:00", "2024-05-01 08:00:00 UTC"},
        {"2024-05-01", "2024-05-01 00:00:00 UTC"},
        {"2024-02-30T00:00:00", "2024-02-30T00:00:00"},
        {"yesterday", "yesterday"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(LogbookSync::format_timestamp(in), out) << in;
}

TEST_F(LogbookTest, TimersArmedAtStartUpAndSavedIntervalCounts) {
    _cfg["qrz_api_key"] = "";
    _cfg["qrz_logbook_refresh_minutes"] = 0.5;
    start_app();
    EXPECT_TRUE(sync().autorefresh_job().is_armed());
    EXPECT_EQ(sync().autorefresh_job().interval_ms(), 30000);
    EXPECT_TRUE(sync().qrz_test_job().is_armed());
    EXPECT_EQ(sync().qrz_test_job().interval_ms(), 300000);
    // The live field does not count; the saved value does, at the next arming.
    _app->live().logbook_refresh.set_value("5");
    sync().schedule_logbook_autorefresh();
    EXPECT_EQ(sync().autorefresh_job().interval_ms(), 30000);
    // A new saved interval (any commit of the settings) counts from the
    // next arming, not at once.
    Settings next = _app->settings().saved();
    next.qrz_logbook_refresh_minutes = FileNumber{2, false};
    _app->settings().commit(next);
    EXPECT_EQ(sync().autorefresh_job().interval_ms(), 30000);
    sync().auto_refresh_logbook();
    EXPECT_EQ(sync().autorefresh_job().interval_ms(), 120000);
}

// ---------------------------------------------------------------- verification

TEST_F(LogbookTest, UploadsVerifiedAgainstCacheAtStartUpAndAfterFetch) {
    qint64 verified = 0, missing = 0, failed = 0, no_logid = 0;
    {
        Storage store = open_store();
        auto qso = [&](const char* call) {
            QsoLogged q;
            q.datetime_off = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
            q.datetime_on = q.datetime_off;
            q.dx_call = QString::fromLatin1(call);
            q.mode = "FT8";
            q.band = "20m";
            q.tx_frequency_hz = 14074000;
            return store.add_qso(q, QStringLiteral("<call:%1>%2<eor>").arg(qstrlen(call)).arg(call));
        };
        verified = qso("K1AAA");
        missing = qso("K1BBB");
        failed = qso("K1CCC");
        no_logid = qso("K1DDD");
        store.update_status(verified, UploadState::ok, QStringLiteral("4242"));
        store.update_status(missing, UploadState::ok, QStringLiteral("777"));
        store.update_status(failed, UploadState::fail, std::nullopt, QStringLiteral("duplicate"));
        store.update_status(no_logid, UploadState::ok, std::nullopt);
        store.replace_qrz_logbook({std::make_shared<LogbookRecord>(
            make_record({{"call", "K1AAA"}, {"qso_date", "20240501"}, {"app_qrzlog_logid", "4242"}}))});
    }
    _cfg["qrz_api_key"] = "";  // no start-up fetch yet
    start_app();
    SortableTableModel* qsos = _window->qso_view->table_model();
    auto row_of = [&](const char* call) {
        for (RowId id : qsos->row_ids())
            if (qsos->cell(id, u"call") == QLatin1String(call)) return id;
        return NO_ROW;
    };
    ASSERT_NE(row_of("K1AAA"), NO_ROW) << "the Logged QSOs table shows the stored QSOs";
    EXPECT_EQ(qsos->cell(row_of("K1AAA"), u"status"), "OK (LOGID 4242, verified)");
    EXPECT_EQ(qsos->row(row_of("K1AAA"))->tag, RowTag::Ok);
    EXPECT_EQ(qsos->cell(row_of("K1BBB"), u"status"), "OK (LOGID 777, not found on QRZ)");
    EXPECT_EQ(qsos->row(row_of("K1BBB"))->tag, RowTag::Fail);
    const QString fail_status = qsos->cell(row_of("K1CCC"), u"status");
    const QString plain_ok = qsos->cell(row_of("K1DDD"), u"status");
    EXPECT_FALSE(fail_status.contains("verified") || fail_status.contains("not found"));
    EXPECT_FALSE(plain_ok.contains("verified") || plain_ok.contains("not found"));

    // QRZ holds 777 but no longer 4242: the fetch turns the marks around.
    qrz().add_record({{"call", "K1BBB"}, {"qso_date", "20240501"}, {"time_on", "120000"},
                      {"app_qrzlog_logid", "777"}});
    _app->live().api_key.set_value(qrz().api_key());
    fetch_and_wait();
    EXPECT_EQ(qsos->cell(row_of("K1AAA"), u"status"), "OK (LOGID 4242, not found on QRZ)");
    EXPECT_EQ(qsos->row(row_of("K1AAA"))->tag, RowTag::Fail);
    EXPECT_EQ(qsos->cell(row_of("K1BBB"), u"status"), "OK (LOGID 777, verified)");
    EXPECT_EQ(qsos->row(row_of("K1BBB"))->tag, RowTag::Ok);
    EXPECT_EQ(qsos->cell(row_of("K1CCC"), u"status"), fail_status);
    EXPECT_EQ(qsos->cell(row_of("K1DDD"), u"status"), plain_ok);
}

// ---------------------------------------------------------------- limit, search, cells

class LogbookViewTest : public LogbookTest {
protected:
    void SetUp() override {
        LogbookTest::SetUp();
        _cfg["qrz_api_key"] = "";
        start_app();
    }
    static RecordPtr rec(std::initializer_list<std::pair<const char*, const char*>> fields) {
        return std::make_shared<LogbookRecord>(make_record(fields));
    }
    static QStringList ids(const RecordList& list) {
        QStringList out;
        for (const RecordPtr& r : list) out << (r->contains(u"call") ? r->get(u"call") : r->logbook_id());
        return out;
    }
};

TEST_F(LogbookViewTest, DisplayLimitFromLiveValueThenSavedThenHundred) {
    const RecordList three = {rec({{"call", "NOID"}, {"qso_date", "20240105"}}),
                              rec({{"call", "NINE"}, {"app_qrzlog_logid", "9"}}),
                              rec({{"call", "TEN"}, {"logid", "10"}}),
                              rec({{"call", "NOID2"}, {"qso_date", "20240106"}})};
    struct Case {
        const char* live;
        SettingsDocument saved;  // as the settings file holds it
        QStringList expected;
    };
    const QStringList all_in_order = {"NOID", "NINE", "TEN", "NOID2"};
    const QStringList sorted = {"TEN", "NINE", "NOID2", "NOID"};
    const Case cases[] = {
        {"0", 100, all_in_order},
        {" -3 ", 100, all_in_order},
        {"5", 100, sorted},
        {"+2", 100, {"TEN", "NINE"}},
        {"abc", 3, {"TEN", "NINE", "NOID2"}},
        {"abc", "1", {"TEN"}},
        {"abc", "x", sorted},
        {"abc", 2.5, sorted},
        {"1.0", nullptr, sorted},
    };
    for (const Case& c : cases) {
        _app->live().logbook_display_limit.set_value(c.live);
        SettingsDocument file = DEFAULTS();
        file["qrz_logbook_display_limit"] = c.saved;
        Settings next = _app->settings().saved();
        next.qrz_logbook_display_limit = read_settings(file).qrz_logbook_display_limit.value();
        _app->settings().commit(next);
        const RecordList out = view().apply_logbook_limit(three);
        EXPECT_EQ(ids(out), c.expected) << c.live << " / " << c.saved.dump();
        // The same objects, not copies.
        for (const RecordPtr& r : out)
            EXPECT_TRUE(std::any_of(three.begin(), three.end(), [&](const RecordPtr& o) { return o == r; }));
    }
    // Stable: equal keys keep their input order.
    _app->live().logbook_display_limit.set_value("10");
    const RecordList same = {rec({{"call", "A"}, {"logid", "5"}}), rec({{"call", "B"}, {"logid", "5"}}),
                             rec({{"call", "C"}, {"logid", "5"}})};
    EXPECT_EQ(ids(view().apply_logbook_limit(same)), QStringList({"A", "B", "C"}));
}

TEST_F(LogbookViewTest, SearchOverAllValuesOfTheLimitedListAndCellForms) {
    _app->live().logbook_display_limit.set_value("0");
    Storage& store = _app->store();
    store.replace_qrz_logbook({std::make_shared<LogbookRecord>(make_record({{"call", "W9XYZ"}, {"qso_date", "20230101"}}))});
    RecordList cached = store.get_qrz_logbook();  // carries the cache row number `id`
    const QString cache_id = cached.front()->get(u"id");
    RecordList records = {
        rec({{"call", "K1AB"}, {"qso_date", "20240102"}, {"time_on", "1234"}, {"band", "20m"}}),
        rec({{"call", "DL1ZZ"}, {"qso_date", "2024"}, {"time_on", "12345"}, {"comment", "worked K1AB too"}}),
        rec({{"call", "G4XX"}, {"qso_date", "20240103"}, {"time_on", "1234567"}, {"name", "Zoë Quinn"}}),
        cached.front(),
    };
    view().set_logbook_records(records, true);

    struct Case {
        QString query;
        QStringList calls;
    };
    const Case cases[] = {
        {"", {"K1AB", "DL1ZZ", "G4XX", "W9XYZ"}},
        {"  K1ab ", {"K1AB", "DL1ZZ"}},
        {"zoË", {"G4XX"}},
        {"20m 20240102", {}},              // values join in field order: 1234 20m
        {"1234 20m", {"K1AB"}},            // across two neighbouring values
        {"w9xyz 20230101 " , {"W9XYZ"}},   // trimmed
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        _app->live().logbook_search.set_value(c.query);  // refills at once
        QStringList shown;
        for (RowId id : logbook_model()->row_ids()) shown << logbook_model()->cell(id, u"call");
        std::sort(shown.begin(), shown.end());
        QStringList expected = c.calls;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected) << c.query.toStdString();
    }
    // The cache row number is searchable too.
    _app->live().logbook_search.set_value(QStringLiteral("%1 w9xyz").arg(cache_id));
    EXPECT_EQ(logbook_model()->row_count(), 1);

    // Cells.
    _app->live().logbook_search.set_value("");
    EXPECT_EQ(logbook_model()->cell(row_with_call("K1AB"), u"date"), "2024-01-02");
    EXPECT_EQ(logbook_model()->cell(row_with_call("K1AB"), u"time"), "12:34");
    EXPECT_EQ(logbook_model()->cell(row_with_call("DL1ZZ"), u"date"), "2024");
    EXPECT_EQ(logbook_model()->cell(row_with_call("DL1ZZ"), u"time"), "12:34:5");
    EXPECT_EQ(logbook_model()->cell(row_with_call("G4XX"), u"time"), "12:34:56");
    EXPECT_EQ(logbook_model()->cell(row_with_call("G4XX"), u"name"), "Zoë Quinn");
    EXPECT_EQ(logbook_model()->cell(row_with_call("DL1ZZ"), u"country"), COUNTRY_INDENT + "Germany");
    EXPECT_EQ(logbook_model()->row(row_with_call("DL1ZZ"))->flag, std::optional<QString>("DE"));

    // A changed record is found by its new value (its search text follows
    // the record's revision).
    _app->live().logbook_search.set_value("newname");
    EXPECT_EQ(logbook_model()->row_count(), 0);
    records[0]->set(u"name", QStringLiteral("NewName"));
    view().apply_logbook_search();
    EXPECT_EQ(logbook_model()->row_count(), 1);

    // The search runs over the limited list only.
    _app->live().logbook_display_limit.set_value("1");
    view().reapply_logbook_limit();
    _app->live().logbook_search.set_value("k1ab");
    EXPECT_EQ(logbook_model()->row_count(), 0);
}

// The fill puts the rows straight into the order the table's own stable sort
// gives them; heading clicks then re-sort from there.
TEST_F(LogbookViewTest, FillOrderIsTheTableSortOrder) {
    _app->live().logbook_display_limit.set_value("0");
    RecordList records;
    const char* calls[] = {"K1AA", "dl1bb", "K1AA", "G4CC", "ja1dd", "G4CC", "VK2EE", ""};
    const char* dates[] = {"20240101", "20240101", "20231231", "20240101", "2024", "", "20240101", "20240102"};
    const char* times[] = {"1200", "120000", "2359", "120000", "1", "0000", "1200", "000001"};
    const char* rsts[] = {"-10", "+05", "-10", "abc", "", "7", "-10", "05"};
    for (int i = 0; i < 8; ++i)
        records.push_back(rec({{"call", calls[i]}, {"qso_date", dates[i]}, {"time_on", times[i]},
                               {"rst_sent", rsts[i]}, {"comment", i % 2 ? "odd" : "even"}}));
    view().set_logbook_records(records, true);
    SortableTable* t = _window->qrz_logbook_view;
    auto shown = [&] {
        QStringList out;
        for (RowId id : logbook_model()->row_ids()) {
            const RecordPtr r = view().record_of(id);
            out << QString::number(std::find(records.begin(), records.end(), r) - records.begin());
        }
        return out;
    };
    const std::pair<const char*, bool> sorts[] = {{"date", true},    {"date", false}, {"call", false},
                                                  {"call", true},    {"rst_s", false}, {"time", true},
                                                  {"country", false}};
    for (const auto& [col, desc] : sorts) {
        t->sort_state() = SortState{col, desc};
        for (const char* query : {"", "odd", "k1aa"}) {
            _app->live().logbook_search.set_value(query);
            view().apply_logbook_search();
            const QStringList filled = shown();
            // What the table's own sort makes of the rows in list order.
            std::vector<TableRow> rows;
            for (RowId id : logbook_model()->row_ids()) rows.push_back(*logbook_model()->row(id));
            std::stable_sort(rows.begin(), rows.end(), [&](const TableRow& a, const TableRow& b) {
                auto pos = [&](const TableRow& r) {
                    return std::find(records.begin(), records.end(),
                                     std::static_pointer_cast<LogbookRecord>(r.user)) - records.begin();
                };
                return pos(a) < pos(b);
            });
            logbook_model()->replace_rows(std::move(rows));
            t->apply_sort();
            EXPECT_EQ(filled, shown()) << col << (desc ? " desc" : " asc") << " query " << query;
            EXPECT_EQ(logbook_model()->indicator_column(), col);
            EXPECT_EQ(logbook_model()->indicator_desc(), desc);
        }
    }
}

// The Confirmed column: QRZ's confirmation date (app_qrzlog_qsldate shown as
// the dates are) or "yes" for a QSO with app_qrzlog_status C, nothing for any
// other; sorted like every column (texts in code-point order: "", dates,
// "yes"), found by the search through QRZ's values, and counted.
TEST_F(LogbookViewTest, ConfirmedColumnShowsTheDateOrYesSortsAndIsSearched) {
    _app->live().logbook_display_limit.set_value("0");
    const RecordList records = {
        rec({{"call", "K1AA"}, {"app_qrzlog_status", "C"}, {"app_qrzlog_qsldate", "20240110"}}),
        rec({{"call", "K2BB"}, {"app_qrzlog_status", "c"}, {"app_qrzlog_qsldate", ""}}),
        rec({{"call", "K3CC"}, {"app_qrzlog_status", "N"}, {"app_qrzlog_qsldate", "20240105"}}),
        rec({{"call", "K4DD"}}),
        rec({{"call", "K5EE"}, {"app_qrzlog_status", " C "}, {"app_qrzlog_qsldate", "20230301"}}),
        rec({{"call", "K6FF"}, {"app_qrzlog_status", "C"}, {"app_qrzlog_qsldate", "00000000"}}),
        rec({{"call", "K7GG"}, {"app_qrzlog_status", "C"}}),
    };
    view().set_logbook_records(records, true);
    EXPECT_EQ(logbook_model()->heading_texts().value("confirmed"), "Confirmed");
    const std::pair<const char*, const char*> cells[] = {{"K1AA", "2024-01-10"}, {"K2BB", "yes"}, {"K3CC", ""},
                                                         {"K4DD", ""},           {"K5EE", "2023-03-01"},
                                                         {"K6FF", "yes"},        {"K7GG", "yes"}};
    for (const auto& [call, cell] : cells)
        EXPECT_EQ(logbook_model()->cell(row_with_call(call), u"confirmed"), cell) << call;
    EXPECT_EQ(view().confirmed_count(), 5);
    EXPECT_EQ(_window->lbl_logbook_book->text(), "5 of 7 loaded QSOs confirmed");

    struct SortCase {
        bool desc;
        QStringList calls;
    };
    const SortCase sorts[] = {
        {false, {"K3CC", "K4DD", "K5EE", "K1AA", "K2BB", "K6FF", "K7GG"}},
        {true, {"K2BB", "K6FF", "K7GG", "K1AA", "K5EE", "K3CC", "K4DD"}},
    };
    SortableTable* t = _window->qrz_logbook_view;
    for (const SortCase& c : sorts) {
        t->sort_state() = SortState{"confirmed", c.desc};
        view().apply_logbook_search();
        QStringList shown;
        for (RowId id : logbook_model()->row_ids()) shown << logbook_model()->cell(id, u"call");
        EXPECT_EQ(shown, c.calls) << (c.desc ? "desc" : "asc");
        // The table's own sort of the cells agrees.
        t->apply_sort();
        QStringList resorted;
        for (RowId id : logbook_model()->row_ids()) resorted << logbook_model()->cell(id, u"call");
        EXPECT_EQ(resorted, c.calls) << (c.desc ? "desc" : "asc");
    }

    struct SearchCase {
        const char* query;
        QStringList calls;
    };
    const SearchCase searches[] = {
        {"20240110", {"K1AA"}},  // the confirmation date as QRZ gives it
        {"20230301", {"K5EE"}},
        {"20240105", {"K3CC"}},  // a date without confirmation is found, shows nothing
    };
    for (const SearchCase& c : searches) {
        _app->live().logbook_search.set_value(c.query);
        QStringList shown;
        for (RowId id : logbook_model()->row_ids()) shown << logbook_model()->cell(id, u"call");
        EXPECT_EQ(shown, c.calls) << c.query;
    }
    _app->live().logbook_search.set_value("");

    // A fresh upload joins unconfirmed.
    view().add_local_logbook_entry(ConfirmedQso{"K8HH", "2024-05-01", "12:00:00", "20m", "FT8", "-10", "-12", ""}, "555");
    EXPECT_EQ(logbook_model()->cell(row_with_call("K8HH"), u"confirmed"), "");
    EXPECT_EQ(_window->lbl_logbook_book->text(), "5 of 8 loaded QSOs confirmed");
}

// A fetch that the page limit ended while QRZ held more records says so.
TEST_F(LogbookViewTest, FetchCutByThePageLimitSaysSoOnTheSummaryLine) {
    for (bool truncated : {false, true}) {
        FetchAnswer ev;
        ev.ok = true;
        ev.records = {rec({{"call", "K1ONE"}, {"app_qrzlog_logid", "1"}})};
        ev.truncated = truncated;
        sync().on_qrz_fetch_result(ev);
        EXPECT_EQ(info().contains(QStringLiteral(" · only the first 100,000 were loaded")), truncated)
            << info().toStdString();
    }
}

TEST_F(LogbookViewTest, LocalInsertKeepsOneRecordPerIdAtTheHead) {
    _app->live().logbook_display_limit.set_value("0");
    // A fetch of three records while QRZ reports seven.
    FetchAnswer fetched;
    fetched.ok = true;
    fetched.records = {rec({{"call", "OLD"}, {"app_qrzlog_logid", "500"}}),
                       rec({{"call", "CACHED"}, {"logid", "501"}}),
                       rec({{"call", "OTHER"}, {"app_qrzlog_logid", "502"}})};
    fetched.count = QStringLiteral("7");
    // The fetch worker has written the cache before it reports.
    open_store().replace_qrz_logbook(fetched.records);
    sync().on_qrz_fetch_result(fetched);
    ASSERT_TRUE(info().contains("(QRZ reports 7)"));
    const ConfirmedQso cells{"K1NEW", "2024-05-01", "12:34:56", "20m", "FT8", "-10", "-12", "FN42"};
    for (const char* logid : {"500", "501"}) {
        view().add_local_logbook_entry(cells, logid);
        const RecordPtr head = view().full_records().front();
        EXPECT_EQ(head->get(u"app_qrzlog_logid"), logid);
        int with_id = 0;
        for (const RecordPtr& r : view().full_records()) with_id += r->logbook_id() == logid;
        EXPECT_EQ(with_id, 1) << logid;
    }
    EXPECT_EQ(ids(view().full_records()), QStringList({"K1NEW", "K1NEW", "OTHER"}));
    const RecordPtr head = view().full_records().front();
    QStringList keys;
    for (int i = 0; i < head->size(); ++i) keys << head->key_at(i) + "=" + head->value_at(i);
    EXPECT_EQ(keys, QStringList({"call=K1NEW", "qso_date=20240501", "time_on=123456", "band=20m", "mode=FT8",
                                 "rst_sent=-10", "rst_rcvd=-12", "gridsquare=FN42", "app_qrzlog_logid=501"}));
    // The count QRZ reported belonged to the fetch; the local insert drops it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^3 QSOs loaded · Last Sync: ") + SYNC_TIME + "$")
                    .match(info())
                    .hasMatch())
        << info().toStdString();
    EXPECT_EQ(logbook_model()->row_count(), 3);
}

TEST_F(LogbookViewTest, DoubleClickOpensTheEncodedCallsignPage) {
    UrlCatcher urls;
    view().set_logbook_records({rec({{"call", "K1ABC"}}), rec({{"call", "K1AB/P"}}),
                                 rec({{"call", "X?q=1#f/../a b"}}), rec({{"call", ""}})},
                                true);
    const std::pair<QString, QString> cases[] = {
        {"K1ABC", "https://www.qrz.com/db/K1ABC"},
        {"K1AB/P", "https://www.qrz.com/db/K1AB%2FP"},
        {"X?q=1#f/../a b", "https://www.qrz.com/db/X%3Fq%3D1%23f%2F..%2Fa%20b"},
    };
    for (const auto& [call, url] : cases) {
        urls.urls.clear();
        const RowId row = row_with_call(call);
        ASSERT_NE(row, NO_ROW);
        view().on_logbook_double_click(row);
        ASSERT_EQ(urls.urls.size(), 1);
        EXPECT_EQ(urls.urls.front().toString(QUrl::FullyEncoded), url);
        EXPECT_EQ(urls.urls.front().host(), "www.qrz.com");
        EXPECT_TRUE(urls.urls.front().query().isEmpty());
    }
    urls.urls.clear();
    view().on_logbook_double_click(row_with_call(""));
    view().on_logbook_double_click(NO_ROW);
    EXPECT_TRUE(urls.urls.isEmpty());

    // Through the table: a double click on a row's cell.
    SortableTable* t = _window->qrz_logbook_view;
    _window->tabs->setCurrentIndex(1);
    t->apply_sort("call", false);
    const QModelIndex idx = t->model()->index(logbook_model()->row_of(row_with_call("K1ABC")), 2);
    const QPoint p = t->visualRect(idx).center();
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, p);
    ASSERT_EQ(urls.urls.size(), 1);
    EXPECT_EQ(urls.urls.front().toString(), "https://www.qrz.com/db/K1ABC");
}

// ---------------------------------------------------------------- QSL update

TEST_F(LogbookTest, QslUpdateBothWaysResubmitsTheFullRecord) {
    qrz().add_record({{"call", "K1QSL"}, {"qso_date", "20240301"}, {"time_on", "101500"}, {"band", "20m"},
                      {"mode", "FT8"}, {"comment", "full record"}, {"qsl_sent", "n"}, {"qslsdate", "20200101"}});
    start_app();
    ASSERT_TRUE(wait_info("1 QSOs loaded"));
    // Only the INSERTs count: the start-up's connection test may reach the
    // stand-in before or after the fetch is shown.
    auto inserts = [&] {
        int n = 0;
        for (const auto& r : qrz().requests()) n += r.action == u"INSERT";
        return n;
    };
    const int inserts_before = inserts();
    BoxWatcher boxes;
    const QString today = QDateTime::currentDateTimeUtc().date().toString("yyyyMMdd");

    struct Step {
        QString menu_title;
        QString question;
        QString sent_status;
        QString sent_date;
    };
    const Step steps[] = {
        {"Mark QSL as sent", "Mark QSL as sent for K1QSL on QRZ?", "Y", today},
        {"Mark QSL as NOT sent", "Mark QSL as not sent for K1QSL on QRZ?", "N", today},
    };
    for (const Step& s : steps) {
        boxes.boxes.clear();
        boxes.menu_titles.clear();
        const RowId row = row_with_call("K1QSL");
        ASSERT_NE(row, NO_ROW);
        const RecordPtr record = view().record_of(row);
        qsl().on_logbook_right_click(row, _window->qrz_logbook_view->mapToGlobal(QPoint(20, 40)));
        EXPECT_EQ(boxes.menu_titles, QStringList{s.menu_title});
        // Question, then (after the worker) the result.
        ASSERT_TRUE(boxes.wait_for_boxes(1));
        EXPECT_EQ(boxes.boxes[0].title, "Update QRZ QSL status");
        EXPECT_EQ(boxes.boxes[0].text,
                  s.question + "\n\nThis resubmits the full QSO record to QRZ (ACTION=INSERT, OPTION=REPLACE) "
                               "with just this field changed.");
        EXPECT_TRUE(qsl().in_progress());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !qsl().in_progress(); }, WAIT_MS));
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[1].title, "Updated");
        EXPECT_EQ(boxes.boxes[1].text, "QSL status updated on QRZ for K1QSL.");
        EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::Information);

        const auto insert = last_insert();
        ASSERT_TRUE(insert);
        EXPECT_EQ(insert->value("OPTION"), "REPLACE");
        const QString adif = insert->value("ADIF");
        EXPECT_TRUE(adif.contains("<qsl_sent:1>" + s.sent_status)) << adif.toStdString();
        EXPECT_TRUE(adif.contains("<qslsdate:8>" + s.sent_date)) << adif.toStdString();
        EXPECT_TRUE(adif.contains("full record"));
        EXPECT_FALSE(adif.contains("app_qrzlog_logid", Qt::CaseInsensitive));
        // The very record changed, and the table shows it.
        EXPECT_EQ(record->get(u"qsl_sent"), s.sent_status);
        EXPECT_EQ(record->get(u"qslsdate"), s.sent_date);
        EXPECT_EQ(view().record_of(row_with_call("K1QSL")), record);
    }
    EXPECT_EQ(inserts(), inserts_before + 2);
    EXPECT_EQ(qrz().record_count(), 1);  // replaced on QRZ, not added
}

TEST_F(LogbookTest, QslUpdateRefusedNotAskedIgnoredOrOnPartialRecords) {
    qrz().add_record({{"call", "K1QSL"}, {"qso_date", "20240301"}, {"time_on", "101500"}, {"qsl_sent", "Y"}});
    start_app();
    ASSERT_TRUE(wait_info("1 QSOs loaded"));
    BoxWatcher boxes;
    const RecordPtr fetched = view().record_of(row_with_call("K1QSL"));
    ASSERT_TRUE(fetched);
    auto inserts = [&] {
        int n = 0;
        for (const auto& r : qrz().requests()) n += r.action == u"INSERT";
        return n;
    };

    // "No" sends nothing.
    boxes.answer = QMessageBox::No;
    qsl().toggle_qsl_sent(fetched);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(inserts(), 0);
    EXPECT_FALSE(qsl().in_progress());

    // While one runs, another is ignored without a box.
    boxes.answer = QMessageBox::Yes;
    boxes.boxes.clear();
    qrz().set_fault(test::QrzStandinFault::Http500);
    qsl().toggle_qsl_sent(fetched);
    ASSERT_TRUE(qsl().in_progress());
    qsl().toggle_qsl_sent(fetched);
    EXPECT_EQ(boxes.boxes.size(), 1u);  // the first one's question only
    ASSERT_TRUE(QTest::qWaitFor([&] { return !qsl().in_progress(); }, WAIT_MS));
    qrz().reset_behaviour();

    // Refused by QRZ: error box, record unchanged.
    boxes.answer = QMessageBox::Yes;
    boxes.boxes.clear();
    qrz().set_fault(test::QrzStandinFault::Http500);
    qsl().toggle_qsl_sent(fetched);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !qsl().in_progress(); }, WAIT_MS));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].title, "Update failed");
    EXPECT_EQ(boxes.boxes[1].text, "Could not update QSL status on QRZ:\nQRZ HTTP error: 500");
    EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::Critical);
    EXPECT_EQ(fetched->get(u"qsl_sent"), "Y");
    qrz().reset_behaviour();

    // No key.
    boxes.boxes.clear();
    _app->live().api_key.set_value(" ");
    qsl().toggle_qsl_sent(fetched);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "No API key");
    _app->live().api_key.set_value(qrz().api_key());

    // Records that hold only a few fields (a local insert, a logbook restored
    // from the cache) are never resubmitted as they are: QRZ is asked for
    // the whole QSO first (its call on its day, the record of that logbook
    // id), and that is what is resubmitted.
    const int before = inserts();
    RecordList cached = _app->store().get_qrz_logbook();  // as the next start shows it
    ASSERT_EQ(cached.size(), 1u);
    view().set_logbook_records(cached, false);
    auto cached_record = [&](const char* call) {
        for (const RecordPtr& r : view().full_records())
            if (r->get(u"call") == QLatin1String(call)) return r;
        return RecordPtr();
    };
    {
        // K1QSL: QRZ holds it whole (with fields the cache does not keep).
        const RecordPtr partial = cached_record("K1QSL");
        ASSERT_TRUE(partial);
        ASSERT_FALSE(partial->contains(u"qsl_sent") && partial->get(u"qsl_sent") == u"N");
        boxes.boxes.clear();
        qsl().toggle_qsl_sent(partial);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !qsl().in_progress(); }, WAIT_MS));
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[1].title, "Updated");
        EXPECT_EQ(inserts(), before + 1);
        std::optional<test::QrzStandinRequest> insert;
        for (const auto& r : qrz().requests())
            if (r.action == u"INSERT") insert = r;
        ASSERT_TRUE(insert);
        EXPECT_EQ(insert->value("OPTION"), "REPLACE");
        const QString adif = insert->value("ADIF");
        EXPECT_TRUE(adif.contains("<time_on:6>101500")) << adif.toStdString();
        EXPECT_TRUE(adif.contains("<qsl_sent:1>")) << adif.toStdString();
        EXPECT_EQ(qrz().record_count(), 1);  // replaced on QRZ, not added
    }
    {
        // K1LOC, shown at once after an upload: QRZ does not hold that
        // logbook id (any more), so nothing is sent.
        view().set_logbook_records({fetched}, true);
        view().add_local_logbook_entry(local_k1loc(), "9999");
        const RecordPtr partial = view().full_records().front();
        ASSERT_EQ(partial->get(u"call"), "K1LOC");
        boxes.boxes.clear();
        qsl().toggle_qsl_sent(partial);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !qsl().in_progress(); }, WAIT_MS));
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[1].title, "Update failed");
        EXPECT_EQ(boxes.boxes[1].text, "Could not update QSL status on QRZ:\nQRZ no longer holds this QSO (LOGID 9999).");
        EXPECT_EQ(inserts(), before + 1);
    }
    // A record without a logbook id cannot be asked for: the operator is told
    // to load the logbook.
    LogbookRecord no_id;
    no_id.set(u"call", QStringLiteral("K1NID"));
    no_id.set(u"qso_date", QStringLiteral("20240501"));
    view().set_logbook_records({std::make_shared<LogbookRecord>(no_id)}, false);
    boxes.boxes.clear();
    qsl().toggle_qsl_sent(view().full_records().front());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Update QRZ QSL status");
    EXPECT_EQ(boxes.boxes[0].text,
              "The full record of this QSO has not been loaded from QRZ yet.\n\n"
              "Please load the QRZ logbook first and try again.");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(inserts(), before + 1);
    EXPECT_FALSE(qsl().in_progress());
}

// ---------------------------------------------------------------- CSV export

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

TEST_F(LogbookTest, CsvExportOfFetchedLogbookByteForByte) {
    qrz().add_record({{"call", "K1ABC"}, {"qso_date", "20240102"}, {"time_on", "1200"}, {"band", "20m"},
                      {"mode", "FT8"}, {"comment", "hello, world"}, {"name", "Zoë"},
                      {"app_qrzlog_logid", "1000"}});
    qrz().add_record({{"call", "DL2XYZ"}, {"qso_date", "20240103"}, {"time_on", "130500"},
                      {"comment", "say \"hi\""}, {"qsl_sent", "N"}, {"app_qrzlog_logid", "1001"}});
    qrz().add_record({{"call", "G4DEF"}, {"qso_date", "20240104"}, {"time_on", "0000"},
                      {"comment", "line1\r\nline2\nline3"}, {"gridsquare", "IO91"}, {"app_qrzlog_logid", "1002"}});
    _cfg["qrz_logbook_display_limit"] = 1;  // the export ignores limit and search
    start_app();
    ASSERT_TRUE(wait_info("3 QSOs loaded"));
    _app->live().logbook_search.set_value("nothing matches this");

    const QString path = _home.filePath("out.csv");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an earlier, much longer file that must be replaced entirely\r\n\r\n\r\n");
    }
    view().choose_csv_path = [&] { return path; };
    BoxWatcher boxes;
    QTest::mouseClick(_window->btn_export_logbook_csv, Qt::LeftButton);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Export complete");
    EXPECT_EQ(boxes.boxes[0].text, "Exported 3 QSOs to:\n" + path);
    // gridsquare occurs in one record only: it stands among the priority
    // columns, before app_qrzlog_logid.
    const QByteArray expected_with_grid =
        "call,qso_date,time_on,band,mode,name,gridsquare,app_qrzlog_logid,comment,qsl_sent\r\n"
        "K1ABC,20240102,1200,20m,FT8,Zo\xc3\xab,,1000,\"hello, world\",\r\n"
        "DL2XYZ,20240103,130500,,,,,1001,\"say \"\"hi\"\"\",N\r\n"
        "G4DEF,20240104,0000,,,,IO91,1002,\"line1\r\nline2\nline3\",\r\n";
    EXPECT_EQ(read_file(path).toStdString(), expected_with_grid.toStdString());
}

TEST_F(LogbookTest, CsvExportOfCachedLogbookWithLocalInsertAndTheBoxes) {
    {
        Storage store = open_store();
        store.replace_qrz_logbook(
            {std::make_shared<LogbookRecord>(make_record({{"call", "K1OLD"}, {"qso_date", "20230101"},
                                                          {"time_on", "0101"}, {"band", "40m"}, {"mode", "CW"},
                                                          {"app_qrzlog_logid", "11"}, {"name", "Al, Jr."}})),
             std::make_shared<LogbookRecord>(make_record({{"call", "K1NEW"}, {"qso_date", "20240101"},
                                                          {"time_on", "0202"}, {"app_qrzlog_logid", "12"}}))});
    }
    _cfg["qrz_api_key"] = "";
    start_app();
    BoxWatcher boxes;
    const QString path = _home.filePath("cached.csv");
    view().choose_csv_path = [&] { return path; };
    view().export_logbook_csv();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Exported 2 QSOs to:\n" + path);
    const RecordList cached = view().full_records();
    ASSERT_EQ(cached.size(), 2u);
    const QByteArray id_new = cached[0]->get(u"id").toUtf8(), id_old = cached[1]->get(u"id").toUtf8();
    EXPECT_EQ(read_file(path).toStdString(),
              // The cache's own columns (empty here) follow the known ones.
              ("call,qso_date,time_on,band,mode,rst_sent,rst_rcvd,name,gridsquare,app_qrzlog_qsldate,"
               "app_qrzlog_status,dxcc,id,logid,submode\r\n"
               "K1NEW,20240101,0202,,,,,,,,,," + id_new + ",12,\r\n"
               "K1OLD,20230101,0101,40m,CW,,,\"Al, Jr.\",,,,," + id_old + ",11,\r\n")
                  .toStdString());

    // A local insert adds app_qrzlog_logid after gridsquare.
    view().add_local_logbook_entry(ConfirmedQso{"K1LOC", "2024-05-01", "12:00:00", "20m", "FT8", "-05", "+03", ""},
                                   "13");
    view().export_logbook_csv();
    EXPECT_EQ(read_file(path).toStdString(),
              ("call,qso_date,time_on,band,mode,rst_sent,rst_rcvd,name,gridsquare,app_qrzlog_logid,"
               "app_qrzlog_qsldate,app_qrzlog_status,dxcc,id,logid,submode\r\n"
               "K1LOC,20240501,120000,20m,FT8,-05,'+03,,,13,,,,,,\r\n"
               "K1NEW,20240101,0202,,,,,,,,,,," + id_new + ",12,\r\n"
               "K1OLD,20230101,0101,40m,CW,,,\"Al, Jr.\",,,,,," + id_old + ",11,\r\n")
                  .toStdString());

    // Cancelled: nothing written, no box.
    boxes.boxes.clear();
    QFile::remove(path);
    view().choose_csv_path = [] { return QString(); };
    view().export_logbook_csv();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(QFile::exists(path));

    // Not writable.
    view().choose_csv_path = [&] { return _home.filePath("no/such/folder/x.csv"); };
    view().export_logbook_csv();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Export failed");
    EXPECT_TRUE(boxes.boxes[0].text.startsWith("Could not write the CSV file:\n"));
    EXPECT_GT(boxes.boxes[0].text.size(), QString("Could not write the CSV file:\n").size());
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);

    // Nothing loaded.
    boxes.boxes.clear();
    view().set_logbook_records({}, false);
    view().export_logbook_csv();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Nothing to export");
    EXPECT_EQ(boxes.boxes[0].text, "The QRZ logbook hasn't been loaded yet.");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
}


// ---------------------------------------------------------------- refresh

// A logbook synced once, whose records QRZ last changed long ago: a refresh
// asks for the records changed since the day before the last sync.
class LogbookRefreshTest : public LogbookTest {
protected:
    static QDate long_ago() { return QDate(2024, 1, 1); }
    static QString yesterday() {
        return QDateTime::currentDateTimeUtc().date().addDays(-1).toString(Qt::ISODate);
    }

    // n generated records on the stand-in, the application started without
    // autostart, and a first sync (the whole logbook: no cache yet).
    std::int64_t start_synced(int n) {
        const std::int64_t first = qrz().add_generated_records(n, 11);
        qrz().set_all_modified(long_ago());
        _autostart = false;
        start_app();
        sync_and_wait();
        EXPECT_EQ(qrz().request_count("FETCH", "MODSINCE"), 0) << "the first sync fetches the whole logbook";
        EXPECT_EQ(view().full_records().size(), std::size_t(n));
        qrz().clear_requests();
        return first;
    }
    // The sync of the auto-refresh and the start-up (whole: the button).
    void sync_and_wait(bool whole = false) {
        if (whole)
            QTest::mouseClick(_window->btn_reload_logbook, Qt::LeftButton);
        else
            sync().fetch_logbook(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sync().fetch_in_progress(); }, WAIT_MS));
        _app->receiver().drain_messages();
    }
    int whole_fetch_requests() {
        return qrz().request_count("FETCH") - qrz().request_count("FETCH", "MODSINCE");
    }
    RecordPtr shown_with_logid(std::int64_t id) {
        for (const RecordPtr& r : view().full_records())
            if (r->logbook_id() == QString::number(id)) return r;
        return nullptr;
    }
    // A field of the cached row with that logbook id; "<none>" without one.
    QString cached_field(std::int64_t id, const char16_t* field) {
        for (const RecordPtr& r : _app->store().get_qrz_logbook())
            if (r->get(u"logid") == QString::number(id)) return r->get(field);
        return QStringLiteral("<none>");
    }
    QString meta(const char* key) { return _app->store().get_meta(QString::fromLatin1(key)).value_or(QString()); }
};

// Two refreshes, the second after a restart (the start-up sync merges into
// the cache): one MODSINCE request each, for the day before the last sync;
// a confirmation and a new QSO from QRZ appear in the table, the cache and
// the upload verification; the rest of the logbook stays as it was.
TEST_F(LogbookRefreshTest, RefreshAsksOnceForTheChangesAndMergesThem) {
    std::int64_t uploaded = 0;
    {
        Storage store = open_store();
        QsoLogged q;
        q.datetime_off = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
        q.datetime_on = q.datetime_off;
        q.dx_call = QStringLiteral("N0NEW");
        q.mode = "FT8";
        q.band = "20m";
        q.tx_frequency_hz = 14074000;
        uploaded = store.add_qso(q, QStringLiteral("<call:5>N0NEW<eor>"));
        store.update_status(uploaded, UploadState::ok, QStringLiteral("99001"));
    }
    const std::int64_t first = start_synced(1200);
    const QString fingerprint = meta(META_KEY_FINGERPRINT);
    EXPECT_EQ(fingerprint, key_fingerprint(qrz().api_key()));
    EXPECT_EQ(fingerprint.size(), 16);
    for (const char* key : {META_LAST_SYNC, META_LAST_FULL_SYNC, META_KEY_FINGERPRINT}) {
        EXPECT_FALSE(meta(key).isEmpty()) << key;
        EXPECT_FALSE(meta(key).contains(qrz().api_key())) << key;
    }
    SortableTableModel* qsos = _window->qso_view->table_model();
    auto upload_status = [&] {
        for (RowId id : qsos->row_ids())
            if (qsos->cell(id, u"call") == u"N0NEW") return qsos->cell(id, u"status");
        return QString();
    };
    EXPECT_EQ(upload_status(), "OK (LOGID 99001, not found on QRZ)");

    QSignalSpy finished(&sync(), &LogbookSync::fetch_finished);
    const std::int64_t confirmed = first + 17;
    StandinFields fields = qrz().records()[17];
    for (auto& [name, value] : fields)
        if (name == u"app_qrzlog_status") value = QStringLiteral("C");
    ASSERT_TRUE(qrz().replace_record(confirmed, fields));
    qrz().add_record({{"call", "N0NEW"}, {"qso_date", "20260501"}, {"time_on", "120000"}, {"band", "20m"},
                      {"mode", "FT8"}, {"app_qrzlog_logid", "99001"}});
    const RecordPtr untouched = shown_with_logid(first + 3);
    ASSERT_TRUE(untouched);

    sync_and_wait();
    EXPECT_EQ(qrz().request_count("FETCH"), 1);
    ASSERT_EQ(qrz().request_count("FETCH", "MODSINCE"), 1);
    EXPECT_TRUE(qrz().requests().back().value("OPTION").startsWith("MODSINCE:" + yesterday() + ","))
        << qrz().requests().back().value("OPTION").toStdString();
    ASSERT_TRUE(wait_info("1201 QSOs loaded"));
    EXPECT_EQ(view().full_records().size(), 1201u);
    ASSERT_TRUE(shown_with_logid(confirmed));
    EXPECT_EQ(shown_with_logid(confirmed)->get(u"app_qrzlog_status"), "C");
    EXPECT_TRUE(LogbookSync::holds_whole_qso(*shown_with_logid(confirmed)));
    ASSERT_TRUE(shown_with_logid(99001));
    EXPECT_EQ(shown_with_logid(99001)->get(u"call"), "N0NEW");
    EXPECT_EQ(shown_with_logid(first + 3).get(), untouched.get()) << "an unchanged record is kept, not copied";
    EXPECT_EQ(_app->store().count_qrz_logbook(), 1201);
    EXPECT_EQ(cached_field(confirmed, u"app_qrzlog_status"), "C");
    EXPECT_EQ(cached_field(99001, u"call"), "N0NEW");
    EXPECT_EQ(upload_status(), "OK (LOGID 99001, verified)");
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished[0][0].toBool()) << "the worked-before marks are rebuilt after a refresh";

    // Restarted: the start-up sync refreshes the cache the same way.
    ASSERT_TRUE(QTest::qWaitFor([] { return running_workers() == 0; }, WAIT_MS));
    stop();
    qrz().set_all_modified(long_ago());
    qrz().add_record({{"call", "N0LATE"}, {"qso_date", "20260502"}, {"app_qrzlog_logid", "99002"}});
    qrz().clear_requests();
    _autostart = true;
    start_app();
    ASSERT_TRUE(wait_info("1202 QSOs loaded"));
    EXPECT_EQ(qrz().request_count("FETCH"), 1);
    EXPECT_EQ(qrz().request_count("FETCH", "MODSINCE"), 1);
    EXPECT_EQ(_app->store().count_qrz_logbook(), 1202);
    EXPECT_EQ(cached_field(confirmed, u"app_qrzlog_status"), "C");
    ASSERT_TRUE(shown_with_logid(99002));
    EXPECT_TRUE(LogbookSync::holds_whole_qso(*shown_with_logid(99002)));
    // Rows merged from the cache hold a few fields: never resubmitted whole.
    ASSERT_TRUE(shown_with_logid(first + 3));
    EXPECT_FALSE(LogbookSync::holds_whole_qso(*shown_with_logid(first + 3)));
}

// A refresh cannot see deletions: a QSO deleted on QRZ stays until the next
// whole fetch, which comes once the last one is over seven days old, or at
// once from "Reload whole logbook".
TEST_F(LogbookRefreshTest, DeletedRecordStaysUntilTheNextWholeFetch) {
    struct Case {
        const char* name;
        bool button;  // else: the last whole fetch set eight days back
    };
    const std::int64_t first = start_synced(700);
    std::size_t held = 700;
    std::int64_t gone = first;
    for (const Case c : {Case{"seven days old", false}, Case{"button", true}}) {
        SCOPED_TRACE(c.name);
        ++gone;
        ASSERT_TRUE(qrz().remove_record(gone));
        sync_and_wait();
        EXPECT_EQ(qrz().request_count("FETCH", "MODSINCE"), 1);
        EXPECT_EQ(whole_fetch_requests(), 0);
        EXPECT_TRUE(shown_with_logid(gone));
        EXPECT_EQ(_app->store().count_qrz_logbook(), qint64(held));

        qrz().clear_requests();
        const QString full_before = meta(META_LAST_FULL_SYNC);
        if (c.button) {
            sync_and_wait(true);
        } else {
            const QString eight_days = QDateTime::currentDateTimeUtc().addDays(-8).toString(Qt::ISODate);
            _app->store().set_meta(QString::fromLatin1(META_LAST_FULL_SYNC), eight_days);
            sync_and_wait();
        }
        --held;
        EXPECT_EQ(qrz().request_count("FETCH", "MODSINCE"), 0);
        EXPECT_EQ(whole_fetch_requests(), 2) << "two pages";
        EXPECT_FALSE(shown_with_logid(gone));
        EXPECT_EQ(view().full_records().size(), held);
        EXPECT_EQ(_app->store().count_qrz_logbook(), qint64(held));
        EXPECT_NE(meta(META_LAST_FULL_SYNC), full_before);

        // ... and the next sync is a refresh again.
        qrz().clear_requests();
        sync_and_wait();
        EXPECT_EQ(qrz().request_count("FETCH"), 1);
        EXPECT_EQ(qrz().request_count("FETCH", "MODSINCE"), 1);
        qrz().clear_requests();
    }
}

// Another key is another logbook: its first sync fetches the whole logbook
// (the cache's key is told by its fingerprint); with the first key back,
// the syncs are refreshes again.
TEST_F(LogbookRefreshTest, AnotherKeyFetchesTheWholeLogbook) {
    start_synced(40);
    _app->live().api_key.set_value(QStringLiteral("WXYZ-0000-WXYZ-0000"));
    sync_and_wait();
    EXPECT_EQ(qrz().request_count("FETCH", "MODSINCE"), 0);
    EXPECT_EQ(whole_fetch_requests(), 1);
    EXPECT_TRUE(info().startsWith("Sync failed")) << "the stand-in knows one key only";
    EXPECT_EQ(meta(META_KEY_FINGERPRINT), key_fingerprint(qrz().api_key()));

    qrz().clear_requests();
    _app->live().api_key.set_value(qrz().api_key());
    sync_and_wait();
    EXPECT_EQ(qrz().request_count("FETCH", "MODSINCE"), 1);
    EXPECT_EQ(whole_fetch_requests(), 0);

    // A cache written for another key (the fingerprint says so).
    qrz().clear_requests();
    _app->store().set_meta(QString::fromLatin1(META_KEY_FINGERPRINT), key_fingerprint("WXYZ-0000-WXYZ-0000"));
    sync_and_wait();
    EXPECT_EQ(qrz().request_count("FETCH", "MODSINCE"), 0);
    EXPECT_EQ(whole_fetch_requests(), 1);
    EXPECT_EQ(meta(META_KEY_FINGERPRINT), key_fingerprint(qrz().api_key()));
    EXPECT_EQ(view().full_records().size(), 40u);
}

// How QRZ may answer a MODSINCE request: with nothing changed (its empty
// answers, which are no refusal), or refusing the option. A refusal fetches
// the whole logbook at once, says so once, and is kept for the key: the
// later syncs fetch the whole logbook without asking again.
struct ModsinceAnswer {
    const char* name;
    std::function<void(QrzStandin&)> set_up;
    bool refused;
};

void PrintTo(const ModsinceAnswer& c, std::ostream* os) { *os << c.name; }

class LogbookModsinceAnswerTest : public LogbookRefreshTest,
                                  public ::testing::WithParamInterface<ModsinceAnswer> {};

TEST_P(LogbookModsinceAnswerTest, EmptyAnswersChangeNothingRefusalsFetchTheWholeLogbookOnce) {
    const ModsinceAnswer& c = GetParam();
    const std::int64_t first = start_synced(600);
    ASSERT_TRUE(qrz().remove_record(first));  // seen by a whole fetch only
    c.set_up(qrz());
    const QString before = _window->lbl_qrz_status->text();
    sync_and_wait();
    ASSERT_FALSE(info().startsWith("Sync failed")) << info().toStdString();
    EXPECT_EQ(qrz().request_count("FETCH", "MODSINCE"), 1);
    const QString said = QStringLiteral("QRZ did not take an incremental refresh; fetched the whole logbook");
    if (!c.refused) {
        EXPECT_EQ(whole_fetch_requests(), 0);
        EXPECT_EQ(view().full_records().size(), 600u);
        EXPECT_EQ(_window->lbl_qrz_status->text(), before);
        EXPECT_TRUE(meta(META_MODSINCE_REFUSED).isEmpty());
        return;
    }
    EXPECT_EQ(whole_fetch_requests(), 2);
    EXPECT_EQ(view().full_records().size(), 599u);
    EXPECT_EQ(_app->store().count_qrz_logbook(), 599);
    EXPECT_EQ(_window->lbl_qrz_status->text(), said);
    EXPECT_EQ(meta(META_MODSINCE_REFUSED), key_fingerprint(qrz().api_key()));

    // Said once: the next syncs go straight to the whole logbook.
    _window->lbl_qrz_status->setText(QStringLiteral("OK (connection successful)"));
    for (int round = 0; round < 2; ++round) {
        qrz().clear_requests();
        sync_and_wait();
        EXPECT_EQ(qrz().request_count("FETCH", "MODSINCE"), 0);
        EXPECT_EQ(whole_fetch_requests(), 2);
        EXPECT_EQ(_window->lbl_qrz_status->text(), "OK (connection successful)");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LogbookModsinceAnswerTest,
    ::testing::Values(
        ModsinceAnswer{"nothing_changed", [](QrzStandin&) {}, false},
        ModsinceAnswer{"nothing_changed_with_reason",
                       [](QrzStandin& q) { q.set_empty_page_reason(QStringLiteral("no log entries found")); }, false},
        ModsinceAnswer{"no_records_without_count",
                       [](QrzStandin& q) { q.refuse_modsince(QStringLiteral("No records found")); }, false},
        ModsinceAnswer{"refused_with_reason",
                       [](QrzStandin& q) { q.refuse_modsince(QStringLiteral("invalid option MODSINCE")); }, true},
        ModsinceAnswer{"refused_without_reason", [](QrzStandin& q) { q.refuse_modsince(std::nullopt); }, true},
        ModsinceAnswer{"refused_other_result",
                       [](QrzStandin& q) { q.refuse_modsince(QStringLiteral("unknown OPTION term"), "ERROR"); },
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// A refresh whose pages do not all arrive changes nothing: not the cache,
// not its sync dates, not the table; the next refresh asks from the same
// day again.
struct FailingPage {
    const char* name;
    std::function<void(QrzStandin&)> set_up;
    const char* says;
};

void PrintTo(const FailingPage& c, std::ostream* os) { *os << c.name; }

class LogbookFailingRefreshTest : public LogbookRefreshTest, public ::testing::WithParamInterface<FailingPage> {};

TEST_P(LogbookFailingRefreshTest, FailingPageLeavesTheCacheAsItWas) {
    const FailingPage& c = GetParam();
    const std::int64_t first = start_synced(1000);
    // 600 changed records: two pages of changes; and one new.
    for (std::int64_t id = first; id < first + 600; ++id) qrz().set_modified(id, QDateTime::currentDateTimeUtc().date());
    qrz().add_record({{"call", "N0NEW"}, {"qso_date", "20260501"}, {"app_qrzlog_logid", "99001"}});
    const QString last_sync = meta(META_LAST_SYNC);
    c.set_up(qrz());
    sync_and_wait();
    EXPECT_GE(qrz().request_count("FETCH", "MODSINCE"), 1);
    EXPECT_EQ(whole_fetch_requests(), 0) << "a failing page is no refusal of MODSINCE";
    EXPECT_TRUE(info().startsWith(QStringLiteral("Sync failed: %1").arg(QString::fromUtf8(c.says))))
        << info().toStdString();
    EXPECT_EQ(_app->store().count_qrz_logbook(), 1000);
    EXPECT_EQ(cached_field(99001, u"call"), "<none>");
    EXPECT_EQ(meta(META_LAST_SYNC), last_sync);
    EXPECT_EQ(view().full_records().size(), 1000u);

    qrz().reset_behaviour();
    qrz().clear_requests();
    sync_and_wait();
    ASSERT_EQ(qrz().request_count("FETCH", "MODSINCE"), 2);
    EXPECT_EQ(_app->store().count_qrz_logbook(), 1001);
    EXPECT_EQ(view().full_records().size(), 1001u);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, LogbookFailingRefreshTest,
    ::testing::Values(
        FailingPage{"first_page_http_500", [](QrzStandin& q) { q.set_fault(test::QrzStandinFault::Http500); },
                    "QRZ HTTP error: 500"},
        FailingPage{"second_page_http_500",
                    [](QrzStandin& q) { q.set_fault(test::QrzStandinFault::Http500, 1); }, "QRZ HTTP error: 500"},
        FailingPage{"second_page_refused",
                    [](QrzStandin& q) { q.refuse_fetch(QStringLiteral("logbook busy"), 2); }, "logbook busy"},
        FailingPage{"second_page_dropped",
                    [](QrzStandin& q) { q.set_fault(test::QrzStandinFault::DropConnection, 1); },
                    "Could not connect to QRZ"}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer that says OK but brings no records, without QRZ's word that the
// logbook is empty (COUNT=0), is a broken answer: neither the whole fetch
// nor the refresh empties the cache, moves the sync dates or clears the
// table. COUNT=0 does empty them (the operator deleted the logbook).
struct OkWithoutRecords {
    const char* name;
    QByteArray body;
    bool broken;
};

void PrintTo(const OkWithoutRecords& c, std::ostream* os) { *os << c.name; }

class LogbookOkWithoutRecordsTest : public LogbookRefreshTest,
                                    public ::testing::WithParamInterface<OkWithoutRecords> {};

TEST_P(LogbookOkWithoutRecordsTest, OnlyCountZeroEmptiesTheCache) {
    const OkWithoutRecords& c = GetParam();
    start_synced(600);
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole fetch" : "refresh");
        const QString last_sync = meta(META_LAST_SYNC);
        const QString last_full_sync = meta(META_LAST_FULL_SYNC);
        qrz().set_body_override(c.body);
        sync_and_wait(whole);
        qrz().set_body_override(std::nullopt);
        if (!c.broken) {
            if (!whole) continue;  // a refresh that finds no changes changes nothing
            EXPECT_EQ(_app->store().count_qrz_logbook(), 0);
            EXPECT_TRUE(view().full_records().empty());
            EXPECT_NE(meta(META_LAST_FULL_SYNC), last_full_sync);
            continue;
        }
        EXPECT_TRUE(info().startsWith("Sync failed: QRZ sent a broken answer to the logbook fetch: RESULT=OK"))
            << info().toStdString();
        EXPECT_EQ(_app->store().count_qrz_logbook(), 600);
        EXPECT_EQ(view().full_records().size(), 600u);
        EXPECT_EQ(meta(META_LAST_SYNC), last_sync);
        EXPECT_EQ(meta(META_LAST_FULL_SYNC), last_full_sync);
        EXPECT_FALSE(sync().fetch_in_progress());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LogbookOkWithoutRecordsTest,
    ::testing::Values(OkWithoutRecords{"bare_ok", "RESULT=OK", true},
                      OkWithoutRecords{"ok_with_count", "RESULT=OK&COUNT=600", true},
                      OkWithoutRecords{"ok_with_empty_adif", "RESULT=OK&ADIF=", true},
                      OkWithoutRecords{"ok_with_count_zero", "RESULT=OK&COUNT=0", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel

#include "test_logbook.moc"
