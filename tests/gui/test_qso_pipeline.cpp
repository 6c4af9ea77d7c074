// The logged-QSO pipeline with the real window and application offscreen:
// QSOs go through the real queue drain, the real SQLite store in a temporary
// HOME, and are uploaded to the local HTTPS stand-in for QRZ (its own test
// CA; certificates verified).
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <memory>
#include <sqlite3.h>

#include "app/settings/live_values.h"
#include "app/shell/main_window.h"
#include "app/uploads/notification_toast.h"
#include "app/logbook/logbook_view.h"
#include "app/uploads/qso_pipeline.h"
#include "app/shell/vantrel_app.h"
#include "support/app_harness.h"
#include "core/adif/adif.h"
#include "core/adif/bands_countries.h"
#include "core/settings/config.h"
#include "core/store/storage.h"
#include "core/support/worker.h"
#include "core/adif/logged_adif.h"
#include "core/wsjtx/codec.h"
#include "support/qrz_standin.h"
#include "support/sample_qso.h"

// Readable failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using namespace vantrel;
using vantrel::test::QrzStandin;
using vantrel::test::QrzStandinRequest;
using vantrel::test::qso_message;

namespace {

constexpr int WAIT_MS = 20000;

// The message with its band filled in, as the pipeline stores it.
WsjtxMessage with_band(WsjtxMessage m) {
    m.qso_logged()->band = band_from_freq_hz(std::int64_t(m.qso_logged()->tx_frequency_hz));
    return m;
}

// The ADIF record the pipeline must send for a message.
QString expected_adif(const WsjtxMessage& m) { return build_adif_record(with_band(m)); }

quint16 free_udp_port() {
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// A TCP port on loopback that nobody listens on.
quint16 closed_tcp_port() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

// Closes the next modal message box that opens and keeps its texts.
struct ModalCatcher {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int seen = 0;
    QTimer timer;
    ModalCatcher() {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                ++seen;
                box->done(QMessageBox::Ok);
            }
        });
        timer.start();
    }
};

class QsoPipelineTest : public test::AppHarness {
protected:
    void SetUp() override {
        AppHarness::SetUp();
        qrz();  // uploads go to the stand-in, with its key saved
        _cfg["wsjtx_port"] = free_udp_port();
        // Each upload once, as the operator's manual retry works; the tests
        // of the automatic retries switch it on.
        _cfg["qrz_retry_uploads"] = false;
    }

    void TearDown() override {
        if (_pre) _pre.reset();
        AppHarness::TearDown();
    }

    // The store as the program will find it at start-up.
    Storage& prestore() {
        if (!_pre) {
            EXPECT_TRUE(QDir().mkpath(CONFIG_DIR()));
            _pre = std::make_unique<Storage>(DB_FILE());
        }
        return *_pre;
    }

    void start() {
        if (_pre) {
            _pre->close();
            _pre.reset();
        }
        AppHarness::start();
    }

    SortableTable* table() const { return _window->qso_view; }
    SortableTableModel* model() const { return _window->qso_view->table_model(); }
    QsoPipeline& pipeline() const { return _app->pipeline(); }

    // Puts a QSOLogged on the queue and waits for its row.
    RowId log_qso(const WsjtxMessage& m) {
        const int before = model()->row_count();
        _app->receiver().message_queue().put(m);
        if (!QTest::qWaitFor([&] { return model()->row_count() > before; }, WAIT_MS)) return NO_ROW;
        return newest_row();
    }
    RowId newest_row() const {
        RowId newest = NO_ROW;
        for (RowId id : model()->row_ids()) newest = std::max(newest, id);
        return newest;
    }
    qint64 store_id(RowId iid) const { return pipeline().store_id_of(iid); }
    QString cell(RowId iid, const QString& col) const { return model()->cell(iid, col); }
    RowTag tag(RowId iid) const { return model()->row(iid)->tag; }

    // Waits until the row's upload (or retry) has reported back.
    bool wait_result(RowId iid) {
        return QTest::qWaitFor([&] { return !pipeline().uploading(store_id(iid)); }, WAIT_MS);
    }

    std::vector<QrzStandinRequest> inserts() {
        std::vector<QrzStandinRequest> out;
        for (auto& r : qrz().requests())
            if (r.action == u"INSERT") out.push_back(r);
        return out;
    }

