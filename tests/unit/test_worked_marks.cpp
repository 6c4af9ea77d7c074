// Worked-before and new-entity marks of decoded stations against a small
// logbook (QRZ records plus a QSO the program logged), their labels and
// colours, and a QSO logged while the index is in use.
#include "core/dxcc/worked_marks.h"

#include <gtest/gtest.h>

#include <QColor>
#include <cmath>
#include <set>
#include <string>

using namespace vantrel;

namespace {

// The path is put together at compile time from the source directory, so the fixture is found
// whatever directory the tests run in.
const QString SAMPLE = QStringLiteral(VANTREL_SOURCE_DIR "/tests/fixtures/dxcc/cty_sample.csv");

// Read once on first use and then shared by pointer, so the indexes built here look calls up in
// one immutable table.
DxccTablePtr sample_table() {
    static const DxccTablePtr t = [] {
        std::optional<DxccTable> read = DxccTable::read_file(SAMPLE);
        // EXPECT rather than ASSERT, because ASSERT returns nothing and cannot stand in a lambda
        // that returns a value. A failed read is reported in the test that first needs the table,
        // and the empty table below avoids dereferencing an empty optional.
        EXPECT_TRUE(read.has_value());
        return std::make_shared<const DxccTable>(read ? std::move(*read) : DxccTable());
    }();
    return t;
}

// Holds bare pointers, so it is meant for string literals, which outlive the call to record().
struct Field {
    const char16_t* name;
    const char16_t* value;
};

// Fields that are not listed stay absent, which the cases rely on: a record without "dxcc" gets
// its entity from the call, and one without a QRZ status counts as unconfirmed.
RecordPtr record(std::initializer_list<Field> fields) {
    auto r = std::make_shared<LogbookRecord>();
    for (const Field& f : fields) r->set(QStringView(f.name), QStringView(f.value));
    return r;
}

// The logbook every case reads:
//   Germany    20m FT8 confirmed (JO62), 40m MFSK/FT4 unconfirmed (JO50)
//   USA        20m FT8 unconfirmed (FN31)
//   Italy      20m CW confirmed (JN45)
//   England    15m SSB/USB confirmed (IO91), entity from the call
//   Scotland   20m FT8 logged here, not yet on QRZ (IO85)
WorkedIndex sample_index() {
    RecordList logbook;
    auto dl = record({{u"call", u"DL1ABC"}, {u"band", u"20m"}, {u"mode", u"FT8"}, {u"gridsquare", u"JO62QM"},
                      {u"app_qrzlog_status", u"C"}});
    // Set as a number here, while the W1AW and I1ABC records give "dxcc" as text, so the index has
    // to read both forms.
    dl->set_int(u"dxcc", 230);
    logbook.push_back(dl);
    // The upper-case band and lower-case grid are deliberate: the cases ask for "40m" and "JO50"
    // and must still find this QSO. It is also the only German QSO on 40m, so that band stays
    // unconfirmed although 20m is confirmed.
    logbook.push_back(record({{u"call", u"DL2XYZ"}, {u"band", u"40M"}, {u"mode", u"MFSK"}, {u"submode", u"FT4"},
                              {u"gridsquare", u"jo50"}, {u"app_qrzlog_status", u"N"}}));
    logbook.push_back(
        record({{u"call", u"W1AW"}, {u"band", u"20m"}, {u"mode", u"FT8"}, {u"gridsquare", u"FN31"}, {u"dxcc", u"291"}}));
    logbook.push_back(record({{u"call", u"I1ABC"}, {u"band", u"20m"}, {u"mode", u"CW"}, {u"dxcc", u"248"},
                              {u"gridsquare", u"JN45"}, {u"app_qrzlog_status", u"C"}}));
    // Lower-case call and no "dxcc": G0AAA on 15m gets no mark only if this call resolves to
    // England and its confirmation is counted there.
    logbook.push_back(record({{u"call", u"g4xyz"}, {u"band", u"15m"}, {u"mode", u"SSB"}, {u"submode", u"USB"},
                              {u"gridsquare", u"IO91"}, {u"app_qrzlog_status", u"C"}}));
    logbook.push_back(nullptr);  // tolerated
    // The 0 means no entity is given, so it comes from the call. The final false leaves the QSO
    // unconfirmed, which is why GM3XYZ on 20m is expected to show that mark.
    const std::vector<LoggedQso> logged = {{"GM4ABC", "20m", "FT8", "", "IO85", 0, false}};
    WorkedIndex index = WorkedIndex::build(logbook, logged, sample_table());
    // Stations with this call get no marks. Without it K1ABC on 20m would be marked unconfirmed,
    // since W1AW is the only US QSO.
    index.set_own_call(u"K1ABC");
    return index;
}

// One const index for all parameterised cases. A test that adds QSOs or changes the own call must
// take its own from sample_index(), or the cases would depend on the order they run in.
const WorkedIndex& sample() {
    static const WorkedIndex index = sample_index();
    return index;
}

using M = Mark;

struct MarkCase {
    const char* what;
    const char* call;
    const char* grid;
    const char* band;
    const char* mode;
    Marks expected;
};

// Lets GoogleTest print a failing case by its description instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const MarkCase& c) { return os << c.what; }

class MarksOf : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarksOf, Station) {
    const MarkCase& c = GetParam();
    const Marks got = sample().marks(QString::fromLatin1(c.call), QString::fromLatin1(c.grid),
                                     QString::fromLatin1(c.band), QString::fromLatin1(c.mode));
    // The labels are compared first because they read well in a failure message; the comparison
    // after it checks the marks themselves.
    EXPECT_EQ(marks_label(got), marks_label(c.expected));
    EXPECT_EQ(got, c.expected);
}

