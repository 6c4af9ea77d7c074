// The window's tables as an operator sees them at 1280x800 and 1920x1080,
// filled with the long values a day brings (country names, QRZ statuses
// with their logbook ids, two WSJT-X instances): no common value is cut,
// the spare width goes to Detail, Name and Message rather than to whichever
// column is last, a cut text ends in "…" with its whole text as tooltip,
// and decodes sort by their full UTC time across midnight.
//
// With VANTREL_SCREENSHOT_DIR set, every view is saved there at both sizes.
#include "support/app_harness.h"
#include "support/gui_helpers.h"
#include "support/sample_qso.h"

#include "app/logbook/logbook_view.h"
#include "app/radio/radio_monitor.h"
#include "app/radio/receiver_control.h"
#include "app/shell/main_window.h"
#include "app/settings/settings_dialog.h"
#include "app/uploads/qso_pipeline.h"
#include "app/widgets/sortable_table.h"
#include "core/adif/logbook_record.h"
#include "core/store/storage.h"
#include "core/support/table_columns.h"
#include "core/wsjtx/message_queue.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QTabWidget>
#include <QUdpSocket>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Calls whose countries are the long names a station meets every day.
const char* const CALLS[] = {"DL1ABC", "UA3ABC", "K1ABC", "9Q1ABC", "E71A", "EA8ABC", "UA9ABC", "HL1ABC", "JA1XYZ"};