    // A real right click on the row (NO_ROW: below the last row); answers
    // the menu that opened, if any.
    QMenu* right_click(RowId iid) {
        QPoint pos;
        if (iid == NO_ROW) {
            pos = QPoint(20, table()->viewport()->height() - 3);
        } else {
            table()->scroll_to_row(iid);
            pos = table()->visualRect(model()->index(model()->row_of(iid), 2)).center();
        }
        QContextMenuEvent ev(QContextMenuEvent::Mouse, pos, table()->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(table()->viewport(), &ev);
        QMenu* menu = pipeline().context_menu();
        return menu && menu->isVisible() ? menu : nullptr;
    }
    void retry_via_menu(RowId iid) {
        QMenu* menu = right_click(iid);
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        menu->actions()[0]->trigger();
        menu->close();
    }

    std::unique_ptr<Storage> _pre;
};

// ---------------------------------------------------------------- outcomes

struct OutcomeCase {
    const char* name;
    const char* saved_key;  // nullptr: the stand-in's key
    const char* live_key;   // nullptr: as saved
    std::function<void(QrzStandin&)> setup;
    bool unreachable;
    QString status;         // "" = "OK (LOGID {the stand-in's new id})"
    QString detail_prefix;
    QString stored_status;
    bool stored_logid;
    int inserts;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class UploadOutcome : public QsoPipelineTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(UploadOutcome, RowStoreAndRequest) {
    const OutcomeCase& c = GetParam();
    if (c.saved_key) _cfg["qrz_api_key"] = c.saved_key;
    const QString saved = QString::fromStdString(_cfg["qrz_api_key"].get<std::string>());
    if (c.setup) c.setup(qrz());
    if (c.unreachable)
        _qrz_url_override = QStringLiteral("https://127.0.0.1:%1/api").arg(closed_tcp_port());
    start();
    if (c.live_key) _app->live().api_key.set_value(QString::fromUtf8(c.live_key));

    const WsjtxMessage m = qso_message();
    const RowId iid = log_qso(m);
    ASSERT_NE(iid, NO_ROW);
    ASSERT_TRUE(wait_result(iid));
    const qint64 id = store_id(iid);
    const std::optional<QsoRow> stored = _app->store().get_qso(id);
    ASSERT_TRUE(stored);

    QString status = c.status;
    if (status.isEmpty()) status = "OK (LOGID " + stored->qrz_logid.value_or("?") + ")";
    EXPECT_EQ(cell(iid, "status"), status);
    if (c.detail_prefix.isEmpty()) {
        EXPECT_EQ(cell(iid, "detail"), "");
    } else {
        EXPECT_TRUE(cell(iid, "detail").startsWith(c.detail_prefix)) << cell(iid, "detail").toStdString();
    }
    EXPECT_EQ(tag(iid), c.stored_status == "OK" ? RowTag::Ok : RowTag::Fail);
    EXPECT_EQ(stored->qrz_status, upload_state_from_text(c.stored_status));
    EXPECT_EQ(stored->qrz_logid.has_value(), c.stored_logid);
    if (c.stored_status == "FAIL") {
        EXPECT_EQ(stored->qrz_reason.value_or("<null>"), cell(iid, "detail"));
    } else {
        EXPECT_FALSE(stored->qrz_reason.has_value());
    }
    if (!saved.isEmpty()) {
        EXPECT_FALSE(cell(iid, "detail").contains(saved, Qt::CaseInsensitive));  // never shown
    }

    // With a LOGID the QSO shows in the QRZ Logbook tab at once.
    const SortableTableModel* logbook = _window->qrz_logbook_view->table_model();
    int in_logbook = 0;
    for (RowId r : logbook->row_ids()) in_logbook += logbook->cell(r, u"call") == "DL1ABC";
    EXPECT_EQ(in_logbook, stored->qrz_logid && !stored->qrz_logid->isEmpty() ? 1 : 0);

    const auto sent = inserts();
    ASSERT_EQ(int(sent.size()), c.inserts);
    if (!sent.empty()) {
        EXPECT_EQ(sent[0].value("KEY"), saved);  // the saved key, not the live one
        EXPECT_EQ(sent[0].value("ADIF"), expected_adif(m));
        EXPECT_EQ(stored->adif, expected_adif(m));
        EXPECT_EQ(sent[0].value("OPTION"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, UploadOutcome,
    ::testing::Values(
        OutcomeCase{"OkWithLogid", nullptr, "typed-but-not-saved", nullptr, false, QString(), "", "OK", true, 1},
        OutcomeCase{"OkWithoutLogid", nullptr, nullptr,
                    [](QrzStandin& q) { q.set_body_override(QByteArray("RESULT=OK&COUNT=1")); }, false, "OK", "",
                    "OK", false, 1},
        OutcomeCase{"ReplaceAnswerCountsAsOk", nullptr, nullptr,
                    [](QrzStandin& q) { q.set_body_override(QByteArray("RESULT=REPLACE&LOGID=77")); }, false,
                    "OK (LOGID 77)", "", "OK", true, 1},
        OutcomeCase{"Refused", nullptr, nullptr,
                    [](QrzStandin& q) {
                        q.set_body_override(QByteArray("RESULT=FAIL&REASON=Wrong station_callsign K1ABC"));
                    },
                    false, "FAILED", "Wrong station_callsign K1ABC", "FAIL", false, 1},
        OutcomeCase{"RefusedWithoutReason", nullptr, nullptr,
                    [](QrzStandin& q) { q.set_body_override(QByteArray("RESULT=FAIL")); }, false, "FAILED",
                    "Unknown error (INSERT)", "FAIL", false, 1},
        OutcomeCase{"WrongSavedKeyIsMasked", "WRONG-KEY-1234", nullptr, nullptr, false, "FAILED",
                    "invalid api key", "FAIL", false, 1},
        OutcomeCase{"NoSavedKeyNoRequest", "", "typed-but-not-saved", nullptr, false, "FAILED",
                    "No QRZ API key configured", "FAIL", false, 0},
        OutcomeCase{"HttpError", nullptr, nullptr,
                    [](QrzStandin& q) { q.set_fault(test::QrzStandinFault::Http500); }, false, "FAILED",
                    "QRZ HTTP error: 500", "FAIL", false, 1},
        OutcomeCase{"Unreachable", nullptr, nullptr, nullptr, true, "FAILED", "Could not connect to QRZ: ",
                    "FAIL", false, 0}),
    [](const ::testing::TestParamInfo<OutcomeCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- refusals explained

// QRZ refuses a QSO for a reason the operator can act on: the row's detail
// is QRZ's text, then the plain explanation (with the book's callsign or
// date range once a STATUS answer gave them), also after a restart; the
// store keeps QRZ's text only. QRZ decides: the QSO is always sent.
struct ExplainedCase {
    const char* name;
    bool check_station;               // the book refuses other station callsigns
    std::optional<QDate> start, end;  // the book's date range
    QByteArray refusal_body;          // else the stand-in's own refusal
    bool book_known;                  // a connection test ran before the upload
    QString reason;                   // QRZ's text
    QString explanation;              // after " — "; "" = none
};

void PrintTo(const ExplainedCase& c, std::ostream* os) { *os << c.name; }

class ExplainedRefusal : public QsoPipelineTest, public ::testing::WithParamInterface<ExplainedCase> {};

TEST_P(ExplainedRefusal, QrzTextThenWhatToDo) {
    const ExplainedCase& c = GetParam();
    test::QrzStandinBook book;
    book.callsign = "K1ABC/P";  // the QSO's station is K1ABC
    book.check_station_callsign = c.check_station;
    book.start_date = c.start;
    book.end_date = c.end;
    qrz().set_book(book);
    _autostart = false;
    start();
    if (c.book_known) {
        _window->btn_test_qrz->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return _window->lbl_qrz_status->text() == "OK (connection successful)"; },
                                    WAIT_MS));
    }
    if (!c.refusal_body.isEmpty()) qrz().set_body_override(c.refusal_body);
    const RowId iid = log_qso(qso_message());  // 2024-05-01, station K1ABC
    ASSERT_NE(iid, NO_ROW);
    ASSERT_TRUE(wait_result(iid));
    ASSERT_EQ(inserts().size(), 1u);
    const QString expected = c.explanation.isEmpty() ? c.reason : c.reason + " \u2014 " + c.explanation;
    EXPECT_EQ(cell(iid, "status"), "FAILED");
    EXPECT_EQ(cell(iid, "detail"), expected);
    const qint64 id = store_id(iid);
    EXPECT_EQ(_app->store().get_qso(id)->qrz_reason, OptText(c.reason));

    stop();
    start();
    const RowId again = pipeline().row_of(id);
    ASSERT_NE(again, NO_ROW);
    EXPECT_EQ(cell(again, "detail"), expected);
}

const QString OWN_LOGBOOK = QStringLiteral(
    ". On QRZ each callsign, /P and other suffixes included, has its own logbook and its own API key: "
    "log this QSO with the key of that callsign's logbook");
const QString RANGE_SET = QStringLiteral(". The date range is set in the logbook's settings on QRZ");

INSTANTIATE_TEST_SUITE_P(
    Pipeline, ExplainedRefusal,
    ::testing::Values(
        ExplainedCase{"StationWithTheBookKnown", true, std::nullopt, std::nullopt, {}, true,
                      "wrong station_callsign for this logbook",
                      "the QSO's station callsign is not K1ABC/P, the callsign this logbook is for" + OWN_LOGBOOK},
        ExplainedCase{"StationBeforeAnyStatus", true, std::nullopt, std::nullopt, {}, false,
                      "wrong station_callsign for this logbook",
                      "the QSO's station callsign is not the one this logbook is for" + OWN_LOGBOOK},
        ExplainedCase{"DateRangeWithTheBookKnown", false, QDate(2024, 6, 1), QDate(2025, 5, 31), {}, true,
                      "outside date range",
                      "the QSO's date is outside this logbook's date range (2024-06-01 to 2025-05-31)" + RANGE_SET},
        ExplainedCase{"DateRangeBeforeAnyStatus", false, std::nullopt, QDate(2024, 4, 30), {}, false,
                      "outside date range",
                      "the QSO's date is outside the range of dates this logbook takes" + RANGE_SET},
        ExplainedCase{"OtherRefusalAsQrzWroteIt", false, std::nullopt, std::nullopt,
                      "RESULT=FAIL&REASON=wrong band", true, "wrong band", ""}),
    [](const ::testing::TestParamInfo<ExplainedCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------- QSOLogged and LoggedADIF

namespace {

QByteArray wsjtx_fixture(const char* name) {
    QFile f(QStringLiteral(VANTREL_SOURCE_DIR "/tests/fixtures/wsjtx-real/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "missing fixture " << name;
    return f.readAll();
}

// The real pair of one QSO: "5" its QSOLogged, "12" its LoggedADIF; a
// trailing ' sends it from another WSJT-X instance (another id).
WsjtxMessage real_report(const QString& token) {
    const bool adif = token.startsWith(u"12");
    WsjtxMessage m = parse_datagram(wsjtx_fixture(adif ? "real-s1-035-loggedadif-schema3.bin"
                                                       : "real-s1-034-qsologged-schema3.bin"));
    if (token.endsWith(u'\'')) m.id = QStringLiteral("WSJT-X - rig 2");
    m.from_address = 0x7F000001;
    m.from_port = 2237;
    return m;
}

struct ReportsCase {
    const char* what;
    const char* arrivals;  // "5@0 12@1": report and second of arrival
    int rows;              // stored, shown and uploaded
    bool from_adif;        // the one row is the LoggedADIF's
};

}  // namespace

class LoggedReports : public QsoPipelineTest, public ::testing::WithParamInterface<ReportsCase> {};

// Through the real queue drain, store and upload: each QSO makes one row
// whichever report arrives first or alone.
TEST_P(LoggedReports, OneRowPerQso) {
    const ReportsCase& c = GetParam();
    start();
    std::vector<ConfirmedQso> confirmed;
    QObject::connect(&pipeline(), &QsoPipeline::upload_confirmed,
                     [&](const ConfirmedQso& q, const QString&) { confirmed.push_back(q); });
    double now = 1000;
    pipeline().steady_seconds = [&] { return now; };
    for (const QString& a : QString::fromLatin1(c.arrivals).split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = a.split(u'@');
        now = 1000 + parts[1].toDouble();
        pipeline().store_due_adif_qsos();  // as the timer does between reports seconds apart
        _app->receiver().message_queue().put(real_report(parts[0]));
        ASSERT_TRUE(QTest::qWaitFor([&] { return _app->receiver().message_queue().size() == 0; }, WAIT_MS));
        QTest::qWait(50);  // the drain has handled it
    }
    now += LoggedQsoPairs::HOLD_S;
    // The pipeline's own timer stores what waited in vain.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pipeline().held_adif_count() == 0; }, WAIT_MS));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model()->row_count() >= c.rows; }, WAIT_MS));
    QTest::qWait(100);
    EXPECT_EQ(model()->row_count(), c.rows);
    const std::vector<QsoRow> stored = _app->store().list_qsos();
    ASSERT_EQ(int(stored.size()), c.rows);
    for (const QsoRow& r : stored) {
        EXPECT_EQ(r.dx_call, "W1AW");
        EXPECT_EQ(r.band, "20m");
        EXPECT_EQ(r.mode, "FT8");
    }
    for (RowId iid : model()->row_ids()) ASSERT_TRUE(wait_result(iid));
    // Two instances that logged the same QSO give two rows; the second is a
    // repeat of the first and is not sent again.
    const auto sent = inserts();
    ASSERT_EQ(int(sent.size()), 1);
    if (c.from_adif) {
        // The record as WSJT-X wrote it, Latin-1 read, lengths in UTF-8 bytes.
        EXPECT_EQ(sent[0].value("ADIF"),
                  QString::fromUtf8("<call:4>W1AW<gridsquare:4>FN31<mode:3>FT8<rst_sent:3>-12<rst_rcvd:3>-08"
                                    "<qso_date:8>20261215<time_on:6>015410<qso_date_off:8>20261215"
                                    "<time_off:6>015410<band:3>20m<freq:9>14.075500<tx_pwr:3>100"
                                    "<comment:27>real wsjtx 2.6.1 under Xvfb<name:7>J\xc3\xbcrgen"
                                    "<operator:5>K1ABC<eor>"));
        EXPECT_EQ(stored[0].adif, sent[0].value("ADIF"));
    } else {
        EXPECT_EQ(sent[0].value("ADIF"), expected_adif(real_report("5")));
    }
    // The QRZ Logbook tab gets each uploaded QSO as a fetch would show it,
    // its grid included (the tab's own entry: LogbookViewTest). The same
    // QSO from a second instance is QRZ's duplicate: no second entry.
    EXPECT_EQ(confirmed.size(), 1u);
    for (const ConfirmedQso& q : confirmed) {
        EXPECT_EQ(q.call, "W1AW");
        EXPECT_EQ(q.grid, "FN31");
        EXPECT_EQ(q.band, "20m");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoggedReports,
    ::testing::Values(ReportsCase{"QSOLogged then LoggedADIF", "5@0 12@0.1", 1, false},
                      ReportsCase{"LoggedADIF then QSOLogged", "12@0 5@0.1", 1, false},
                      ReportsCase{"only QSOLogged", "5@0", 1, false},
                      ReportsCase{"only LoggedADIF", "12@0", 1, true},
                      ReportsCase{"LoggedADIF twice", "12@0 12@0.5", 1, true},
                      ReportsCase{"QSOLogged after the LoggedADIF's row", "12@0 12@6 5@7", 1, true},
                      ReportsCase{"two instances do not pair", "5@0 12'@0.1", 2, false}),
    [](const ::testing::TestParamInfo<ReportsCase>& i) { return "case" + std::to_string(i.index); });

// ---------------------------------------------------------------- the new row

TEST_F(QsoPipelineTest, NewRowCellsFlagStoreAndRadioBar) {
    start();
    _window->lbl_radio_message->setText("CQ DL1ABC JN47");
    // The row as it is added, before its result can arrive.
    std::optional<TableRow> added;
    QObject::connect(model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int) {
        added = model()->row_at(first);
    });
    WsjtxMessage m = qso_message();
    const RowId iid = log_qso(m);
    ASSERT_NE(iid, NO_ROW);
    ASSERT_TRUE(added);
    const TableRow* row = &*added;
    EXPECT_EQ(row->cells, (QStringList{"2024-05-01", "12:34:15", "DL1ABC", COUNTRY_INDENT + "Germany", "20m", "FT8",
                                       "-12", "-08", "sending...", ""}));
    EXPECT_EQ(row->tag, RowTag::Pending);
    EXPECT_EQ(row->flag, std::optional<QString>("DE"));
    EXPECT_EQ(_window->lbl_radio_message->text(), "");
    // Both maps, and the PENDING row stored before the result.
    const qint64 id = store_id(iid);
    EXPECT_EQ(pipeline().row_of(id), iid);
    const std::optional<QsoRow> stored = _app->store().get_qso(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->band, "20m");
    EXPECT_EQ(stored->dx_call, "DL1ABC");
    ASSERT_TRUE(wait_result(iid));
    EXPECT_EQ(tag(iid), RowTag::Ok);
}

TEST_F(QsoPipelineTest, NoCallsignNoBandStillStoredShownAndUploaded) {
    start();
    const RowId iid = log_qso(qso_message(std::nullopt, 0));
    ASSERT_NE(iid, NO_ROW);
    EXPECT_EQ(cell(iid, "call"), "");
    EXPECT_EQ(cell(iid, "country"), "");
    EXPECT_EQ(cell(iid, "band"), "");
    EXPECT_EQ(model()->row(iid)->flag, std::optional<QString>(""));  // the placeholder
    const std::optional<QsoRow> stored = _app->store().get_qso(store_id(iid));
    EXPECT_EQ(stored->dx_call, "");
    EXPECT_EQ(stored->band, "");
    ASSERT_TRUE(wait_result(iid));
    // The stand-in refuses a record without a call, like the service.
    EXPECT_EQ(cell(iid, "status"), "FAILED");
}

TEST_F(QsoPipelineTest, NewRowsSortByQsoSort) {
    start();  // default: date descending
    log_qso(qso_message("AA1AA", 14074000, "FT8", QTime(10, 0)));
    log_qso(qso_message("BB1BB", 14074000, "FT8", QTime(12, 0)));
    log_qso(qso_message("CC1CC", 14074000, "FT8", QTime(11, 0)));
    QStringList calls;
    for (RowId id : model()->row_ids()) calls << model()->cell(id, u"call");
    EXPECT_EQ(calls, (QStringList{"BB1BB", "CC1CC", "AA1AA"}));
}

// A store that refuses the QSO (a full or broken database): the QSO is
// shown and uploaded all the same, kept in memory, and written once the
// store takes it again; its upload outcome follows it into the store.
TEST_F(QsoPipelineTest, StoreFailureKeepsTheQsoAndWritesItLater) {
    prestore();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DB_FILE().toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON qsos "
                           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    start();
    const RowId iid = log_qso(qso_message());
    ASSERT_NE(iid, NO_ROW);
    EXPECT_TRUE(_app->last_error().text().startsWith("StorageError: ")) << _app->last_error().text().toStdString();
    EXPECT_TRUE(_app->last_error().text().contains("database or disk is full"));
    EXPECT_LT(store_id(iid), 0);  // not stored yet
    EXPECT_TRUE(cell(iid, "detail").startsWith("not saved yet, retrying: StorageError: "))
        << cell(iid, "detail").toStdString();
    EXPECT_EQ(pipeline().active_toasts().size(), 1);

    // The upload went ahead: the row is green while the QSO is still only in
    // memory.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tag(iid) == RowTag::Ok; }, WAIT_MS));
    EXPECT_EQ(inserts().size(), 1u);
    EXPECT_GE(pipeline().unsaved_count(), 1);

    // The disk has room again: the next write round stores QSO and outcome.
    ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pipeline().unsaved_count() == 0; },
                                QsoPipeline::WRITE_RETRY_MS * 3));
    const qint64 id = store_id(iid);
    ASSERT_GT(id, 0);
    const std::optional<QsoRow> stored = _app->store().get_qso(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->dx_call, "DL1ABC");
    EXPECT_EQ(stored->qrz_status, UploadState::ok);
    EXPECT_TRUE(stored->qrz_logid.has_value());
    EXPECT_EQ(cell(iid, "detail"), "");
    EXPECT_EQ(inserts().size(), 1u);
}

// Closing the program while an upload hangs: the worker outlives the
// application and must drop its result, not put it on a queue that is gone.
TEST_F(QsoPipelineTest, WorkerOutlivingTheApplicationDropsItsResult) {
    start();
    // Only the upload hangs: the start-up's own QRZ requests are done first.
    QTest::qWait(300);
    ASSERT_TRUE(QTest::qWaitFor([] { return running_workers() == 0; }, WAIT_MS));
    qrz().set_fault(test::QrzStandinFault::Stall);
    const RowId iid = log_qso(qso_message());
    ASSERT_NE(iid, NO_ROW);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inserts().empty(); }, WAIT_MS));
    const int before = running_workers();
    ASSERT_GE(before, 1);
    stop();
    stop_qrz();  // the hanging request fails now, after the application is gone
    EXPECT_TRUE(QTest::qWaitFor([] { return running_workers() == 0; }, WAIT_MS));
}

// A result for a row that is not shown is still stored.
TEST_F(QsoPipelineTest, ResultStoredEvenWithoutRow) {
    const qint64 id = prestore().add_qso(with_band(qso_message()), "<call:6>DL1ABC<eor>");
    for (int i = 0; i < 500; ++i) prestore().add_qso(with_band(qso_message()), "<call:6>DL1ABC<eor>");
    start();
    ASSERT_EQ(pipeline().row_of(id), NO_ROW);
    UploadAnswer answer;
    answer.key = id;
    answer.status = UploadState::ok;
    answer.logid = QStringLiteral("4711");
    pipeline().upload_queue().on_result(answer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return _app->store().get_qso(id)->qrz_status == UploadState::ok; }, WAIT_MS));
    EXPECT_EQ(_app->store().get_qso(id)->qrz_logid, std::optional<QString>("4711"));
    EXPECT_EQ(_app->last_error().text(), "");
}