// The entity marks exclude each other: a new entity is not also a new band, and a new band is not
// also unconfirmed. DL5ABC in JO31 on 15m shows the middle step: Germany is worked on 20m and 40m
// only, so the band is new, and so is the grid there. Without a band, only a new entity can be
// told. An unknown prefix leaves out the entity marks but keeps the grid mark.
INSTANTIATE_TEST_SUITE_P(
    Entities, MarksOf,
    ::testing::Values(MarkCase{"entity never worked", "F5ABC", "JN18", "20m", "FT8", {M::new_dxcc, M::new_grid}},
                      MarkCase{"entity worked on other bands", "DL5ABC", "JO31", "15m", "FT8", {M::new_band, M::new_grid}},
                      MarkCase{"entity confirmed on this band", "DL5ABC", "", "20m", "FT8", {}},
                      MarkCase{"confirmed on another band only", "DL5ABC", "", "40m", "FT4", {M::unconfirmed}},
                      MarkCase{"entity never confirmed", "W9XYZ", "", "20m", "FT8", {M::unconfirmed}},
                      MarkCase{"entity from the call when the record has none", "G0AAA", "", "15m", "FT8", {}},
                      MarkCase{"logged here, not on QRZ: unconfirmed", "GM3XYZ", "", "20m", "FT8", {M::unconfirmed}},
                      MarkCase{"WAE part counts for its DXCC entity", "IT9ABC", "", "20m", "CW", {}},
                      MarkCase{"a band never seen", "DL5ABC", "", "6m", "FT8", {M::new_band}},
                      MarkCase{"no band: only a new entity", "F5ABC", "JN18", "", "FT8", {M::new_dxcc}},
                      MarkCase{"no band, worked entity", "DL5ABC", "JO31", "", "FT8", {}},
                      MarkCase{"unknown prefix has no entity", "5Z4ABC", "KI88", "20m", "FT8", {M::new_grid}}));

// Grids count per band and by four characters: JO62QM in the logbook covers JO62 on 20m, while
// JO50, worked on 40m, is still new on 20m. The cut applies to records only; a six-character grid
// from the decoded station gives no grid mark. RR73 has the shape of a locator but is a sign-off,
// so it must not count as a new grid.
INSTANTIATE_TEST_SUITE_P(
    Grids, MarksOf,
    ::testing::Values(MarkCase{"grid worked only on another band", "DL5ABC", "JO50", "20m", "FT8", {M::new_grid}},
                      MarkCase{"grid of a six-character locator", "DL5ABC", "JO62", "20m", "FT8", {}},
                      MarkCase{"grid in lower case", "DL5ABC", "jo62", "20m", "FT8", {}},
                      MarkCase{"lower-case grid of a record", "DL5ABC", "JO50", "40m", "FT8", {M::unconfirmed}},
                      MarkCase{"no grid", "DL5ABC", "", "20m", "FT8", {}},
                      MarkCase{"a sign-off is no grid", "F5ABC", "RR73", "20m", "FT8", {M::new_dxcc}},
                      MarkCase{"a six-character grid is not taken", "F5ABC", "JN18AB", "20m", "FT8", {M::new_dxcc}}));