// Binding to port 0 lets the system pick an unused port. The socket closes on return, which frees
// the number for the application to bind.
quint16 free_udp_port() {
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// The type and the body arrive separately and nothing here compares them, so each caller has to
// pass the enum value that belongs to its body struct.
template <class Body>
WsjtxMessage message_from(const QString& id, MessageType type, Body body) {
    WsjtxMessage m;
    m.schema = 2;
    m.type = type;
    m.id = id;
    m.body = std::move(body);
    return m;
}

// The dial frequency is what ties an instance to a band: 14074000 Hz is expected to show as 20m
// and 7074000 Hz as 40m. The id must equal the one used for that instance's decodes.
WsjtxMessage status_of(const QString& id, quint64 dial_hz) {
    Status s;
    s.dial_frequency_hz = dial_hz;
    s.mode = QStringLiteral("FT8");
    s.my_call = QStringLiteral("K1ABC");
    s.tx_message = QStringLiteral("CQ K1ABC FN42");
    s.decoding = true;
    return message_from(id, MessageType::status, s);
}

// A decode carries a time of day without a date, and no band. The date has to come from the
// radio's clock, and the band from the status sent under the same id.
WsjtxMessage decode_of(const QString& id, QTime at, const QString& text, int snr = -12) {
    Decode d;
    d.is_new = true;
    d.decode_time = at;
    d.snr = snr;
    d.delta_frequency_hz = 1234;
    d.mode = QStringLiteral("~");
    d.message = text;
    return message_from(id, MessageType::decode, d);
}

// Order matters for the helpers: prestore_qsos() runs before start(), because it writes the
// database the application opens, while the fill functions and show_at() run after it, because
// app() and window() dereference objects that start() creates.
class WindowViewsTest : public AppHarness {
protected:
    void SetUp() override {
        // The base goes first: it assigns DEFAULTS() to _cfg and would wipe out the two entries
        // set below. start() later writes _cfg as the settings file.
        AppHarness::SetUp();
        _cfg["wsjtx_port"] = free_udp_port();
        _cfg["qrz_retry_uploads"] = false;
    }

    // Stored QSOs the start-up shows: uploaded, with ten-digit logbook ids.
    void prestore_qsos() {
        // The application has not run yet, so its directory may not exist in the temporary home,
        // and the database file needs it.
        QDir().mkpath(CONFIG_DIR());
        Storage store(DB_FILE());
        int minute = 0;
        for (const char* call : CALLS) {
            // The increment happens inside this call, so the times run from 07:30:15 to 07:38:15
            // and minute is already one higher when the logbook id is built below.
            WsjtxMessage m = qso_message(QString::fromLatin1(call), 14074000, QStringLiteral("FT8"),
                                         QTime(7, 30 + minute++, 15));
            m.qso_logged()->band = QStringLiteral("20m");
            const qint64 id = store.add_qso(m, QStringLiteral("<call:%1>%2<eor>").arg(qstrlen(call)).arg(call));
            // The first call gets 10 + 1, giving id 1101234511, and the ninth 1101234519. The
            // first test names 1101234511 literally, so changing this arithmetic means changing it
            // there too.
            store.update_status(id, UploadState::ok, QStringLiteral("11012345%1").arg(10 + minute));
        }
        // Closed here so that the application started afterwards opens the file without a second
        // connection to it.
        store.close();
    }

    void fill_logbook() {
        RecordList records;
        int n = 0;
        for (const char* call : CALLS) {
            auto r = std::make_shared<LogbookRecord>();
            r->set(u"call", QString::fromLatin1(call));
            r->set(u"qso_date", QStringLiteral("20261217"));
            r->set(u"time_on", QStringLiteral("2015%1").arg(10 + n));
            r->set(u"band", QStringLiteral("40m"));
            r->set(u"mode", QStringLiteral("FT8"));
            r->set(u"rst_sent", QStringLiteral("-10"));
            r->set(u"rst_rcvd", QStringLiteral("-15"));
            r->set(u"gridsquare", QStringLiteral("JO62QM"));
            r->set(u"name", QStringLiteral("Hans-Joachim Müller-Lüdenscheidt"));
            // Reads n before the next line increments it: even records get N, odd ones C, so both
            // statuses appear in the table.
            r->set(u"app_qrzlog_status", n % 2 ? QStringLiteral("C") : QStringLiteral("N"));
            // n runs from 0 to 8, which keeps the id at ten digits (1109876540 to 1109876548). An
            // eleventh call would make it eleven digits and widen the column under test.
            r->set(u"app_qrzlog_logid", QStringLiteral("110987654%1").arg(n++));
            records.push_back(r);
        }
        app().logbook_view().set_logbook_records(records, false);
    }

    // Two WSJT-X instances, decodes on both sides of midnight UTC.
    void fill_band_activity() {
        // Pins the clock before anything is queued. At 00:00:20 on the 18th, a decode of 23:59:45
        // belongs to the 17th and one of 00:00:15 to the 18th, whatever the real time of the run.
        app().radio().utc_now = [] { return QDateTime(QDate(2026, 12, 18), QTime(0, 0, 20), Qt::UTC); };
        MessageQueue& queue = app().receiver().message_queue();
        // The statuses go in ahead of the decodes, so that each instance's dial frequency is known
        // when its first decode is handled.
        queue.put(status_of(QStringLiteral("WSJT-X - A"), 14074000));
        queue.put(status_of(QStringLiteral("WSJT-X - B"), 7074000));
        // Three decodes before midnight, two at midnight and three after it. The row count awaited
        // below and the list of calls heard by instance B in the sorting test both depend on these
        // rows.
        const struct {
            const char* instance;
            QTime at;
            const char* text;
        } decodes[] = {
            {"WSJT-X - A", QTime(23, 59, 45), "CQ DL1ABC JO62"},  {"WSJT-X - A", QTime(23, 59, 45), "CQ UA3ABC KO85"},
            {"WSJT-X - B", QTime(23, 59, 45), "CQ 9Q1ABC JI75"},  {"WSJT-X - A", QTime(0, 0, 0), "CQ E71A JN84"},
            {"WSJT-X - B", QTime(0, 0, 0), "CQ EA8ABC IL18"},     {"WSJT-X - A", QTime(0, 0, 15), "CQ UA9ABC MO06"},
            {"WSJT-X - B", QTime(0, 0, 15), "K1ABC HL1ABC PM37"}, {"WSJT-X - A", QTime(0, 0, 15), "CQ DX JA1XYZ PM95"},
        };
        for (const auto& d : decodes)
            queue.put(decode_of(QString::fromLatin1(d.instance), d.at, QString::fromLatin1(d.text)));
        // Queued messages reach the table only once the application has taken them out, hence the
        // wait of up to 10000 ms for all eight rows.
        VANTREL_TRY_ASSERT(window().band_activity_view->table_model()->row_count() == 8, 10000);
    }

    // Processing events lets the layout settle at the new size before a caller measures widths.
    void show_at(QSize size) {
        window().resize(size);
        QApplication::processEvents();
    }

    // Cells of the table whose text is cut, as "column: text".
    static QStringList cut_cells(SortableTable* table, const QSet<QString>& except) {
        QStringList cut;
        SortableTableModel* model = table->table_model();
        for (int c = 0; c < model->columnCount(); ++c) {
            const QString id = model->columns()[c].id;
            if (except.contains(id) || table->isColumnHidden(c)) continue;
            for (RowId row : model->row_ids()) {
                // cell_tooltip() doubles as the measure of cutting: an empty result is taken to
                // mean that the cell shows its whole text.
                const QString text = table->cell_tooltip(row, c);
                if (!text.isEmpty()) cut << id + ": " + text;
            }
        }
        return cut;
    }

    void save(QWidget* w, const QString& name) {
        // Without the variable this does nothing, so the tests can call it unconditionally. The
        // folder has to exist already, since saving a pixmap does not create one.
        const QString dir = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR");
        if (dir.isEmpty()) return;
        // The status row as its next tick shows it.
        app().receiver().tick_status();
        QApplication::processEvents();
        w->grab().save(QDir(dir).filePath(name));
    }
};

TEST_F(WindowViewsTest, CommonValuesShowWholeAndSpareWidthGoesToTheTextColumns) {
    prestore_qsos();
    start();
    app().pipeline().mark_verification({QStringLiteral("1101234511")});
    fill_logbook();
    fill_band_activity();
    MainWindow& w = window();

    // The position in this array is also the tab index: 0, 1 and 2 here, with the WSJT-X log at 3.
    // Reordering the tabs means reordering these rows.
    const struct {
        SortableTable* table;
        const char* stretch;
        const char* tab;
    } tables[] = {
        {w.qso_view, "detail", "qsos"},
        {w.qrz_logbook_view, "name", "logbook"},
        {w.band_activity_view, "message", "band-activity"},
    };
    for (const QSize size : {QSize(1280, 800), QSize(1920, 1080)}) {
        show_at(size);
        const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        for (int i = 0; i < 3; ++i) {
            const auto& t = tables[i];
            SCOPED_TRACE(std::string(t.tab) + " at " + tag.toStdString());
            // The tab has to be current, and its events processed, for its table to be laid out at
            // this size before the widths are read.
            w.tabs->setCurrentIndex(i == 2 ? 2 : i);
            QApplication::processEvents();
            // The stretch column is exempt because it takes whatever width remains and may be cut.
            // Comparing the joined list with an empty string makes a failure print each cut cell.
            EXPECT_EQ(cut_cells(t.table, {QString::fromLatin1(t.stretch)}).join(u'\n').toStdString(), "");
            // The spare width went to the text column, not to the last one.
            SortableTableModel* model = t.table->table_model();
            const int stretch = model->column_index(QString::fromLatin1(t.stretch));
            int widest_other = 0;
            for (int c = 0; c < model->columnCount(); ++c)
                if (c != stretch && !t.table->isColumnHidden(c))
                    widest_other = std::max(widest_other, t.table->columnWidth(c));
            // Columns fitted to their content stop at this limit, so a single long value cannot
            // take the width meant for the text column.
            EXPECT_LE(widest_other, SortableTable::MAX_FIT_WIDTH);
            EXPECT_GE(t.table->columnWidth(stretch), 200) << "stretch column " << t.stretch;
            EXPECT_FALSE(t.table->horizontalHeader()->stretchLastSection());
            // The header's length is the sum of its visible columns; beyond the viewport, the
            // table would need to scroll. One pixel of tolerance is allowed.
            EXPECT_LE(t.table->horizontalHeader()->length(), t.table->viewport()->width() + 1)
                << "no horizontal scrolling";
            save(&w, QStringLiteral("screenshot-%1-%2.png").arg(QString::fromLatin1(t.tab), tag));
        }
        // The log tab is only pictured; no widths are checked on it.
        w.tabs->setCurrentIndex(3);
        save(&w, QStringLiteral("screenshot-wsjtx-log-%1.png").arg(tag));
    }

    // A cut text ends in "…" and shows whole as the tooltip: a narrow Detail.
    show_at(QSize(1280, 800));
    w.tabs->setCurrentIndex(0);
    SortableTableModel* qsos = w.qso_view->table_model();
    // Keeps the row's id rather than its position, so the later lookup still finds it if the edit
    // moves the row.
    const RowId first = qsos->row_id_at(0);
    const int detail = qsos->column_index(u"detail");
    // 221 characters in all, far more than Detail can show at 1280 pixels, so the tooltip must
    // appear.
    const QString long_detail = QStringLiteral("QRZ refused the QSO: ") + QString(200, u'x');
    qsos->set_cell(first, detail, long_detail);
    EXPECT_EQ(w.qso_view->textElideMode(), Qt::ElideRight);
    EXPECT_EQ(w.qso_view->cell_tooltip(first, detail), long_detail);
}

TEST_F(WindowViewsTest, BandActivityShowsTheBandAndSortsAcrossMidnight) {
    start();
    fill_band_activity();
    SortableTable* table = window().band_activity_view;
    SortableTableModel* model = table->table_model();
    const int time = model->column_index(u"time");
    const int band = model->column_index(u"band");
    const int message = model->column_index(u"message");
    // A missing column would give a negative index, and the header and cell lookups below would
    // then be meaningless.
    ASSERT_GE(band, 0);
    // The header text may carry a sort arrow, which is removed so that only the title is compared.
    EXPECT_EQ(model->headerData(band, Qt::Horizontal).toString().remove(QStringLiteral(" \u25BC")), "Band");

    // Reads the cells in displayed row order, so first() and last() reveal the current sort.
    auto column = [&](int c) {
        QStringList out;
        for (int r = 0; r < model->row_count(); ++r) out << model->text_at(r, c);
        return out;
    };
    // Newest first: the decodes after midnight above those before it.
    table->apply_sort(QStringLiteral("time"), true);
    // Sorting by the displayed text would fail here: "23:59:45" is greater than "00:00:15" and
    // would come first in descending order. Only the date behind the time puts 00:00:15 on top.
    EXPECT_EQ(column(time).first(), "00:00:15");
    EXPECT_EQ(column(time).last(), "23:59:45");
    table->apply_sort(QStringLiteral("time"), false);
    EXPECT_EQ(column(time).first(), "23:59:45");
    EXPECT_EQ(column(time).last(), "00:00:15");
    // Each decode shows the band of the WSJT-X that heard it.
    for (int r = 0; r < model->row_count(); ++r) {
        const QString text = model->text_at(r, message);
        // These are the three calls that fill_band_activity() sends under instance B, whose status
        // says 7074000 Hz; the other five rows come from A.
        const bool from_b = text.contains("9Q1ABC") || text.contains("EA8ABC") || text.contains("HL1ABC");
        EXPECT_EQ(model->text_at(r, band), from_b ? "40m" : "20m") << text.toStdString();
    }
}

// A long WSJT-X status (several instances, one of them closed) is cut with
// "…" and its whole text as tooltip; nothing in the status row is pushed
// out of the window, and the window keeps its width.
TEST_F(WindowViewsTest, StatusRowKeepsEverythingInTheWindow) {
    start();
    MainWindow& w = window();
    // The second size is the one start() gives the window, narrower than the first, so the row is
    // also tested with less room.
    for (const QSize size : {QSize(1280, 800), QSize(1050, 650)}) {
        SCOPED_TRACE(size.width());
        show_at(size);
        const QString several = QStringLiteral(
            "3 instances: WSJT-X - Main radio closed \u00b7 WSJT-X - A connected \u00b7 WSJT-X - B connected "
            "(last message 2s ago) \u00b7 WSJT-X - C no data for 45s");
        w.lbl_wsjtx_status->setText(several);
        w.lbl_qrz_status->setText(QStringLiteral("unreachable \u00b7 12 uploads waiting \u00b7 next try in 16 min"));
        w.lbl_last_error->setText(QStringLiteral("QRZ unreachable: Connection refused"));
        QApplication::processEvents();
        // A label that demanded room for its full text would raise the window's minimum width and
        // push it wider than requested.
        EXPECT_EQ(w.width(), size.width());
        QWidget* row = w.findChild<QWidget*>(QStringLiteral("status_row"));
        ASSERT_TRUE(row);
        // Maps the row's right edge into window coordinates, because the row may sit inside other
        // widgets.
        EXPECT_LE(row->mapTo(&w, QPoint(row->width(), 0)).x(), w.width());
        for (QWidget* child : row->findChildren<QWidget*>()) {
            // Hidden widgets take no part in the layout, so their geometry says nothing about the
            // row.
            if (!child->isVisible()) continue;
            EXPECT_GE(child->x(), 0) << child->objectName().toStdString();
            EXPECT_LE(child->geometry().right(), row->width()) << child->objectName().toStdString();
        }
        // The error label must keep a readable share of the row even while the long status text
        // competes for it.
        EXPECT_GT(w.lbl_last_error->width(), 40);
        EXPECT_EQ(w.lbl_wsjtx_status->toolTip(), several);
    }
}

TEST_F(WindowViewsTest, DecodeTimeOfDayTakesTheDateItWasHeardOn) {
    // decode_utc() gets the current time as an argument, so this test needs neither a started
    // application nor a pinned clock.
    const QDateTime just_after_midnight(QDate(2026, 12, 18), QTime(0, 0, 1), Qt::UTC);
    const QDateTime noon(QDate(2026, 12, 18), QTime(12, 0, 0), Qt::UTC);
    // At 00:00:01, taking 23:59:45 as today would put it almost a day ahead, so it goes to the
    // 17th. At noon, 12:00:15 is only 15 seconds ahead and keeps its date, so a slightly fast
    // sender is not moved back a day.
    const struct {
        QTime at;
        QDateTime now;
        QDateTime expected;
    } cases[] = {
        {QTime(23, 59, 45), just_after_midnight, QDateTime(QDate(2026, 12, 17), QTime(23, 59, 45), Qt::UTC)},
        {QTime(0, 0, 0), just_after_midnight, QDateTime(QDate(2026, 12, 18), QTime(0, 0, 0), Qt::UTC)},
        {QTime(11, 59, 45), noon, QDateTime(QDate(2026, 12, 18), QTime(11, 59, 45), Qt::UTC)},
        {QTime(12, 0, 15), noon, QDateTime(QDate(2026, 12, 18), QTime(12, 0, 15), Qt::UTC)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RadioMonitor::decode_utc(c.at, c.now), c.expected) << c.at.toString().toStdString();
}

// The settings dialog and the bar that asks for a key, as pictures.
TEST_F(WindowViewsTest, SettingsAndFirstStartPictures) {
    // Checked before start(), so a run without the variable does not build a window just to take
    // no pictures.
    if (qEnvironmentVariable("VANTREL_SCREENSHOT_DIR").isEmpty()) GTEST_SKIP() << "VANTREL_SCREENSHOT_DIR not set";
    start();
    for (const QSize size : {QSize(1280, 800), QSize(1920, 1080)}) {
        show_at(size);
        window().tabs->setCurrentIndex(0);
        save(&window(), QStringLiteral("screenshot-first-start-%1x%2.png").arg(size.width()).arg(size.height()));
    }
    // The call has to return with the dialog still open, because the dialog is fetched and
    // pictured right after it.
    app().settings_dialog().open_settings_dialog();
    QDialog* d = app().settings_dialog().dialog();
    ASSERT_TRUE(d);
    save(d, QStringLiteral("screenshot-settings.png"));
}

}  // namespace