// ---------------------------------------------------------------- retry

struct RetryCase {
    const char* name;
    QByteArray refusal;
    QString retry_status;
    QString option;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryAfterRefusal : public QsoPipelineTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryAfterRefusal, ReplacesOnlyAfterADuplicate) {
    const RetryCase& c = GetParam();
    if (c.refusal.isEmpty()) qrz().set_insert_always_duplicate(true);
    else qrz().set_body_override(c.refusal);
    start();
    QStringList asked;
    pipeline().ask = [&asked](const QString& title, const QString& text) {
        asked << title + "|" + text;
        return true;
    };
    const WsjtxMessage m = qso_message();
    const RowId iid = log_qso(m);
    ASSERT_TRUE(wait_result(iid));
    ASSERT_EQ(cell(iid, "status"), "FAILED");
    const QString reason = cell(iid, "detail");

    qrz().reset_behaviour();
    retry_via_menu(iid);
    // A replacement overwrites what QRZ holds: asked first, naming the QSO.
    if (c.option == QLatin1String("REPLACE")) {
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked[0].startsWith("Replace QSO on QRZ?|QRZ already holds this QSO (DL1ABC 2024-05-01 12:34:15 "
                                        "20m FT8).")) << asked[0].toStdString();
    } else {
        EXPECT_TRUE(asked.isEmpty());
    }
    EXPECT_EQ(cell(iid, "status"), c.retry_status);
    EXPECT_EQ(cell(iid, "detail"), "");
    EXPECT_EQ(tag(iid), RowTag::Pending);
    // The store keeps the failure until the retry's result arrives.
    EXPECT_EQ(_app->store().get_qso(store_id(iid))->qrz_reason, std::optional<QString>(reason));
    EXPECT_EQ(right_click(iid), nullptr);  // no second retry while this one runs

    ASSERT_TRUE(wait_result(iid));
    const auto sent = inserts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].value("OPTION"), c.option);
    EXPECT_EQ(sent[1].value("ADIF"), expected_adif(m));
    const std::optional<QsoRow> stored = _app->store().get_qso(store_id(iid));
    EXPECT_EQ(stored->qrz_status, UploadState::ok);
    EXPECT_FALSE(stored->qrz_reason.has_value());
    EXPECT_EQ(cell(iid, "status"), "OK (LOGID " + stored->qrz_logid.value_or("?") + ")");
    EXPECT_EQ(tag(iid), RowTag::Ok);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, RetryAfterRefusal,
    ::testing::Values(RetryCase{"StandinDuplicate", {}, "retrying (replacing duplicate)...", "REPLACE"},
                      RetryCase{"UpperCaseDuplicate", "RESULT=FAIL&REASON=QSO is a DUPLICATE of 123",
                                "retrying (replacing duplicate)...", "REPLACE"},
                      RetryCase{"OtherReason", "RESULT=FAIL&REASON=Wrong band", "retrying...", ""}),
    [](const ::testing::TestParamInfo<RetryCase>& i) { return std::string(i.param.name); });