// Worked-before needs the same call, band and mode key, whereas unconfirmed looks at entity and
// band only. So DL1ABC on 40m FT8 is not worked before, yet shows unconfirmed because of the QSO
// with DL2XYZ on that band.
INSTANTIATE_TEST_SUITE_P(
    Calls, MarksOf,
    ::testing::Values(MarkCase{"call worked on this band and mode", "DL1ABC", "JO62", "20m", "FT8", {M::worked_before}},
                      MarkCase{"call worked in another mode", "DL1ABC", "", "20m", "CW", {}},
                      MarkCase{"call worked on another band", "DL1ABC", "", "40m", "FT8", {M::unconfirmed}},
                      MarkCase{"FT4 is MFSK with submode FT4", "DL2XYZ", "", "40m", "FT4",
                               {M::unconfirmed, M::worked_before}},
                      MarkCase{"case does not matter", "dl1abc", "jo62", "20M", "ft8", {M::worked_before}},
                      MarkCase{"SSB is SSB whatever the sideband", "G4XYZ", "IO91", "15m", "SSB", {M::worked_before}},
                      MarkCase{"QSO logged here counts", "GM4ABC", "IO85", "20m", "FT8",
                               {M::unconfirmed, M::worked_before}},
                      MarkCase{"hashed call in brackets", "<DL1ABC>", "", "20m", "FT8", {M::worked_before}}));

// A suffix matters differently for each check. DL1ABC/P is not the call worked before but still
// resolves to Germany, while K1ABC/P is still recognised as the own call. An unresolved hash or an
// empty call gives no marks, not even for a grid that is new on the band.
INSTANTIATE_TEST_SUITE_P(
    Forms, MarksOf,
    ::testing::Values(MarkCase{"portable is another call, same entity", "DL1ABC/P", "", "20m", "FT8", {}},
                      MarkCase{"portable on a new band", "DL1ABC/P", "", "15m", "FT8", {M::new_band}},
                      MarkCase{"maritime mobile has no entity", "DL1ABC/MM", "JO62", "15m", "FT8", {M::new_grid}},
                      MarkCase{"prefix part decides the entity", "F/DL1ABC", "", "20m", "FT8", {M::new_dxcc}},
                      MarkCase{"unresolved hash", "<...>", "JO62", "15m", "FT8", {}},
                      MarkCase{"no call", "", "JO62", "15m", "FT8", {}},
                      MarkCase{"own call", "K1ABC", "FN42", "20m", "FT8", {}},
                      MarkCase{"own call portable", "K1ABC/P", "FN42", "20m", "FT8", {}},
                      MarkCase{"own call hashed", "<K1ABC>", "FN42", "20m", "FT8", {}}));

TEST(WorkedIndex, QsoJustLoggedChangesTheMarksAtOnce) {
    // A separate index, since this test changes it.
    WorkedIndex index = sample_index();
    const std::size_t before = index.qso_count();
    // Five records plus the QSO logged here; the null entry is not counted.
    EXPECT_EQ(before, 6u);
    EXPECT_EQ(index.marks(u"F5ABC", u"JN18", u"20m", u"FT8"), (Marks{M::new_dxcc, M::new_grid}));
    index.add_qso({"F5ABC", "20m", "FT8", "", "JN18", 0, false});
    EXPECT_EQ(index.qso_count(), before + 1);
    EXPECT_EQ(index.marks(u"F5ABC", u"JN18", u"20m", u"FT8"), (Marks{M::unconfirmed, M::worked_before}));
    // Another French call sees the new QSO at once, but only on 20m: on 40m the band and the grid
    // are both still new.
    EXPECT_EQ(index.marks(u"F6XYZ", u"JN18", u"40m", u"FT8"), (Marks{M::new_band, M::new_grid}));
    EXPECT_EQ(index.marks(u"F6XYZ", u"JN18", u"20m", u"FT8"), (Marks{M::unconfirmed}));
    // A confirmed QSO (a record that arrives from QRZ) clears "unconfirmed".
    index.add_record(*record({{u"call", u"F6XYZ"}, {u"band", u"20m"}, {u"mode", u"FT4"}, {u"app_qrzlog_status", u"C"}}));
    // The confirmation came from another call and another mode. It counts for the entity on that
    // band, so F5ABC loses its unconfirmed mark too.
    EXPECT_EQ(index.marks(u"F5ABC", u"", u"20m", u"FT8"), (Marks{M::worked_before}));
    // Clearing the own call gives it marks again.
    index.set_own_call(u"");
    EXPECT_EQ(index.marks(u"K1ABC", u"", u"20m", u"FT8"), (Marks{M::unconfirmed}));
}

