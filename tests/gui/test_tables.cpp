// The sortable tables and their flags, with real widgets offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QHelpEvent>
#include <QMouseEvent>
#include <stdexcept>

#include "app/widgets/flag_badges.h"
#include "core/settings/config.h"
#include "app/widgets/sortable_table.h"
#include "app/widgets/text_contrast.h"

using namespace vantrel;

namespace {

// The Band Activity columns; the Logged QSOs ones (with date and time).
const QStringList BAND_COLUMNS = {"time", "snr", "delta", "call", "country", "mode", "message"};
const QMap<QString, QString> BAND_HEADINGS = {
    {"time", "UTC"},          {"snr", "SNR"},          {"delta", "Δf (Hz)"}, {"call", "Callsign"},
    {"country", "Country"},   {"mode", "Mode"},        {"message", "Message"}};
const QMap<QString, int> BAND_WIDTHS = {{"time", 80}, {"snr", 50},  {"delta", 70},  {"call", 90},
                                        {"country", 130}, {"mode", 60}, {"message", 220}};
const QStringList QSO_COLUMNS = {"date", "time", "call", "country", "band",
                                 "mode", "rst_s", "rst_r", "status", "detail"};
const QMap<QString, QString> QSO_HEADINGS = {
    {"date", "Date"}, {"time", "UTC"},     {"call", "Callsign"}, {"country", "Country"},
    {"band", "Band"}, {"mode", "Mode"},    {"rst_s", "RST-S"},   {"rst_r", "RST-R"},
    {"status", "QRZ status"}, {"detail", "Detail"}};
const QMap<QString, int> QSO_WIDTHS = {{"date", 90}, {"time", 70}, {"call", 90}, {"country", 130},
                                       {"band", 60}, {"mode", 60}, {"rst_s", 55}, {"rst_r", 55},
                                       {"status", 90}, {"detail", 200}};

// A row whose cells are given by column id; the `detail` / `message` cell
// carries a label the tests read the order by.
TableRow make_row(const SortableTableModel& m, const QMap<QString, QString>& cells) {
    TableRow r;
    for (const QString& id : m.column_ids()) r.cells << cells.value(id);
    return r;
}

QStringList column_texts(const SortableTableModel& m, const QString& col) {
    QStringList out;
    for (RowId id : m.row_ids()) out << m.cell(id, col);
    return out;
}

QStringList headings(const SortableTableModel& m) {
    QStringList out;
    for (int i = 0; i < m.columnCount(); ++i)
        out << m.headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    return out;
}

void write_png(const QString& path, QSize size, QColor color) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(color);
    ASSERT_TRUE(img.save(path, "PNG"));
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

// ---------------------------------------------------------------- numbers

TEST(SortNumber, RecognisesFiniteDecimalsOnly) {
    struct Case {
        const char16_t* text;
        bool number;
        double value;
    };
    const Case cases[] = {
        {u"-12", true, -12},   {u"15", true, 15},      {u"+05", true, 5},     {u" -10 ", true, -10},
        {u".5", true, 0.5},    {u"5.", true, 5},       {u"1e3", true, 1000},  {u"-.5E+2", true, -50},
        {u"1e-999", true, 0},  {u"0.00", true, 0},     {u"\t7\n", true, 7},
        {u"", false, 0},       {u"   ", false, 0},     {u"12:34:56", false, 0}, {u"20m", false, 0},
        {u"inf", false, 0},    {u"nan", false, 0},     {u"-Infinity", false, 0}, {u"1_000", false, 0},
        {u"0x10", false, 0},   {u"1e", false, 0},      {u"e5", false, 0},     {u".", false, 0},
        {u"+", false, 0},      {u"1.2.3", false, 0},   {u"1e999", false, 0},  {u"+-1", false, 0},
        {u"1 2", false, 0},    {u"١٢", false, 0},
    };
    for (const Case& c : cases) {
        double v = -999;
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(parse_sort_number(text, &v), c.number) << text.toStdString();
        if (c.number) {
            EXPECT_DOUBLE_EQ(v, c.value) << text.toStdString();
        }
    }
}

TEST(SortKeys, CodePointOrder) {
    // Lower-cased texts compare by code point: "z" < "é" (U+00E9), and a
    // character beyond U+FFFF after U+FF01 (UTF-16 alone would put it before).
    EXPECT_LT(compare_code_points(u"z", u"é"), 0);
    EXPECT_LT(compare_code_points(u"\uFF01", QString::fromUcs4(U"\U0001F600")), 0);
    EXPECT_LT(compare_code_points(u"ab", u"abc"), 0);
    EXPECT_EQ(compare_code_points(u"abc", u"abc"), 0);
    EXPECT_TRUE(make_sort_key("999") < make_sort_key(""));  // numbers before texts
    EXPECT_TRUE(make_sort_key("") < make_sort_key("a"));
    EXPECT_FALSE(make_sort_key("ABC") < make_sort_key("abc"));
    EXPECT_FALSE(make_sort_key("abc") < make_sort_key("ABC"));
    // Keys compare the same whether the first eight characters decide or not.
    const struct {
        QString a, b;
    } less[] = {
        {"abcdefghij", "abcdefghik"}, {"abcdefgh", "abcdefgh0"}, {"abc", QString("abc") + QChar(0)},
        {QString("ab") + QChar(0) + "z", "ab" + QString(QChar(1))}, {"\uFF01", QString::fromUcs4(U"x\U0001F600").mid(1)},
        {"Z", "é"}, {"", "0a"},
    };
    for (const auto& c : less) {
        EXPECT_TRUE(make_sort_key(c.a) < make_sort_key(c.b)) << c.a.toStdString() << " < " << c.b.toStdString();
        EXPECT_FALSE(make_sort_key(c.b) < make_sort_key(c.a)) << c.b.toStdString();
    }
    EXPECT_TRUE(make_pair_sort_key("2024-05-01", "09:00:00") < make_pair_sort_key("2024-05-01", "10:00:00"));
    EXPECT_FALSE(make_pair_sort_key("2024-05-02", "09:00:00") < make_pair_sort_key("2024-05-01", "10:00:00"));
}

// ---------------------------------------------------------------- sorting

struct SortCase {
    const char* name;
    bool qso_table;            // Logged QSOs columns, else Band Activity
    QString col;               // sorted column
    QList<QStringList> rows;   // per row: value of `col` (or date,time), label
    bool desc;
    QStringList expected;      // labels in the expected order
};

class SortExamples : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortExamples, OrdersRows) {
    const SortCase& c = GetParam();
    SortState state{c.col, c.desc};
    SortableTable t(c.qso_table ? QSO_COLUMNS : BAND_COLUMNS, c.qso_table ? QSO_HEADINGS : BAND_HEADINGS,
                    c.qso_table ? QSO_WIDTHS : BAND_WIDTHS, state);
    SortableTableModel& m = *t.table_model();
    const QString label_col = c.qso_table ? "detail" : "message";
    for (const QStringList& r : c.rows) {
        QMap<QString, QString> cells{{label_col, r.last()}};
        if (c.col == "date") {
            cells["date"] = r[0];
            cells["time"] = r[1];
        } else {
            cells[c.col] = r[0];
        }
        m.append_row(make_row(m, cells));
    }
    t.apply_sort();
    EXPECT_EQ(column_texts(m, label_col), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SortExamples,
    ::testing::Values(
        SortCase{"SnrNumericAscending", false, "snr", {{"15", "a"}, {"-12", "b"}, {"3", "c"}}, false, {"b", "c", "a"}},
        SortCase{"SnrNumericDescending", false, "snr", {{"15", "a"}, {"-12", "b"}, {"3", "c"}}, true, {"a", "c", "b"}},
        SortCase{"SignedReports", true, "rst_s", {{"+05", "a"}, {"-10", "b"}, {"0", "c"}}, false, {"b", "c", "a"}},
        SortCase{"NumbersBeforeTextsAscending", false, "delta", {{"abc", "t1"}, {"700", "n1"}, {"", "e"}, {"-3", "n2"}},
                 false, {"n2", "n1", "e", "t1"}},
        SortCase{"TextsBeforeNumbersDescending", false, "delta", {{"abc", "t1"}, {"700", "n1"}, {"", "e"}, {"-3", "n2"}},
                 true, {"t1", "e", "n1", "n2"}},
        SortCase{"TimesAndBandsAreTexts", true, "band", {{"20m", "a"}, {"160m", "b"}, {"6m", "c"}}, false, {"b", "a", "c"}},
        SortCase{"TextsLowerCased", false, "call", {{"dl1abc", "a"}, {"DK2XY", "b"}, {"ea3", "c"}}, false, {"b", "a", "c"}},
        SortCase{"EmptyCountryFirst", true, "country",
                 {{"         Germany", "de"}, {"", "none"}, {"         Austria", "oe"}}, false, {"none", "oe", "de"}},
        SortCase{"SameDaySortsByTime", true, "date",
                 {{"2024-05-01", "12:00:00", "noon"}, {"2024-05-01", "09:30:00", "morning"},
                  {"2024-04-30", "23:59:59", "eve"}, {"2024-05-01", "18:00:00", "night"}},
                 false, {"eve", "morning", "noon", "night"}},
        SortCase{"DateDescending", true, "date",
                 {{"2024-05-01", "12:00:00", "noon"}, {"2024-05-01", "09:30:00", "morning"},
                  {"2024-04-30", "23:59:59", "eve"}},
                 true, {"noon", "morning", "eve"}},
        SortCase{"EqualKeysKeepOrderAscending", false, "call", {{"K1A", "1"}, {"AA1", "2"}, {"K1A", "3"}, {"AA1", "4"}},
                 false, {"2", "4", "1", "3"}},
        SortCase{"EqualKeysKeepOrderDescending", false, "call", {{"K1A", "1"}, {"AA1", "2"}, {"K1A", "3"}, {"AA1", "4"}},
                 true, {"1", "3", "2", "4"}},
        SortCase{"UnknownColumnKeepsOrder", false, "nope", {{"x", "1"}, {"a", "2"}}, false, {"1", "2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sorting, StableAgainstThePresentOrderNotTheInsertionOrder) {
    // Sort by time, then by callsign: rows with the same callsign keep the
    // time order, ascending and descending alike (not the reverse of it).
    SortState state{"time", false};
    SortableTable t(BAND_COLUMNS, BAND_HEADINGS, BAND_WIDTHS, state);
    SortableTableModel& m = *t.table_model();
    const QList<QStringList> rows = {{"120030", "K1A", "a"}, {"120000", "AA1", "b"},
                                     {"120015", "K1A", "c"}, {"120045", "AA1", "d"}};
    for (const auto& r : rows) m.append_row(make_row(m, {{"time", r[0]}, {"call", r[1]}, {"message", r[2]}}));
    t.apply_sort();
    EXPECT_EQ(column_texts(m, "message"), (QStringList{"b", "c", "a", "d"}));
    t.apply_sort("call", false);
    EXPECT_EQ(column_texts(m, "message"), (QStringList{"b", "d", "c", "a"}));
    t.apply_sort("time", false);
    t.apply_sort("call", true);
    EXPECT_EQ(column_texts(m, "message"), (QStringList{"c", "a", "b", "d"}));
}

TEST(Sorting, KeepsIdsSelectionAndTags) {
    SortState state{"snr", false};
    SortableTable t(BAND_COLUMNS, BAND_HEADINGS, BAND_WIDTHS, state);
    SortableTableModel& m = *t.table_model();
    const RowId a = m.append_row(make_row(m, {{"snr", "5"}, {"message", "a"}}));
    const RowId b = m.append_row(make_row(m, {{"snr", "-5"}, {"message", "b"}}));
    const RowId c = m.insert_row(0, make_row(m, {{"snr", "0"}, {"message", "c"}}));
    m.set_tag(a, RowTag::Fail);
    t.select_row(a);
    t.apply_sort();
    EXPECT_EQ(m.row_ids(), (std::vector<RowId>{b, c, a}));
    EXPECT_EQ(t.selected_row_ids(), std::vector<RowId>{a});
    EXPECT_EQ(m.data(m.index(m.row_of(a), 0), Qt::ForegroundRole).value<QColor>(), QColor("#c62828"));
    EXPECT_EQ(m.cell(a, u"message"), "a");
}

// ---------------------------------------------------------------- rows

TEST(Rows, InsertUpdateRemoveByStableIds) {
    SortState state{"time", true};
    SortableTable t(BAND_COLUMNS, BAND_HEADINGS, BAND_WIDTHS, state);
    SortableTableModel& m = *t.table_model();
    const RowId first = m.append_row(make_row(m, {{"call", "A"}}));
    const RowId top = m.insert_row(0, make_row(m, {{"call", "B"}}));
    const RowId clamped = m.insert_row(99, make_row(m, {{"call", "C"}}));
    EXPECT_EQ(column_texts(m, "call"), (QStringList{"B", "A", "C"}));
    EXPECT_EQ(m.oldest_row(), first);
    EXPECT_EQ(m.row_id_at(0), top);
    EXPECT_EQ(m.row_id_at(3), NO_ROW);

    EXPECT_TRUE(m.set_cell(first, u"snr", "-7"));
    EXPECT_EQ(m.cell(first, u"snr"), "-7");
    EXPECT_FALSE(m.set_cell(first, u"nope", "x"));
    EXPECT_TRUE(m.set_cells(top, {"1200", "3"}));
    EXPECT_EQ(m.cell(top, u"call"), "");  // missing trailing cells read ""

    const struct {
        RowTag tag;
        QColor color;
    } tags[] = {{RowTag::Ok, QColor("#1a7f37")}, {RowTag::Fail, QColor("#c62828")},
                {RowTag::Pending, QColor("#b8860b")}, {RowTag::None, QColor()}};
    for (const auto& tc : tags) {
        EXPECT_TRUE(m.set_tag(clamped, tc.tag));
        const QVariant v = m.data(m.index(m.row_of(clamped), 3), Qt::ForegroundRole);
        EXPECT_EQ(v.isValid() ? v.value<QColor>() : QColor(), tc.color);
    }

    auto payload = std::make_shared<QString>("record");
    EXPECT_TRUE(m.set_user(first, payload));
    EXPECT_TRUE(m.set_key(first, 42));
    EXPECT_EQ(*m.user_as<QString>(first), "record");
    EXPECT_EQ(m.row(first)->key, 42);

    EXPECT_TRUE(m.remove_row(top));
    EXPECT_FALSE(m.remove_row(top));
    EXPECT_FALSE(m.set_tag(top, RowTag::Ok));
    EXPECT_EQ(m.row_ids(), (std::vector<RowId>{first, clamped}));
    EXPECT_EQ(m.row_of(clamped), 1);

    m.clear();
    EXPECT_EQ(m.row_count(), 0);
    EXPECT_EQ(m.oldest_row(), NO_ROW);
    EXPECT_GT(m.append_row(make_row(m, {})), clamped);  // ids never reused
}

TEST(Rows, ReplaceAllRowsInOneReset) {
    SortState state{"date", true};
    SortableTable t(QSO_COLUMNS, QSO_HEADINGS, QSO_WIDTHS, state);
    SortableTableModel& m = *t.table_model();
    m.append_row(make_row(m, {{"call", "old"}}));
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&m, &QAbstractItemModel::rowsInserted);
    std::vector<TableRow> rows;
    for (int i = 0; i < 1000; ++i) {
        TableRow r = make_row(m, {{"call", QString("C%1").arg(i)}});
        r.key = i;
        rows.push_back(std::move(r));
    }
    const RowId first = m.replace_rows(std::move(rows));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(inserts.count(), 0);
    ASSERT_EQ(m.row_count(), 1000);
    EXPECT_EQ(m.row_of(first + 999), 999);
    EXPECT_EQ(m.cell(first + 500, u"call"), "C500");
    EXPECT_EQ(m.row(first + 7)->key, 7);
    EXPECT_EQ(m.replace_rows({}), NO_ROW);
    EXPECT_EQ(m.row_count(), 0);
}

// Rows without cells take their texts from the formatter, wherever a text
// is read: painting, cell(), sorting; rows with cells keep their own, and
// setting one cell of a formatted row keeps the others.
TEST(Rows, FormatterGivesTheTextsOfRowsWithoutCells) {
    SortState state{"date", true};
    SortableTable t(QSO_COLUMNS, QSO_HEADINGS, QSO_WIDTHS, state);
    SortableTableModel& m = *t.table_model();
    int calls = 0;
    m.set_cell_formatter([&calls](const TableRow& row, int column) {
        ++calls;
        return QStringLiteral("%1:%2").arg(row.key).arg(column);
    });
    std::vector<TableRow> rows;
    for (int key : {2, 10, 1}) {
        TableRow r;
        r.key = key;
        rows.push_back(std::move(r));
    }
    const RowId first = m.replace_rows(std::move(rows));
    EXPECT_EQ(calls, 0);  // nothing is formatted ahead
    const RowId own = m.append_row(make_row(m, {{"call", "own"}, {"date", "0:0"}}));
    const int call = m.column_index(u"call");
    const int detail = m.column_index(u"detail");

    struct Read {
        const char* name;
        RowId row;
        int column;
        QString text;
    };
    const Read reads[] = {
        {"formatted", first, call, "2:2"},
        {"formatted_last_column", first + 1, detail, "10:9"},
        {"own_cells", own, call, "own"},
        {"own_missing_cell", own, detail, ""},
        {"beyond_the_columns", first, 99, ""},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(m.cell(r.row, r.column), r.text);
        if (r.column < m.columnCount()) {
            EXPECT_EQ(m.data(m.index(m.row_of(r.row), r.column)).toString(), r.text);
        }
    }

    // Sorting reads the same texts ("date" by date and time).
    m.sort_rows("call", false);
    EXPECT_EQ(column_texts(m, "call"), (QStringList{"10:2", "1:2", "2:2", "own"}));
    m.sort_rows("date", true);
    EXPECT_EQ(column_texts(m, "date"), (QStringList{"2:0", "1:0", "10:0", "0:0"}));

    ASSERT_TRUE(m.set_cell(first, u"status", "sent"));
    EXPECT_EQ(m.cell(first, u"status"), "sent");
    EXPECT_EQ(m.cell(first, u"call"), "2:2");
    EXPECT_EQ(m.cell(first, u"detail"), "2:9");
}

// ---------------------------------------------------------------- headings

TEST(Headings, ArrowsFollowClicksAndHookFiresAfterSort) {
    SortState state{"date", true};
    SortableTable t(QSO_COLUMNS, QSO_HEADINGS, QSO_WIDTHS, state);
    t.setObjectName("tree_qsos");
    t.resize(1100, 300);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    SortableTableModel& m = *t.table_model();

    // The arrow is there before any row.
    EXPECT_EQ(headings(m), (QStringList{"Date ▼", "UTC", "Callsign", "Country", "Band", "Mode", "RST-S",
                                        "RST-R", "QRZ status", "Detail"}));
    m.append_row(make_row(m, {{"date", "2024-01-01"}, {"call", "zz1"}}));
    m.append_row(make_row(m, {{"date", "2024-01-02"}, {"call", "AA1"}}));
    m.append_row(make_row(m, {{"date", "2024-01-03"}, {"call", "mm1"}}));
    t.apply_sort();

    QStringList seen_order;
    SortState seen_state;
    QObject::connect(&t, &SortableTable::header_clicked, [&](const QString&) {
        seen_order = column_texts(m, "call");
        seen_state = t.sort_state();
    });
    QSignalSpy clicks(&t, &SortableTable::header_clicked);

    auto click_heading = [&](int section) {
        QHeaderView* h = t.horizontalHeader();
        const QPoint p(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, p);
    };
    const struct {
        int section;
        SortState state;
        QStringList calls;
        QString heading;
    } steps[] = {
        {2, {"call", false}, {"AA1", "mm1", "zz1"}, "Callsign ▲"},
        {2, {"call", true}, {"zz1", "mm1", "AA1"}, "Callsign ▼"},
        {0, {"date", false}, {"zz1", "AA1", "mm1"}, "Date ▲"},
    };
    for (const auto& s : steps) {
        click_heading(s.section);
        EXPECT_EQ(state, s.state);
        EXPECT_EQ(seen_state, s.state);  // the hook sees the new state ...
        EXPECT_EQ(seen_order, s.calls);  // ... and the table already re-sorted
        const QStringList hs = headings(m);
        EXPECT_EQ(hs[s.section], s.heading);
        EXPECT_EQ(hs.filter(u"▲").size() + hs.filter(u"▼").size(), 1);  // active heading only
    }
    EXPECT_EQ(clicks.count(), 3);
}

TEST(Headings, FailingHookDoesNotStopTheTable) {
    SortState state{"time", true};
    SortableTable t(BAND_COLUMNS, BAND_HEADINGS, BAND_WIDTHS, state);
    QObject::connect(&t, &SortableTable::header_clicked,
                     [](const QString&) { throw std::runtime_error("disk full"); });
    t.on_header_click("snr");
    EXPECT_EQ(state, (SortState{"snr", false}));
    EXPECT_EQ(t.table_model()->heading_display(1), "SNR ▲");
    t.on_header_click("snr");
    EXPECT_EQ(state, (SortState{"snr", true}));
}

TEST(Headings, MissingHeadingShowsIdAndUnknownColumnHasNoArrow) {
    SortState state{"gone", false};
    SortableTable t({"a", "b"}, {{"a", "A"}}, {}, state);
    EXPECT_EQ(headings(*t.table_model()), (QStringList{"A", "b"}));
    t.update_header_indicator("b", false);
    EXPECT_EQ(headings(*t.table_model()), (QStringList{"A", "b ▲"}));
}

TEST(SortStateJson, ReadsAndFallsBack) {
    const SortState fallback{"date", true};
    const QStringList cols = QSO_COLUMNS;
    const struct {
        const char* json;
        SortState expected;
    } cases[] = {
        {R"({"col":"call","desc":false})", {"call", false}},
        {R"({"col":"call","desc":true})", {"call", true}},
        {R"({"col":"call"})", {"call", false}},
        {R"({"col":"call","desc":"yes"})", {"call", false}},
        {R"({"col":"snr","desc":true})", fallback},
        {R"({"desc":false})", fallback},
        {R"({"col":7})", fallback},
        {R"("date")", fallback},
        {R"(null)", fallback},
    };
    for (const auto& c : cases) {
        SettingsDocument file = DEFAULTS();
        file["qso_sort"] = SettingsDocument::parse(c.json);
        EXPECT_EQ(sort_state_for_columns(read_settings(file).qso_sort.value(), cols, fallback), c.expected) << c.json;
    }
    // Written as the file holds it.
    Settings next;
    next.qso_sort = SortState{"call", true};
    SettingsDocument file = DEFAULTS();
    write_settings(file, next, Settings{});
    EXPECT_EQ(file["qso_sort"].dump(), R"({"col":"call","desc":true})");
}

// ---------------------------------------------------------------- view

TEST(View, ColumnsLayoutAndRowSignals) {
    SortState state{"time", true};
    SortableTable t(BAND_COLUMNS, BAND_HEADINGS, BAND_WIDTHS, state);
    t.resize(600, 300);  // narrower than the columns: no stretching
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    SortableTableModel& m = *t.table_model();
    // The given widths, or the heading's with its arrow where that is wider.
    for (int i = 0; i < BAND_COLUMNS.size(); ++i) {
        EXPECT_GE(t.columnWidth(i), BAND_WIDTHS[BAND_COLUMNS[i]]) << BAND_COLUMNS[i].toStdString();
        EXPECT_GT(t.columnWidth(i), t.fontMetrics().horizontalAdvance(m.heading_display(i)))
            << BAND_COLUMNS[i].toStdString();
    }
    EXPECT_EQ(t.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(t.selectionBehavior(), QAbstractItemView::SelectRows);

    const RowId a = m.append_row(make_row(m, {{"call", "A"}}));
    const RowId b = m.append_row(make_row(m, {{"call", "B"}}));
    EXPECT_EQ(Qt::Alignment(m.data(m.index(0, 3), Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask,
              Qt::AlignLeft);

    QSignalSpy menus(&t, &SortableTable::row_context_menu);
    QSignalSpy doubles(&t, &SortableTable::row_double_clicked);
    const QPoint on_b = t.visualRect(m.index(m.row_of(b), 3)).center();
    QContextMenuEvent ev(QContextMenuEvent::Mouse, on_b, t.viewport()->mapToGlobal(on_b));
    QApplication::sendEvent(t.viewport(), &ev);
    const QPoint below(on_b.x(), t.viewport()->height() - 2);
    QContextMenuEvent ev2(QContextMenuEvent::Mouse, below, t.viewport()->mapToGlobal(below));
    QApplication::sendEvent(t.viewport(), &ev2);
    ASSERT_EQ(menus.count(), 2);
    EXPECT_EQ(menus[0][0].value<RowId>(), b);
    EXPECT_EQ(menus[0][1].toPoint(), t.viewport()->mapToGlobal(on_b));
    EXPECT_EQ(menus[1][0].value<RowId>(), NO_ROW);

    const QPoint on_a = t.visualRect(m.index(m.row_of(a), 0)).center();
    QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, on_a);  // the view pairs the double click with a press
    QTest::mouseDClick(t.viewport(), Qt::LeftButton, {}, on_a);
    ASSERT_EQ(doubles.count(), 1);
    EXPECT_EQ(doubles[0][0].value<RowId>(), a);
}

// A cell too narrow for its text shows the whole text in a tooltip when
// hovered; a cell that shows all of it has none. The 90 px "QRZ status"
// column is the case met in use.
TEST(View, CutCellsShowTheirWholeTextAsTooltip) {
    SortState state{"date", true};
    SortableTable t(QSO_COLUMNS, QSO_HEADINGS, QSO_WIDTHS, state);
    t.resize(1000, 200);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    SortableTableModel& m = *t.table_model();
    const int status = m.column_index(u"status");
    const struct {
        const char* status;
        bool cut;
    } cases[] = {
        {"OK (LOGID 1234567890)", true},
        {"OK", false},
        {"", false},
        {"FAIL: duplicate QSO refused by the server", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        m.clear();
        const RowId id = m.append_row(make_row(m, {{"status", c.status}, {"call", "K1ABC"}}));
        // A new row widens its columns to its texts; the operator narrowed
        // this one again.
        t.horizontalHeader()->resizeSection(status, 90);
        const QString expected = c.cut ? QString(c.status) : QString();
        EXPECT_EQ(t.cell_tooltip(id, status), expected);
        EXPECT_EQ(t.cell_tooltip(id, m.column_index(u"call")), QString());

        // The real hover: a tooltip event on the cell.
        QToolTip::hideText();  // gone a moment later
        ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        const QPoint at = t.visualRect(m.index(m.row_of(id), status)).center();
        QHelpEvent help(QEvent::ToolTip, at, t.viewport()->mapToGlobal(at));
        QApplication::sendEvent(t.viewport(), &help);
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), expected);
    }
    // Widened by the operator, the column shows the text whole: no tooltip.
    t.horizontalHeader()->resizeSection(status, 400);
    const RowId id = m.append_row(make_row(m, {{"status", "OK (LOGID 1234567890)"}}));
    EXPECT_EQ(t.cell_tooltip(id, status), QString());
    QToolTip::hideText();
}

// The operator resizes a column by dragging the edge of its heading.
TEST(View, HeadingsAreResizedByDragging) {
    SortState state{"date", true};
    SortableTable t(QSO_COLUMNS, QSO_HEADINGS, QSO_WIDTHS, state);
    t.resize(1000, 200);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    QHeaderView* h = t.horizontalHeader();
    const int status = t.table_model()->column_index(u"status");
    const int before = h->sectionSize(status);
    ASSERT_GE(before, 90);
    const int edge = h->sectionViewportPosition(status) + h->sectionSize(status) - 1;
    const int y = h->height() / 2;
    QWidget* vp = h->viewport();
    auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        const QPointF local(x, y);
        QMouseEvent e(type, local, vp->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    };
    send(QEvent::MouseMove, edge, Qt::NoButton);
    send(QEvent::MouseButtonPress, edge, Qt::LeftButton);
    send(QEvent::MouseMove, edge + 60, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, edge + 60, Qt::NoButton);
    EXPECT_EQ(h->sectionSize(status), before + 60);
    // A drag is not a click: the order stays.
    EXPECT_EQ(state, (SortState{"date", true}));
}

// ---------------------------------------------------------------- colours

// The shade of a status or row colour on the backgrounds of light and dark
// themes: kept as given on a light theme; on a dark one readable (contrast
// at least 4.5:1), the same hue, and no lighter than it needs to be.
TEST(TextContrast, ShadeByBackgroundLightness) {
    const QColor green("#1a7f37"), amber("#b8860b"), red("#c62828"), gray("#bebebe");
    const struct {
        const char* background;
        bool keeps_given;  // every status colour as given
    } backgrounds[] = {
        {"#efefef", true},   // light window
        {"#ffffff", true},   // light base (table rows)
        {"#353535", false},  // dark window
        {"#2a2a2a", false},  // dark base
        {"#31363b", false},  // another dark theme's window
        {"#232629", false},  // and its base
        {"#000000", false},
    };
    for (const auto& b : backgrounds) {
        const QColor bg(b.background);
        for (const QColor& given : {green, amber, red, gray}) {
            SCOPED_TRACE(std::string(b.background) + " " + given.name().toStdString());
            const QColor shade = readable_text_color(given, bg);
            if (b.keeps_given) {
                EXPECT_EQ(shade, given);
                continue;
            }
            EXPECT_GE(contrast_ratio(shade, bg), MIN_TEXT_CONTRAST);
            if (contrast_ratio(given, bg) >= MIN_TEXT_CONTRAST) {
                EXPECT_EQ(shade, given);  // already readable: as given
                continue;
            }
            EXPECT_GT(shade.lightnessF(), given.lightnessF());
            EXPECT_NEAR(shade.hslHueF(), given.hslHueF(), 2.0 / 360);
            // Just enough: a clearly darker step of it would not do.
            const QColor less = QColor::fromHslF(shade.hslHueF(), shade.hslSaturationF(), shade.lightnessF() - 0.03f);
            EXPECT_LT(contrast_ratio(less, bg), MIN_TEXT_CONTRAST);
        }
    }
    // A light text on a light background (a dark theme's text on the amber of
    // the radio bar) goes dark enough; a dark one stays.
    const QColor bar("#ffb74d");
    EXPECT_GE(contrast_ratio(readable_text_color(Qt::white, bar), bar), MIN_TEXT_CONTRAST);
    EXPECT_EQ(readable_text_color(Qt::black, bar), QColor(Qt::black));
    // Contrast ratios as defined: black on white 21, a colour on itself 1.
    EXPECT_NEAR(contrast_ratio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrast_ratio(red, red), 1.0, 1e-9);
}

// Row tags are drawn in the given colours on a light theme, readable ones on
// a dark theme.
TEST(TextContrast, RowTagsFollowTheApplicationPalette) {
    const QPalette before = QApplication::palette();
    SortState state{"date", true};
    SortableTable t(QSO_COLUMNS, QSO_HEADINGS, QSO_WIDTHS, state);
    SortableTableModel& m = *t.table_model();
    std::vector<std::pair<RowId, QColor>> rows;
    for (RowTag tag : {RowTag::Ok, RowTag::Fail, RowTag::Pending}) {
        TableRow r = make_row(m, {{"call", "K1ABC"}});
        r.tag = tag;
        rows.emplace_back(m.append_row(std::move(r)), row_tag_color(tag));
    }
    auto color_of = [&](RowId id) {
        return m.data(m.index(m.row_of(id), 0), Qt::ForegroundRole).value<QColor>();
    };
    for (const auto& [id, given] : rows) EXPECT_EQ(color_of(id), given);

    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor("#353535"));
    dark.setColor(QPalette::Base, QColor("#2a2a2a"));
    dark.setColor(QPalette::Text, Qt::white);
    QApplication::setPalette(dark);
    for (const auto& [id, given] : rows) {
        EXPECT_GE(contrast_ratio(color_of(id), QColor("#2a2a2a")), MIN_TEXT_CONTRAST) << given.name().toStdString();
        EXPECT_NEAR(color_of(id).hslHueF(), given.hslHueF(), 2.0 / 360);
    }
    QApplication::setPalette(before);
}

// ---------------------------------------------------------------- flags

class Flags : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        write_png(_dir.filePath("DE.png"), {16, 11}, Qt::red);
        write_png(_dir.filePath("_unknown.png"), {12, 9}, Qt::blue);
        write_bytes(_dir.filePath("XX.png"), "not a png at all");
        write_bytes(_dir.filePath("secret.png"), "x");
        ASSERT_TRUE(_bare.isValid());  // no placeholder here
        write_png(_bare.filePath("DE.png"), {16, 11}, Qt::red);
    }
    QTemporaryDir _dir, _bare;
};

TEST_F(Flags, ImageOrPlaceholderOrNonePerCase) {
    const QSize DE(16, 11), UNKNOWN(12, 9), NONE;
    const struct {
        bool with_placeholder;
        std::optional<QString> flag;
        QSize expected;
    } cases[] = {
        {true, QString("DE"), DE},
        {true, QString("FR"), UNKNOWN},         // no own file
        {true, QString(""), UNKNOWN},           // country not found (QSO and logbook rows)
        {true, std::nullopt, NONE},             // no flag asked (Band Activity without country)
        {true, QString("XX"), NONE},            // own file broken: placeholder not tried
        {true, QString("../secret"), UNKNOWN},  // not a plain name: never a path
        {false, QString("DE"), DE},
        {false, QString("FR"), NONE},           // placeholder missing too
        {false, QString(""), NONE},
    };
    FlagCache with(_dir.path()), without(_bare.path());
    for (const auto& c : cases) {
        SortState state{"time", true};
        SortableTable t(BAND_COLUMNS, BAND_HEADINGS, BAND_WIDTHS, state, nullptr,
                        c.with_placeholder ? &with : &without);
        SortableTableModel& m = *t.table_model();
        TableRow r = make_row(m, {{"country", "         Somewhere"}});
        r.flag = c.flag;
        m.append_row(std::move(r));
        const QVariant v = m.data(m.index(0, 4), SortableTableModel::FLAG_ROLE);
        EXPECT_EQ(v.isValid() ? v.value<QPixmap>().size() : QSize(), c.expected)
            << c.flag.value_or("<none>").toStdString() << " placeholder=" << c.with_placeholder;
        EXPECT_FALSE(m.data(m.index(0, 3), SortableTableModel::FLAG_ROLE).isValid());  // other columns
    }
}

TEST_F(Flags, EachKeyLoadsOnceAndStaysCached) {
    FlagCache cache(_dir.path());
    EXPECT_EQ(cache.image("DE").size(), QSize(16, 11));
    EXPECT_TRUE(cache.image("XX").isNull());
    ASSERT_TRUE(QFile::remove(_dir.filePath("DE.png")));
    write_png(_dir.filePath("XX.png"), {16, 11}, Qt::green);
    EXPECT_EQ(cache.image("DE").size(), QSize(16, 11));
    EXPECT_TRUE(cache.image("XX").isNull());
    EXPECT_EQ(cache.cached_keys(), 2);
}

// Vector flags come first and are drawn into the 16x11 cell at the ratio
// asked for (the screen's): twice the pixels at 200 %, the same size on the
// screen. A bitmap is the fallback for a code without a vector flag; a broken
// vector flag gives no badge (neither its bitmap nor the placeholder is
// tried). The flags are drawn by the table at the ratio of its device.
TEST_F(Flags, VectorFlagsDrawnAtTheScreensPixelRatio) {
    if (!FlagCache::draws_vector_flags()) GTEST_SKIP() << "built without Qt SVG";
    // Left half red, right half blue: the edge sits at x = 8 of 16.
    write_bytes(_dir.filePath("DE.svg"),
                "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 640 480'>"
                "<rect width='320' height='480' fill='#ff0000'/>"
                "<rect x='320' width='320' height='480' fill='#0000ff'/></svg>");
    write_bytes(_dir.filePath("XX.svg"), "<svg this is not");
    write_png(_dir.filePath("FR.png"), {16, 11}, Qt::green);
    FlagCache cache(_dir.path());
    const struct {
        const char* code;
        qreal ratio;
        QSize pixels;  // none: no image
        QColor left;
    } cases[] = {
        {"DE", 1.0, {16, 11}, Qt::red},  // the vector flag, not DE.png
        {"DE", 2.0, {32, 22}, Qt::red},
        {"DE", 1.5, {24, 17}, Qt::red},
        {"FR", 2.0, {16, 11}, Qt::green},  // a bitmap only: as it is
        {"XX", 1.0, {}, {}},                // own vector flag broken
        {"XX", 2.0, {}, {}},
        {"", 2.0, {12, 9}, Qt::blue},  // the placeholder stays the bitmap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " @" + std::to_string(c.ratio));
        const QPixmap pm = cache.image(c.code, c.ratio);
        if (c.pixels.isEmpty()) {
            EXPECT_TRUE(pm.isNull());
            continue;
        }
        ASSERT_FALSE(pm.isNull());
        EXPECT_EQ(pm.size(), c.pixels);
        const QImage img = pm.toImage();
        EXPECT_EQ(img.pixelColor(1, img.height() / 2), c.left);
        if (QString(c.code) == "DE") {
            EXPECT_EQ(pm.deviceIndependentSize().toSize(), FLAG_SIZE);
            // Sharp at every ratio: the pixels either side of the edge are
            // pure red and pure blue.
            const int edge = img.width() / 2;
            EXPECT_EQ(img.pixelColor(edge - 1, 5), QColor(Qt::red));
            EXPECT_EQ(img.pixelColor(edge, 5), QColor(Qt::blue));
        }
    }

    // The table draws the flag at the ratio of what it paints on.
    SortState state{"time", false};
    SortableTable t(BAND_COLUMNS, BAND_HEADINGS, BAND_WIDTHS, state, nullptr, &cache);
    SortableTableModel& m = *t.table_model();
    TableRow r = make_row(m, {{"country", "         Germany"}});
    r.flag = QString("DE");
    m.append_row(std::move(r));
    QImage canvas(2 * 130, 2 * 21, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(2.0);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        QStyleOptionViewItem option;
        option.initFrom(&t);
        option.rect = QRect(0, 0, 130, 21);
        t.itemDelegate()->paint(&p, option, m.index(0, m.column_index(u"country")));
    }
    // The badge at (2, 5) in cell pixels: 32x22 device pixels, edge at 2*(2+8).
    EXPECT_EQ(canvas.pixelColor(2 * 2 + 1, 2 * 5 + 1), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(2 * 10 - 1, 2 * 10), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(2 * 10, 2 * 10), QColor(Qt::blue));
    EXPECT_EQ(canvas.pixelColor(2 * 18 - 1, 2 * 15), QColor(Qt::blue));
    EXPECT_EQ(canvas.pixelColor(2 * 18 + 1, 2 * 10), QColor(Qt::white));  // just right of the badge
}

TEST(FlagPosition, TwoPixelsInVerticallyCentred) {
    const struct {
        QRect cell;
        QSize image;
        QPoint expected;
    } cases[] = {
        {{100, 40, 130, 21}, {16, 11}, {102, 45}},
        {{0, 0, 130, 20}, {16, 11}, {2, 4}},    // (20 - 11) / 2 rounds down
        {{0, 10, 130, 8}, {16, 11}, {2, 10}},   // taller than the cell: at the top
    };
    for (const auto& c : cases) EXPECT_EQ(FlagDelegate::badge_position(c.cell, c.image), c.expected);
}

TEST_F(Flags, DrawnInTheCountryCellAndFollowScrolling) {
    FlagCache cache(_dir.path());
    SortState state{"time", false};
    SortableTable t(BAND_COLUMNS, BAND_HEADINGS, BAND_WIDTHS, state, nullptr, &cache);
    t.resize(800, 200);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    SortableTableModel& m = *t.table_model();
    for (int i = 0; i < 60; ++i) {
        TableRow r = make_row(m, {{"time", QString("12%1").arg(i, 4, 10, QChar('0'))}, {"country", "         Germany"}});
        if (i % 2 == 0) r.flag = QString("DE");  // odd rows: no flag
        m.append_row(std::move(r));
    }
    t.apply_sort();

    auto pixel_in_badge = [&](int row) {
        const QRect cell = t.visualRect(m.index(row, 4));
        const QPoint p = FlagDelegate::badge_position(cell, {16, 11}) + QPoint(8, 5);
        return t.viewport()->grab().toImage().pixelColor(p);
    };
    EXPECT_EQ(pixel_in_badge(0), QColor(Qt::red));
    EXPECT_NE(pixel_in_badge(1), QColor(Qt::red));

    // Scrolled: the flag is drawn on the row's new place in the same paint.
    t.scrollTo(m.index(40, 0), QAbstractItemView::PositionAtTop);
    EXPECT_EQ(pixel_in_badge(40), QColor(Qt::red));
    EXPECT_NE(pixel_in_badge(41), QColor(Qt::red));

    // A removed row takes its flag with it.
    m.remove_row(m.row_id_at(40));
    EXPECT_NE(pixel_in_badge(40), QColor(Qt::red));
}