// No to "Replace QSO on QRZ?": nothing is sent and the row stays red.
TEST_F(QsoPipelineTest, DuplicateIsNotReplacedWithoutTheOperatorsYes) {
    qrz().set_insert_always_duplicate(true);
    start();
    const RowId iid = log_qso(qso_message());
    ASSERT_TRUE(wait_result(iid));
    ASSERT_EQ(cell(iid, "status"), "FAILED");
    qrz().reset_behaviour();
    int asked = 0;
    pipeline().ask = [&asked](const QString&, const QString&) {
        ++asked;
        return false;
    };
    const std::size_t sent = inserts().size();
    retry_via_menu(iid);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(cell(iid, "status"), "FAILED");
    EXPECT_EQ(tag(iid), RowTag::Fail);
    QTest::qWait(300);
    EXPECT_EQ(inserts().size(), sent);
    EXPECT_FALSE(pipeline().uploading(store_id(iid)));
}

// Log QSO pressed twice: the second copy is a repeat of the first, shown
// as such (not red), stored as such (also after a restart) and never sent;
// its menu can still send it.
TEST_F(QsoPipelineTest, QsoLoggedTwiceIsARepeatAndIsNotSentAgain) {
    start();
    const WsjtxMessage m = qso_message();
    const RowId first = log_qso(m);
    ASSERT_TRUE(wait_result(first));
    ASSERT_TRUE(cell(first, "status").startsWith("OK"));
    const RowId second = log_qso(m);
    ASSERT_NE(second, first);
    EXPECT_EQ(cell(second, "status"), "repeat");
    EXPECT_EQ(cell(second, "detail"), "already logged at 12:34 (2024-05-01 DL1ABC); not sent to QRZ again");
    EXPECT_EQ(tag(second), RowTag::None);
    QTest::qWait(300);
    EXPECT_EQ(inserts().size(), 1u);
    const std::optional<QsoRow> stored = _app->store().get_qso(store_id(second));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->qrz_status, UploadState::fail);
    EXPECT_EQ(stored->qrz_refusal, Refusal::repeat);

    const qint64 second_id = store_id(second);
    stop();
    start();
    const RowId again = pipeline().row_of(second_id);
    ASSERT_NE(again, NO_ROW);
    EXPECT_EQ(cell(again, "status"), "repeat");
    EXPECT_EQ(tag(again), RowTag::None);
    QTest::qWait(300);
    EXPECT_EQ(inserts().size(), 1u);
    QMenu* menu = right_click(again);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Upload to QRZ anyway");
    menu->close();
}