// The record's own "dxcc" does not help here: without a table a station's call resolves to 0, no
// entity, and the entity marks are left out. Grid and call marks do not need the table.
TEST(WorkedIndex, WithoutACountryTableOnlyGridAndCallMarks) {
    RecordList logbook = {record({{u"call", u"DL1ABC"}, {u"band", u"20m"}, {u"mode", u"FT8"}, {u"gridsquare", u"JO62"},
                                  {u"dxcc", u"230"}, {u"app_qrzlog_status", u"C"}})};
    const WorkedIndex index = WorkedIndex::build(logbook, {}, nullptr);
    EXPECT_EQ(index.entity_of(u"DL1ABC"), 0);
    EXPECT_EQ(index.marks(u"DL1ABC", u"JO62", u"20m", u"FT8"), (Marks{M::worked_before}));
    EXPECT_EQ(index.marks(u"F5ABC", u"JN18", u"20m", u"FT8"), (Marks{M::new_grid}));
    const WorkedIndex empty;
    EXPECT_EQ(empty.marks(u"F5ABC", u"JN18", u"20m", u"FT8"), (Marks{M::new_grid}));
}

TEST(WorkedIndex, ManyBandsBeyondTheBitsAreIgnored) {
    // Only 64 band names fit; QSOs on further names still count for their
    // entity and never corrupt another band's bits.
    std::vector<LoggedQso> logged;
    // Six more names than fit: b10 gets a bit, b69 does not. The QSOs are flagged confirmed, so no
    // unconfirmed mark blurs the result.
    for (int i = 0; i < 70; ++i)
        logged.push_back({"DL1ABC", QString("b%1").arg(i), "FT8", "", "JO62", 0, true});
    const WorkedIndex index = WorkedIndex::build({}, logged, sample_table());
    EXPECT_EQ(index.marks(u"DL1ABC", u"JO62", u"b10", u"FT8"), (Marks{M::worked_before}));
    // The QSO on b69 is not found as a band, grid or call entry, so the band and grid look new.
    // The entity is still known as worked, otherwise this would be a new entity as for F5ABC
    // below.
    EXPECT_EQ(index.marks(u"DL1ABC", u"JO62", u"b69", u"FT8"), (Marks{M::new_band, M::new_grid}));
    EXPECT_EQ(index.marks(u"F5ABC", u"", u"b69", u"FT8"), (Marks{M::new_dxcc}));
}

// --- Modes ------------------------------------------------------------------

struct ModeCase {
    const char16_t* mode;
    const char16_t* submode;
    const char16_t* key;
};

// The fields are UTF-16, which a narrow stream cannot print as text, hence the detour through
// QString.
std::ostream& operator<<(std::ostream& os, const ModeCase& c) {
    return os << QStringView(c.mode).toString().toStdString() << "/" << QStringView(c.submode).toString().toStdString();
}

class ModeKey : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeKey, Folds) {
    EXPECT_EQ(mode_key(QStringView(GetParam().mode), QStringView(GetParam().submode)),
              QStringView(GetParam().key).toString());
}

// A submode replaces the mode where it names a mode of its own (MFSK with FT4 gives FT4, PSK with
// PSK31 gives PSK31) and is dropped where it is a variant (SSB with USB stays SSB, JT65 with JT65B
// stays JT65). MFSK alone stays MFSK. Case and surrounding spaces do not matter.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeKey,
    ::testing::Values(ModeCase{u"FT8", u"", u"FT8"}, ModeCase{u"ft4", u"", u"FT4"}, ModeCase{u"MFSK", u"FT4", u"FT4"},
                      ModeCase{u"mfsk", u"fst4", u"FST4"}, ModeCase{u"MFSK", u"Q65", u"Q65"},
                      ModeCase{u"MFSK", u"JS8", u"JS8"}, ModeCase{u"MFSK", u"", u"MFSK"},
                      ModeCase{u"PSK", u"PSK31", u"PSK31"}, ModeCase{u"SSB", u"USB", u"SSB"},
                      ModeCase{u"JT65", u"JT65B", u"JT65"}, ModeCase{u" FT8 ", u"", u"FT8"}));