// Only the same call, band and mode within two minutes is a repeat.
TEST_F(QsoPipelineTest, OnlyTheSameQsoIsARepeat) {
    start();
    const RowId first = log_qso(qso_message());
    ASSERT_TRUE(wait_result(first));
    const struct {
        const char* name;
        WsjtxMessage m;
        bool repeat;
    } cases[] = {
        {"same, 90 s later", qso_message("DL1ABC", 14074000, QStringLiteral("FT8"), QTime(12, 35, 45)), true},
        {"lower-case call", qso_message("dl1abc", 14074000, QStringLiteral("FT8"), QTime(12, 34, 15)), true},
        {"other band", qso_message("DL1ABC", 7074000, QStringLiteral("FT8"), QTime(12, 34, 15)), false},
        {"other mode", qso_message("DL1ABC", 14074000, QStringLiteral("FT4"), QTime(12, 34, 15)), false},
        {"other call", qso_message("DL2ABC", 14074000, QStringLiteral("FT8"), QTime(12, 34, 15)), false},
        {"ten minutes later", qso_message("DL1ABC", 14074000, QStringLiteral("FT8"), QTime(12, 44, 15)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RowId iid = log_qso(c.m);
        ASSERT_NE(iid, NO_ROW);
        ASSERT_TRUE(wait_result(iid));
        if (c.repeat) {
            EXPECT_EQ(cell(iid, "status"), "repeat");
        } else {
            EXPECT_NE(cell(iid, "status"), "repeat");
        }
    }
}

TEST_F(QsoPipelineTest, MenuOnlyOnRowsThatCanBeRetried) {
    // Stored: one OK, one FAIL, one still PENDING from an earlier run.
    const QString adif = expected_adif(qso_message());
    const qint64 ok = prestore().add_qso(with_band(qso_message("OK1AA")), adif);
    prestore().update_status(ok, UploadState::ok, QString("1"));
    const qint64 fail = prestore().add_qso(with_band(qso_message("FA1IL")), adif);
    prestore().update_status(fail, UploadState::fail, std::nullopt, QString("Wrong band"));
    const qint64 pending = prestore().add_qso(with_band(qso_message("PE1ND")), adif);
    qrz().set_fault(test::QrzStandinFault::Stall);  // the new QSO's upload hangs
    start();
    const RowId sending = log_qso(qso_message("SE1ND"));

    EXPECT_EQ(right_click(pipeline().row_of(ok)), nullptr);
    EXPECT_EQ(right_click(sending), nullptr);
    EXPECT_EQ(right_click(NO_ROW), nullptr);
    for (qint64 id : {fail, pending}) {
        const RowId iid = pipeline().row_of(id);
        QMenu* menu = right_click(iid);
        ASSERT_NE(menu, nullptr) << id;
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), "Retry upload to QRZ");
        EXPECT_FALSE(menu->isTearOffEnabled());
        EXPECT_EQ(table()->selected_row_ids(), std::vector<RowId>{iid});
        menu->close();
    }
    // The row that verification marked "not found on QRZ" is red: retry.
    const RowId ok_iid = pipeline().row_of(ok);
    model()->set_cell(ok_iid, u"status", "OK (LOGID 1, not found on QRZ)");
    model()->set_tag(ok_iid, RowTag::Fail);
    QMenu* menu = right_click(ok_iid);
    ASSERT_NE(menu, nullptr);
    menu->close();
    qrz().reset_behaviour();
}

// A QSO whose upload never reported back (the program was closed) comes back
// amber "pending" and can be sent from its menu.
TEST_F(QsoPipelineTest, RestoredPendingRowCanBeRetried) {
    const WsjtxMessage m = qso_message();
    const qint64 id = prestore().add_qso(with_band(m), expected_adif(m));
    start();
    const RowId iid = pipeline().row_of(id);
    ASSERT_NE(iid, NO_ROW);
    EXPECT_EQ(cell(iid, "status"), "pending");
    EXPECT_EQ(tag(iid), RowTag::Pending);
    QTest::qWait(300);
    EXPECT_TRUE(inserts().empty());  // never uploaded by itself

    retry_via_menu(iid);
    EXPECT_EQ(cell(iid, "status"), "retrying...");
    ASSERT_TRUE(wait_result(iid));
    const auto sent = inserts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("ADIF"), expected_adif(m));
    EXPECT_EQ(sent[0].value("OPTION"), "");
    const std::optional<QsoRow> stored = _app->store().get_qso(id);
    EXPECT_EQ(stored->qrz_status, UploadState::ok);
    EXPECT_EQ(cell(iid, "status"), "OK (LOGID " + stored->qrz_logid.value_or("?") + ")");
    EXPECT_EQ(right_click(iid), nullptr);  // green now
}

// An FT4 QSO goes to QRZ as WSJT-X writes it, MFSK with the submode FT4;
// a row stored in the older form keeps its record, and its retry sends the
// corrected one. The tables show the submode.
TEST_F(QsoPipelineTest, Ft4GoesAsMfskSubmodeAlsoOnRetryOfAnOlderRow) {
    WsjtxMessage old = qso_message("OL1D");
    old.qso_logged()->mode = QStringLiteral("FT4");
    QString old_adif = expected_adif(old);
    old_adif.replace(QStringLiteral("<mode:4>MFSK<submode:3>FT4"), QStringLiteral("<mode:3>FT4"));
    ASSERT_TRUE(old_adif.contains(QStringLiteral("<mode:3>FT4")));
    const qint64 old_id = prestore().add_qso(with_band(old), old_adif);
    start();

    WsjtxMessage m = qso_message();
    m.qso_logged()->mode = QStringLiteral("FT4");
    const RowId iid = log_qso(m);
    ASSERT_NE(iid, NO_ROW);
    ASSERT_TRUE(wait_result(iid));
    EXPECT_EQ(cell(iid, "mode"), "FT4");
    std::vector<QrzStandinRequest> sent = inserts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].value("ADIF").contains(QStringLiteral("<mode:4>MFSK<submode:3>FT4"))) << sent[0].value("ADIF").toStdString();
    EXPECT_EQ(_app->store().get_qso(store_id(iid))->qrz_status, UploadState::ok);
    // In the QRZ Logbook tab (the record as uploaded, MFSK/FT4) as FT4.
    const SortableTableModel* logbook = _window->qrz_logbook_view->table_model();
    QStringList modes;
    for (RowId r : logbook->row_ids())
        if (logbook->cell(r, u"call") == "DL1ABC") modes << logbook->cell(r, u"mode");
    EXPECT_EQ(modes, QStringList{"FT4"});

    const RowId old_row = pipeline().row_of(old_id);
    ASSERT_NE(old_row, NO_ROW);
    EXPECT_EQ(cell(old_row, "mode"), "FT4");
    retry_via_menu(old_row);
    ASSERT_TRUE(wait_result(old_row));
    sent = inserts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].value("ADIF"), expected_adif(old));
    EXPECT_EQ(_app->store().get_qso(old_id)->adif, old_adif);  // kept as it was stored
}