// The upload judgement's look-up: a QSO sent as FT4 is the logbook's entry
// written either way, and not an entry of another mode.
TEST(SameQso, ComparesModesByTheirKey) {
    // Call, band, date and time are the same in each record, so the mode alone decides the
    // comparison. A null submode leaves the field out altogether.
    auto rec = [](const char* mode, const char* submode) {
        LogbookRecord r;
        r.set(u"call", QStringLiteral("DL1ABC"));
        r.set(u"band", QStringLiteral("20m"));
        r.set(u"qso_date", QStringLiteral("20240501"));
        r.set(u"time_on", QStringLiteral("123415"));
        r.set(u"mode", QString::fromLatin1(mode));
        if (submode) r.set(u"submode", QString::fromLatin1(submode));
        return r;
    };
    const std::optional<QsoIdentity> sent = qso_identity(rec("MFSK", "FT4"));
    const std::optional<QsoIdentity> old_row = qso_identity(rec("FT4", nullptr));
    ASSERT_TRUE(sent && old_row);
    // The identity holds the folded key, not the MFSK that was written in the record.
    EXPECT_EQ(sent->mode, "FT4");
    struct Case {
        const char* mode;
        const char* submode;
        bool same;
    } cases[] = {{"MFSK", "FT4", true}, {"FT4", nullptr, true}, {"ft4", nullptr, true},
                 {"FT8", nullptr, false}, {"MFSK", "Q65", false}, {"MFSK", nullptr, false}};
    // Each record is compared with both identities, so an FT4 QSO matches whichever way either
    // side wrote it. MFSK without a submode is not taken for FT4.
    for (const Case& c : cases) {
        EXPECT_EQ(is_same_qso(*sent, rec(c.mode, c.submode)), c.same) << c.mode;
        EXPECT_EQ(is_same_qso(*old_row, rec(c.mode, c.submode)), c.same) << c.mode;
    }
}

// --- Labels and colours -----------------------------------------------------

double luminance(const char* hex) {
    const QColor c(QString::fromLatin1(hex));
    EXPECT_TRUE(c.isValid()) << hex;
    // Undoes the sRGB curve, because the weights below apply to linear light. They add up to 1, so
    // black gives 0 and white gives 1.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter colour goes on top, so it does not matter which of the two is the text. The result
// runs from 1 for equal colours to 21 for black on white (1.05 / 0.05).
double contrast(const MarkColours& c) {
    const double a = luminance(c.background), b = luminance(c.foreground);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

TEST(MarkStyles, ReadableOnLightAndDarkThemesAndTellApart) {
    std::set<std::string> labels, light, dark;
    // Must stop the test on failure, since the loop uses one index for both arrays.
    ASSERT_EQ(MARK_STYLES.size(), MARK_ORDER.size());
    for (std::size_t i = 0; i < MARK_STYLES.size(); ++i) {
        const MarkStyle& s = MARK_STYLES[i];
        SCOPED_TRACE(s.label);
        EXPECT_EQ(s.mark, MARK_ORDER[i]);
        // Compares addresses: the look-up has to return the table's own entry, not another one
        // with equal content.
        EXPECT_EQ(&mark_style(s.mark), &s);
        // 4.5 is the usual accessibility minimum for normal-sized text.
        EXPECT_GE(contrast(s.light), 4.5);
        EXPECT_GE(contrast(s.dark), 4.5);
        const std::string label = s.label;
        EXPECT_FALSE(label.empty());
        EXPECT_LE(label.size(), 4u);
        // Sets drop duplicates, so the size checks after the loop fail if two marks share a label
        // or a background within one theme.
        labels.insert(label);
        light.insert(QColor(s.light.background).name().toStdString());
        dark.insert(QColor(s.dark.background).name().toStdString());
        EXPECT_TRUE(marks_legend().contains(QString::fromLatin1(s.label) + " ")) << marks_legend().toStdString();
        EXPECT_TRUE(marks_legend().contains(QString::fromLatin1(s.meaning)));
    }
    EXPECT_EQ(labels.size(), MARK_STYLES.size());
    EXPECT_EQ(light.size(), MARK_STYLES.size());
    EXPECT_EQ(dark.size(), MARK_STYLES.size());
    // These colours are not part of the style table, so the loop does not reach them.
    EXPECT_GE(contrast(TO_ME_LIGHT), 4.5);
    EXPECT_GE(contrast(TO_ME_DARK), 4.5);
    // One line per mark with no newline after the last, so there is one newline fewer than there
    // are marks.
    EXPECT_EQ(marks_legend().count(u'\n'), static_cast<qsizetype>(MARK_STYLES.size()) - 1);
}

TEST(MarkStyles, LabelsFollowTheOrder) {
    EXPECT_EQ(marks_label({}), "");
    // Given weakest first on purpose: the label follows the fixed order, not the order in which
    // the marks were put in.
    EXPECT_EQ(marks_label({M::worked_before, M::new_grid, M::new_dxcc}), "DXCC GRID B4");
    EXPECT_EQ(marks_label({M::unconfirmed, M::new_band}), "BAND UNCF");
    // The strongest mark is the one that comes first in that order, here the grid before
    // worked-before. With no marks there is none to return, so the result is an empty optional.
    EXPECT_EQ(strongest_mark({M::worked_before, M::new_grid}), M::new_grid);
    EXPECT_EQ(strongest_mark({}), std::nullopt);
}

}  // namespace