TEST_F(QsoPipelineTest, RetryWithoutStoredRecordWarns) {
    const qint64 id = prestore().add_qso(with_band(qso_message()), "");
    prestore().update_status(id, UploadState::fail, std::nullopt, QString("duplicate"));
    start();
    const RowId iid = pipeline().row_of(id);
    ModalCatcher box;
    retry_via_menu(iid);
    EXPECT_EQ(box.seen, 1);
    EXPECT_EQ(box.title, "Retry failed");
    EXPECT_EQ(box.text, "Could not find the original QSO data to retry.");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(cell(iid, "status"), "FAILED");
    EXPECT_EQ(cell(iid, "detail"), "duplicate");
    EXPECT_EQ(tag(iid), RowTag::Fail);
    EXPECT_FALSE(pipeline().any_uploading());
}

// ---------------------------------------------------------------- start-up

TEST_F(QsoPipelineTest, StartupShowsThe500NewestWithStoredStates) {
    const QString adif = expected_adif(qso_message());
    for (int i = 1; i <= 600; ++i) {
        // Start times grow with the id, so date descending is newest first.
        const QTime on = QTime(0, 0).addSecs(i * 60);
        const qint64 id = prestore().add_qso(with_band(qso_message(QString("DL%1AB").arg(i % 10), 14074000, "FT8", on)), adif);
        ASSERT_EQ(id, i);
        if (i % 4 == 1) prestore().update_status(id, UploadState::ok, QString::number(9000 + i));
        if (i % 4 == 2) prestore().update_status(id, UploadState::ok);
        if (i % 4 == 3) prestore().update_status(id, UploadState::fail, std::nullopt, QString("reason %1").arg(i));
    }
    start();
    ASSERT_EQ(model()->row_count(), 500);
    EXPECT_EQ(pipeline().shown_count(), 500);
    EXPECT_EQ(model()->row_count(), 500);
    // The 500 newest (ids 101..600), oldest added first, then sorted.
    std::vector<qint64> shown;
    for (RowId iid : model()->row_ids()) shown.push_back(model()->row(iid)->key);
    std::vector<qint64> expected;
    for (qint64 i = 600; i >= 101; --i) expected.push_back(i);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(model()->row(model()->oldest_row())->key, 101);

    for (RowId iid : model()->row_ids()) {
        const qint64 i = model()->row(iid)->key;
        SCOPED_TRACE(i);
        switch (i % 4) {
        case 1:
            EXPECT_EQ(cell(iid, "status"), QString("OK (LOGID %1)").arg(9000 + i));
            EXPECT_EQ(tag(iid), RowTag::Ok);
            break;
        case 2:
            EXPECT_EQ(cell(iid, "status"), "OK");
            EXPECT_EQ(tag(iid), RowTag::Ok);
            break;
        case 3:
            EXPECT_EQ(cell(iid, "status"), "FAILED");
            EXPECT_EQ(cell(iid, "detail"), QString("reason %1").arg(i));
            EXPECT_EQ(tag(iid), RowTag::Fail);
            break;
        default:
            EXPECT_EQ(cell(iid, "status"), "pending");
            EXPECT_EQ(cell(iid, "detail"), "");
            EXPECT_EQ(tag(iid), RowTag::Pending);
            break;
        }
        if (i % 4 != 3) {
            EXPECT_EQ(cell(iid, "detail"), "");
        }
    }
    const RowId any = pipeline().row_of(600);
    EXPECT_EQ(model()->row(any)->cells,
              (QStringList{"2024-05-01", "10:00:00", "DL0AB", COUNTRY_INDENT + "Germany", "20m", "FT8", "-12", "-08",
                           "pending", ""}));
    EXPECT_EQ(model()->row(any)->flag, std::optional<QString>("DE"));
    QTest::qWait(300);
    EXPECT_TRUE(inserts().empty());  // nothing is uploaded by itself
}

TEST(QsoPipelineStatusLabel, FromStoredState) {
    struct Case {
        QString status;
        OptText logid;
        QString label;
    };
    const Case cases[] = {{"OK", QString("123"), "OK (LOGID 123)"},
                          {"OK", QString(""), "OK"},
                          {"OK", std::nullopt, "OK"},
                          {"FAIL", std::nullopt, "FAILED"},
                          {"PENDING", std::nullopt, "pending"},
                          {"", std::nullopt, "pending"}};
    for (const Case& c : cases) {
        QsoRow r;
        r.qrz_status = upload_state_from_text(c.status);
        r.qrz_logid = c.logid;
        EXPECT_EQ(QsoPipeline::status_label(r), c.label) << c.status.toStdString();
    }
}

// ---------------------------------------------------------------- notifications

TEST_F(QsoPipelineTest, ThreeNotificationsStackUpwardsAndClose) {
    start();
    const WsjtxMessage msgs[] = {qso_message("DL1ABC"), qso_message("G4XYZ", 7074000),
                                 qso_message("JA1ZZZ", 0)};
    // How long each stays open, counted from when its row was seen (so at
    // most its real life).
    std::vector<std::shared_ptr<QElapsedTimer>> since(3);
    std::vector<qint64> lived(3, -1);
    for (int i = 0; i < 3; ++i) {
        log_qso(msgs[i]);
        ASSERT_EQ(pipeline().active_toasts().size(), i + 1);
        since[i] = std::make_shared<QElapsedTimer>();
        since[i]->start();
        QObject::connect(pipeline().active_toasts().last(), &QObject::destroyed,
                         [&lived, i, t = since[i]] { lived[i] = t->elapsed(); });
    }
    const QList<NotificationToast*> toasts = pipeline().active_toasts();
    ASSERT_EQ(toasts.size(), 3);

    const QStringList texts = {"DL1ABC  20m  FT8", "G4XYZ  40m  FT8", "JA1ZZZ    FT8"};
    const QRect screen = _window->screen()->geometry();
    int stacked = 0;
    for (int i = 0; i < 3; ++i) {
        NotificationToast* t = toasts[i];
        SCOPED_TRACE(i);
        EXPECT_TRUE(t->isVisible());
        EXPECT_TRUE(t->isWindow());
        EXPECT_EQ(t->parentWidget(), _window.get());
        EXPECT_TRUE(t->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(t->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(t->windowType(), Qt::Tool);
        EXPECT_NEAR(t->windowOpacity(), 0.95, 0.01);
        EXPECT_EQ(t->palette().color(QPalette::Window), QColor("#1a7f37"));
        EXPECT_EQ(t->title_label()->text(), "QSO logged");
        EXPECT_TRUE(t->title_label()->font().bold());
        EXPECT_EQ(t->title_label()->font().pointSize(), 10);
        EXPECT_EQ(t->message_label()->text(), texts[i]);
        EXPECT_EQ(t->title_label()->palette().color(QPalette::WindowText), QColor(Qt::white));
        // Right edge 16 px from the screen's, bottom 56 px above it, each
        // further one 8 px above the one before.
        const QRect g = t->geometry();
        EXPECT_EQ(screen.right() - g.right(), 16);
        EXPECT_EQ(screen.bottom() - g.bottom(), 56 + stacked);
        stacked += g.height() + 8;
    }
    EXPECT_LT(toasts[1]->geometry().bottom(), toasts[0]->geometry().top());

    // Each closes by itself 4 s after it opened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pipeline().active_toasts().isEmpty(); }, 8000));
    EXPECT_TRUE(_window->findChildren<NotificationToast*>().isEmpty());
    for (int i = 0; i < 3; ++i) EXPECT_GE(lived[i], 3700) << i;
}

TEST_F(QsoPipelineTest, NotificationTexts) {
    start();
    struct Case {
        WsjtxMessage m;
        QString text;
    };
    const Case cases[] = {{qso_message("DL1ABC"), "DL1ABC  20m  FT8"},
                          {qso_message("DL1ABC", 0), "DL1ABC    FT8"},
                          {qso_message("DL1ABC", 0, std::nullopt), "DL1ABC"},
                          {qso_message(std::nullopt), "?  20m  FT8"},
                          {qso_message(QString("")), "?  20m  FT8"}};
    for (const Case& c : cases) {
        log_qso(c.m);
        ASSERT_FALSE(pipeline().active_toasts().isEmpty());
        EXPECT_EQ(pipeline().active_toasts().last()->message_label()->text(), c.text);
    }
}

TEST_F(QsoPipelineTest, NotificationsOffInTheLiveSetting) {
    start();
    _app->live().qso_notifications_enabled.set_value(false);  // not saved: the live value counts
    const RowId iid = log_qso(qso_message());
    ASSERT_NE(iid, NO_ROW);
    EXPECT_TRUE(pipeline().active_toasts().isEmpty());
    EXPECT_TRUE(_window->findChildren<NotificationToast*>().isEmpty());
    ASSERT_TRUE(wait_result(iid));
    EXPECT_EQ(tag(iid), RowTag::Ok);
    _app->live().qso_notifications_enabled.set_value(true);
    log_qso(qso_message("G4XYZ"));
    EXPECT_EQ(pipeline().active_toasts().size(), 1);
}

TEST(ToastPosition, CornerAndStack) {
    EXPECT_EQ(toast_position(QRect(0, 0, 1920, 1080), QSize(200, 50), 0), QPoint(1920 - 200 - 16, 1080 - 50 - 56));
    EXPECT_EQ(toast_position(QRect(0, 0, 1920, 1080), QSize(200, 50), 58), QPoint(1704, 1080 - 50 - 56 - 58));
}

// Pictures for the docs when VANTREL_SCREENSHOT_DIR is set.
TEST_F(QsoPipelineTest, Screenshot) {
    const QByteArray dir = qgetenv("VANTREL_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "VANTREL_SCREENSHOT_DIR not set";
    const QString adif = expected_adif(qso_message());
    const qint64 a = prestore().add_qso(with_band(qso_message("W1AW", 14074000, "FT8", QTime(9, 12, 3))), adif);
    prestore().update_status(a, UploadState::ok, QString("1000"));
    const qint64 b = prestore().add_qso(with_band(qso_message("G4XYZ", 7074000, "FT8", QTime(9, 30, 41))), adif);
    prestore().update_status(b, UploadState::fail, std::nullopt, QString("Unable to add QSO to database: duplicate"));
    prestore().add_qso(with_band(qso_message("JA1ZZZ", 21074000, "FT8", QTime(10, 2, 17))), adif);
    qrz().set_fault(test::QrzStandinFault::Stall);
    start();
    log_qso(qso_message("VK2ABC", 28074000, "FT4", QTime(11, 45, 0)));
    log_qso(qso_message("DL1ABC"));
    QTest::qWait(400);
    _window->grab().save(QString::fromUtf8(dir) + "/screenshot-qso_pipeline.png");
    const auto toasts = pipeline().active_toasts();
    ASSERT_FALSE(toasts.isEmpty());
    toasts.last()->grab().save(QString::fromUtf8(dir) + "/screenshot-qso_toast.png");
    qrz().reset_behaviour();
}

}  // namespace

// Closing while a LoggedADIF waits for its QSOLogged: the QSO is stored
// before the store closes. (Last in the file: the close ends Qt's event
// loops for the rest of this process.)
TEST_F(QsoPipelineTest, WaitingLoggedAdifIsStoredAtClose) {
    start();
    double now = 1000;
    pipeline().steady_seconds = [&] { return now; };
    _app->receiver().message_queue().put(real_report("12"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pipeline().held_adif_count() == 1; }, WAIT_MS));
    // And two still in the queue when the window closes, from two other
    // instances.
    _app->receiver().message_queue().put(real_report("12'"));
    WsjtxMessage third = real_report("12");
    third.id = QStringLiteral("WSJT-X - rig 3");
    _app->receiver().message_queue().put(third);
    _app->close();
    stop();
    Storage store(DB_FILE());
    const std::vector<QsoRow> stored = store.list_qsos();
    ASSERT_EQ(stored.size(), 3u);
    for (const QsoRow& r : stored) EXPECT_EQ(r.dx_call, "W1AW");
}
