// DXCC look-up from cty.csv: the reading of the file (overrides, '*'
// parts, lines that do not read), the callsign forms, the choice between
// the data folder's copy and the system file, and the installed file.
#include "core/dxcc/dxcc.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

using namespace vantrel;

namespace {

// The path is built from the source folder, so the tests run from any working directory. The
// counts, numbers and zones expected of sample() are tied to the contents of this fixture.
const QString SAMPLE = QStringLiteral(VANTREL_SOURCE_DIR "/tests/fixtures/dxcc/cty_sample.csv");

// Reads the fixture once, on first use, and shares the constant table between the tests. A failed
// read is reported in whichever test asked first and leaves an empty table, so the later tests
// fail on their expectations instead of reading an empty optional.
const DxccTable& sample() {
    static const DxccTable t = [] {
        QString error;
        std::optional<DxccTable> read = DxccTable::read_file(SAMPLE, &error);
        EXPECT_TRUE(read.has_value()) << error.toStdString();
        return read ? std::move(*read) : DxccTable();
    }();
    return t;
}

// A call and the full entity expected. With adif 0 the remaining fields are not compared.
// Continent and zones are those of the matched prefix or call, not always the entity's own: IG9ABC
// is 248, Italy, but lies in AF with zones 33 and 37.
struct LookupCase {
    const char* call;
    int adif;  // 0: no entity
    const char* name;
    const char* continent;
    int cq;
    int itu;
    const char* prefix;
};

std::ostream& operator<<(std::ostream& os, const LookupCase& c) { return os << '"' << c.call << '"'; }

class SampleLookup : public ::testing::TestWithParam<LookupCase> {};

// Sends each call through lookup and entity_number, both as QString and as std::string_view,
// because the overloads must agree on the number and on the absence of an entity.
TEST_P(SampleLookup, ResolvesTheCall) {
    const LookupCase& c = GetParam();
    const std::optional<DxccEntity> e = sample().lookup(QString::fromLatin1(c.call));
    EXPECT_EQ(sample().entity_number(QString::fromLatin1(c.call)), c.adif);
    EXPECT_EQ(sample().entity_number(std::string_view(c.call)), c.adif);
    if (c.adif == 0) {
        // The name is streamed only when the check fails, which is when e holds a value, so the
        // access is never made on an empty optional.
        EXPECT_FALSE(e.has_value()) << e->name.toStdString();
        return;
    }
    // ASSERT, not EXPECT: the next line dereferences e and must not be reached without a value.
    ASSERT_TRUE(e.has_value());
    // The extra parentheses keep the commas of the braced initialiser from being read as separate
    // macro arguments.
    EXPECT_EQ(*e, (DxccEntity{QString::fromLatin1(c.name), c.adif, QString::fromLatin1(c.continent), c.cq,
                              c.itu, QString::fromLatin1(c.prefix)}));
    EXPECT_EQ(sample().lookup(std::string_view(c.call)), e);
}

// Some rows fix the order of the rules. KH6XX is listed as an exact call, so it is United States
// despite the prefix KH6. II0SB/MM is also listed exactly and stays Italy, while K1ABC/MM has no
// entity; /MM counts even with /P after it. K1XX/P keeps the zones 4 and 7 of the exact call K1XX
// instead of 5 and 8. VP2E/K1AB has two parts of four characters, so length alone cannot tell the
// prefix part, and both orders must give Anguilla. UA1ABC/9 is looked up as a UA9 call.
INSTANTIATE_TEST_SUITE_P(
    Forms, SampleLookup,
    ::testing::Values(
        // Plain calls: the longest prefix wins (KH6 over K, UA9 over UA).
        LookupCase{"DL1ABC", 230, "Fed. Rep. of Germany", "EU", 14, 28, "DL"},
        LookupCase{"dl1abc", 230, "Fed. Rep. of Germany", "EU", 14, 28, "DL"},
        LookupCase{"  DA0XYZ ", 230, "Fed. Rep. of Germany", "EU", 14, 28, "DL"},
        LookupCase{"K1ABC", 291, "United States", "NA", 5, 8, "K"},
        LookupCase{"KH6ABC", 110, "Hawaii", "OC", 31, 61, "KH6"},
        LookupCase{"AH6Z", 110, "Hawaii", "OC", 31, 61, "KH6"},
        LookupCase{"UA9ABC", 15, "Asiatic Russia", "AS", 17, 30, "UA9"},
        LookupCase{"UA1ABC", 54, "European Russia", "EU", 16, 29, "UA"},
        LookupCase{"2E0ABC", 223, "England", "EU", 14, 27, "G"},
        // Overrides of a prefix and of exact calls.
        LookupCase{"VE3ABC", 1, "Canada", "NA", 4, 4, "VE"},
        LookupCase{"VE7ABC", 1, "Canada", "NA", 5, 9, "VE"},
        LookupCase{"UA0ABC", 15, "Asiatic Russia", "AS", 19, 33, "UA9"},
        LookupCase{"VE0XYZ", 1, "Canada", "EU", 14, 27, "VE"},
        LookupCase{"VO1AAA", 1, "Canada", "NA", 5, 9, "VE"},
        LookupCase{"K1XX", 291, "United States", "NA", 4, 7, "K"},
        // Exact calls come before prefixes.
        LookupCase{"KH6XX", 291, "United States", "NA", 5, 8, "K"},
        LookupCase{"II0SB/MM", 248, "Italy", "EU", 15, 28, "I"},
        // '*' parts count for their DXCC entity, located where the part is.
        LookupCase{"IT9ABC", 248, "Italy", "EU", 15, 28, "I"},
        LookupCase{"IG9ABC", 248, "Italy", "AF", 33, 37, "I"},
        LookupCase{"IO9Y", 248, "Italy", "AF", 33, 37, "I"},
        LookupCase{"II0OGB", 248, "Italy", "EU", 15, 28, "I"},
        LookupCase{"GB0SHL", 279, "Scotland", "EU", 14, 27, "GM"},
        // Suffixes that keep the home entity.
        LookupCase{"K1ABC/P", 291, "United States", "NA", 5, 8, "K"},
        LookupCase{"K1ABC/M", 291, "United States", "NA", 5, 8, "K"},
        LookupCase{"K1ABC/QRP", 291, "United States", "NA", 5, 8, "K"},
        LookupCase{"K1ABC/A", 291, "United States", "NA", 5, 8, "K"},
        LookupCase{"K1ABC/R", 291, "United States", "NA", 5, 8, "K"},
        LookupCase{"K1XX/P", 291, "United States", "NA", 4, 7, "K"},
        LookupCase{"KH6XX/QRP", 291, "United States", "NA", 5, 8, "K"},
        LookupCase{"G4ABC/P", 223, "England", "EU", 14, 27, "G"},
        // The prefix part of a two-part call, either side.
        LookupCase{"VP2E/K1ABC", 12, "Anguilla", "NA", 8, 11, "VP2E"},
        LookupCase{"K1ABC/VP2E", 12, "Anguilla", "NA", 8, 11, "VP2E"},
        LookupCase{"VP2E/K1AB", 12, "Anguilla", "NA", 8, 11, "VP2E"},
        LookupCase{"K1AB/VP2E", 12, "Anguilla", "NA", 8, 11, "VP2E"},
        LookupCase{"KH6/K1ABC", 110, "Hawaii", "OC", 31, 61, "KH6"},
        LookupCase{"W1AW/KH6", 110, "Hawaii", "OC", 31, 61, "KH6"},
        LookupCase{"F/G4ABC", 227, "France", "EU", 14, 27, "F"},
        LookupCase{"F/G4ABC/P", 227, "France", "EU", 14, 27, "F"},
        LookupCase{"DL/K1ABC/QRP", 230, "Fed. Rep. of Germany", "EU", 14, 28, "DL"},
        // A new call area.
        LookupCase{"UA1ABC/9", 15, "Asiatic Russia", "AS", 17, 30, "UA9"},
        LookupCase{"UA9ABC/1", 54, "European Russia", "EU", 16, 29, "UA"},
        LookupCase{"K1ABC/4", 291, "United States", "NA", 5, 8, "K"},
        // Hashed calls as WSJT-X prints them.
        LookupCase{"<K1ABC>", 291, "United States", "NA", 5, 8, "K"},
        LookupCase{"<VP2E/K1ABC>", 12, "Anguilla", "NA", 8, 11, "VP2E"},
        // No entity: maritime and aeronautical mobile, the unresolved hash,
        // no call at all, characters no call has, prefixes the file lacks.
        LookupCase{"K1ABC/MM", 0, "", "", 0, 0, ""},
        LookupCase{"K1ABC/AM", 0, "", "", 0, 0, ""},
        LookupCase{"DL1ABC/MM/P", 0, "", "", 0, 0, ""},
        LookupCase{"<...>", 0, "", "", 0, 0, ""},
        LookupCase{"", 0, "", "", 0, 0, ""},
        LookupCase{"   ", 0, "", "", 0, 0, ""},
        LookupCase{"K1-ABC", 0, "", "", 0, 0, ""},
        LookupCase{"DL1ÄBC", 0, "", "", 0, 0, ""},
        LookupCase{"/", 0, "", "", 0, 0, ""},
        LookupCase{"5Z4ABC", 0, "", "", 0, 0, ""},
        LookupCase{"K1ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 0, "", "", 0, 0, ""}));

TEST(DxccRead, SkipsAndCountsLinesThatDoNotRead) {
    // Wrong field count, a bad entity number, a bad override, no ';' and a
    // bad continent; the empty line is no error.
    EXPECT_EQ(sample().skipped_lines(), 5);
    // Counts entities, not prefixes or lines: it equals the length of the number list in the next
    // test, where Italy appears once although '*' parts also count for it.
    EXPECT_EQ(sample().entity_count(), 11);
    for (const char* call : {"XX1A", "YY1A", "ZZ1A", "QQ1A"}) EXPECT_EQ(sample().entity_number(QString::fromLatin1(call)), 0) << call;
    EXPECT_EQ(sample().source_path(), SAMPLE);
}

TEST(DxccRead, EntityByNumberAndTheNumbersOfTheFile) {
    // The numbers come in ascending order, each one once.
    EXPECT_EQ(sample().entity_numbers(), (std::vector<int>{1, 12, 15, 54, 110, 223, 227, 230, 248, 279, 291}));
    // A '*' part never stands for its entity.
    EXPECT_EQ(sample().entity(248), (DxccEntity{"Italy", 248, "EU", 15, 28, "I"}));
    EXPECT_EQ(sample().entity(279), (DxccEntity{"Scotland", 279, "EU", 14, 27, "GM"}));
    // Zero means no entity, 2 is not in the fixture, and 5000 and -1 lie outside its range of 1 to
    // 291. Each must give an empty optional, so callers can pass any number without checking it
    // first.
    EXPECT_FALSE(sample().entity(0));
    EXPECT_FALSE(sample().entity(2));
    EXPECT_FALSE(sample().entity(5000));
    EXPECT_FALSE(sample().entity(-1));
}

// Both lines name the prefix AA and the call AA1X, and the first line keeps them: AA1Y and AA1X
// give 1. Only the repeated names are lost, not the whole second line, so AB1X gives 2. The second
// line also ends in CR LF, which must not spoil it.
TEST(DxccRead, FirstLineKeepsAPrefixOrCallNamedTwice) {
    const DxccTable t = DxccTable::parse(
        "AA,First,1,NA,5,8,0.0,0.0,0.0,AA =AA1X;\n"
        "AB,Second,2,NA,5,8,0.0,0.0,0.0,AA AB =AA1X;\r\n");
    // A repeated name is not a reading error and leaves this count at zero.
    EXPECT_EQ(t.skipped_lines(), 0);
    EXPECT_EQ(t.entity_number(QStringView(u"AA1Y")), 1);
    EXPECT_EQ(t.entity_number(QStringView(u"AA1X")), 1);
    EXPECT_EQ(t.entity_number(QStringView(u"AB1X")), 2);
}

TEST(DxccRead, PrefixTreeFullLeavesTheRestOutUnharmed) {
    // 67,600 five-character prefixes need more nodes than the tree numbers;
    // those past the limit are left out and counted, the others still resolve.
    QByteArray csv = "AA,Many,1,NA,5,8,0.0,0.0,0.0,";
    // Makes 26 x 26 x 100 prefixes, from AA000 to ZZ990. Adding 100 and cutting the first digit
    // pads n to two places: 7 becomes 107, then "07", and with the final 0 the prefix is AA070.
    // All have the same length, so none can stand in for another that was left out.
    for (char a = 'A'; a <= 'Z'; ++a)
        for (char b = 'A'; b <= 'Z'; ++b)
            for (int n = 0; n < 100; ++n) csv += QByteArray(1, a) + QByteArray(1, b) + QByteArray::number(100 + n).mid(1) + "0 ";
    // The K line comes after the prefixes that fill the tree, so it shows that a later entity with
    // a short prefix is still taken in.
    csv += ";\nK,United States,291,NA,5,8,0.0,0.0,0.0,K;\n";
    const DxccTable t = DxccTable::parse(csv);
    // Prefixes left out for lack of room are counted on their own; the line that names them has
    // still been read and is not a skipped one.
    EXPECT_EQ(t.skipped_lines(), 0);
    EXPECT_GT(t.overflow_prefixes(), 0);
    // AA000 goes in first and must resolve. ZZ990 comes last, past the limit, and must give no
    // entity rather than a wrong one.
    EXPECT_EQ(t.entity_number(QStringView(u"AA000")), 1);
    EXPECT_EQ(t.entity_number(QStringView(u"ZZ990")), 0);
    EXPECT_EQ(t.entity_number(QStringView(u"K1ABC")), 291);
    EXPECT_EQ(sample().overflow_prefixes(), 0);
}

// A default table answers every look-up with nothing. A missing file and a file without a single
// entity both give an empty optional from read_file, so a caller never receives an empty table as
// if it had been read.
TEST(DxccRead, EmptyTableAndUnreadableFile) {
    const DxccTable empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_FALSE(empty.lookup(QStringView(u"DL1ABC")));
    EXPECT_EQ(empty.entity_number(QStringView(u"DL1ABC")), 0);

    QString error;
    EXPECT_FALSE(DxccTable::read_file("/nonexistent/cty.csv", &error));
    EXPECT_TRUE(error.contains("/nonexistent/cty.csv")) << error.toStdString();

    QTemporaryDir dir;
    QFile junk(dir.filePath("cty.csv"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a country file\n");
    // Closing writes out the buffered text; until then read_file could find the file empty.
    junk.close();
    EXPECT_FALSE(DxccTable::read_file(junk.fileName(), &error));
    // The same string held the message of the missing file before, so this also shows that a new
    // failure replaces the old text.
    EXPECT_TRUE(error.contains("No DXCC entity")) << error.toStdString();
}

// The result is written without a terminating zero and its length goes to len, so it must be read
// as buf with len. "DL1ABC/P" has exactly eight characters and fills the buffer; "DL1ABC/QRP" has
// ten and is refused, not cut. Blanks around the call and the angle brackets are removed, but a
// blank inside it, dots, or nothing between the brackets make the call fail.
TEST(DxccRead, NormalizeCall) {
    char buf[8];
    std::size_t len = 0;
    ASSERT_TRUE(normalize_call(QStringView(u" <dl1abc/p> "), buf, sizeof buf, &len));
    EXPECT_EQ(std::string_view(buf, len), "DL1ABC/P");
    EXPECT_FALSE(normalize_call(QStringView(u"DL1ABC/QRP"), buf, sizeof buf, &len));  // too long for 8
    EXPECT_FALSE(normalize_call(std::string_view("<...>"), buf, sizeof buf, &len));
    EXPECT_FALSE(normalize_call(std::string_view("<>"), buf, sizeof buf, &len));
    EXPECT_FALSE(normalize_call(std::string_view("DL 1ABC"), buf, sizeof buf, &len));
}

// --- choose_cty_file -------------------------------------------------------

enum class Local { absent, older, newer, directory };
enum class System { absent, present };
// The value none stands for an empty optional, which the test compares as "(none)".
enum class Pick { local, system, none };

// The text in what is printed for a failing case; the other fields say which files to make and
// which path must come back.
struct ChoiceCase {
    const char* what;
    Local local;
    System system;
    Pick pick;
};

std::ostream& operator<<(std::ostream& os, const ChoiceCase& c) { return os << c.what; }

class ChooseCtyFile : public ::testing::TestWithParam<ChoiceCase> {};

// Writes a country file with one valid entity and a fixed time. The text is the same each time, so
// the choice can rest only on path, time and kind of file. The ASSERTs leave only this helper, not
// the test that called it.
void write_file(const QString& path, const QDateTime& mtime) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("DL,Fed. Rep. of Germany,230,EU,14,28,51.00,-10.00,-1.0,DL;\n");
    ASSERT_TRUE(f.flush());  // else closing writes the rest and stamps the time anew
    // Setting the time explicitly keeps older and newer apart whatever the speed of the test or
    // the time resolution of the file system.
    ASSERT_TRUE(f.setFileTime(mtime, QFileDevice::FileModificationTime));
    f.close();
}

// Builds the two places in a temporary folder, so neither the installed country file nor the
// user's own data folder has a part in the result.
TEST_P(ChooseCtyFile, PicksTheNewerReadableFile) {
    const ChoiceCase& c = GetParam();
    QTemporaryDir root;
    const QString data_dir = root.filePath("data");
    const QString system_file = root.filePath("system/cty.csv");
    ASSERT_TRUE(QDir().mkpath(data_dir));
    ASSERT_TRUE(QDir().mkpath(root.filePath("system")));
    // Ten days back leaves room on both sides: the newer copy, one day later, is still in the
    // past.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-10);
    if (c.system == System::present) write_file(system_file, base);
    if (c.local == Local::older) write_file(data_dir + "/cty.csv", base.addDays(-1));
    if (c.local == Local::newer) write_file(data_dir + "/cty.csv", base.addDays(1));
    // A folder made now has a later time than the system file from ten days ago, so it would win
    // by age and must be turned down because it is not a file.
    if (c.local == Local::directory) {
        ASSERT_TRUE(QDir().mkpath(data_dir + "/cty.csv"));
    }

    const std::optional<QString> chosen = choose_cty_file(data_dir, system_file);
    // Turned into a plain string with a marker for no file, so a failure prints both paths.
    const QString expected = c.pick == Pick::local ? data_dir + "/cty.csv"
                             : c.pick == Pick::system ? system_file
                                                      : QString("(none)");
    EXPECT_EQ(chosen.value_or("(none)").toStdString(), expected.toStdString());
}

// With no system file the older copy is chosen, since age matters only when both files are there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseCtyFile,
    ::testing::Values(ChoiceCase{"newer copy in the data folder", Local::newer, System::present, Pick::local},
                      ChoiceCase{"older copy in the data folder", Local::older, System::present, Pick::system},
                      ChoiceCase{"no copy in the data folder", Local::absent, System::present, Pick::system},
                      ChoiceCase{"a folder named cty.csv", Local::directory, System::present, Pick::system},
                      ChoiceCase{"no system file", Local::older, System::absent, Pick::local},
                      ChoiceCase{"neither", Local::absent, System::absent, Pick::none}));

// The copy is ten days newer and would win by time. Taking away its read permission must send the
// choice back to the system file.
TEST(ChooseCtyFileAccess, UnreadableCopyIsPassedOver) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    QTemporaryDir root;
    const QString system_file = root.filePath("system.csv");
    write_file(system_file, QDateTime::currentDateTimeUtc().addDays(-10));
    write_file(root.filePath("cty.csv"), QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(QFile::setPermissions(root.filePath("cty.csv"), QFileDevice::WriteOwner));
    EXPECT_EQ(choose_cty_file(root.path(), system_file).value_or("(none)").toStdString(), system_file.toStdString());
}

// Goes through the stages in order on one folder, each building on the files the last one left: no
// copy, a good copy, a broken copy, then no system file, and finally no file at all.
TEST(LoadDxccTable, FallsBackToTheSystemFileWhenTheCopyDoesNotRead) {
    QTemporaryDir root;
    // Passed as the third argument to load_dxcc_table, so the installed file is not used.
    const QString system_file = root.filePath("system.csv");
    ASSERT_TRUE(QFile::copy(SAMPLE, system_file));
    QString error;
    // No copy: the system file.
    DxccTablePtr t = load_dxcc_table(root.path(), &error, system_file);
    ASSERT_TRUE(t) << error.toStdString();
    EXPECT_EQ(t->source_path(), system_file);
    // A newer copy that reads wins.
    write_file(root.filePath("cty.csv"), QDateTime::currentDateTimeUtc().addDays(1));
    // The system file was copied just now and has the present time, so the data folder's copy is
    // dated a day ahead to be the newer one for certain.
    t = load_dxcc_table(root.path(), &error, system_file);
    ASSERT_TRUE(t) << error.toStdString();
    EXPECT_EQ(t->source_path(), root.filePath("cty.csv"));
    // One entity, where the fixture has eleven: the contents come from the copy, not only the
    // path.
    EXPECT_EQ(t->entity_count(), 1);
    // A newer copy that does not read: the system file again.
    {
        // The inner block closes the file before the next load. The flush has to come before the
        // time is set, or the write on closing would stamp the file with the present time.
        QFile junk(root.filePath("cty.csv"));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        junk.write("<html>not found</html>\n");
        ASSERT_TRUE(junk.flush());
        ASSERT_TRUE(junk.setFileTime(QDateTime::currentDateTimeUtc().addDays(1), QFileDevice::FileModificationTime));
    }
    // By its time the broken copy is still the first choice; it is only the failed read that leads
    // to the system file.
    t = load_dxcc_table(root.path(), &error, system_file);
    ASSERT_TRUE(t) << error.toStdString();
    EXPECT_EQ(t->source_path(), system_file);
    // Nothing that reads: null and the reasons.
    ASSERT_TRUE(QFile::remove(system_file));
    // Now the only candidate is the broken copy, so the pointer is null and the error tells why
    // that file did not read.
    t = load_dxcc_table(root.path(), &error, system_file);
    EXPECT_FALSE(t);
    EXPECT_TRUE(error.contains("No DXCC entity")) << error.toStdString();
    ASSERT_TRUE(QFile::remove(root.filePath("cty.csv")));
    // With both files gone there is nothing to read, and the message differs from that of a file
    // without entities.
    EXPECT_FALSE(load_dxcc_table(root.path(), &error, system_file));
    EXPECT_TRUE(error.startsWith("No country file")) << error.toStdString();
}

// --- The installed country file ---------------------------------------------

const DxccTable& system_table() {
    // Read once and shared, like sample(), but a failed read is not reported here. The table is
    // then empty, and each test that uses it asserts this first and names the package to install.
    static const DxccTable t = [] {
        QString error;
        std::optional<DxccTable> read = DxccTable::read_file(QString::fromLatin1(SYSTEM_CTY_FILE), &error);
        return read ? std::move(*read) : DxccTable();
    }();
    return t;
}

TEST(SystemCtyFile, ReadsWhole) {
    ASSERT_FALSE(system_table().empty()) << SYSTEM_CTY_FILE << " missing: install the package hamradio-files";
    EXPECT_EQ(system_table().skipped_lines(), 0);
    EXPECT_EQ(system_table().overflow_prefixes(), 0);
    // Only a lower bound, because the number of entities belongs to the installed file and may
    // differ between its releases.
    EXPECT_GT(system_table().entity_count(), 330);
}

// Only number and name are compared for the installed file; zones and continents are checked on
// the fixture, whose contents are fixed.
struct RealCase {
    const char* call;
    int adif;
    const char* name;
};

std::ostream& operator<<(std::ostream& os, const RealCase& c) { return os << '"' << c.call << '"'; }

class SystemLookup : public ::testing::TestWithParam<RealCase> {};

TEST_P(SystemLookup, ResolvesRealCalls) {
    ASSERT_FALSE(system_table().empty()) << SYSTEM_CTY_FILE << " missing: install the package hamradio-files";
    const RealCase& c = GetParam();
    const std::optional<DxccEntity> e = system_table().lookup(QString::fromLatin1(c.call));
    if (c.adif == 0) {
        EXPECT_FALSE(e) << e->name.toStdString();
        return;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->adif, c.adif);
    EXPECT_EQ(e->name, QString::fromLatin1(c.name));
}

// Repeats the main rules on real data: longest prefix (KH6ABC, UA9ABC), two-part calls in either
// order, an exact special call (4U1UN), and the two forms without an entity, /MM and the
// unresolved "<...>". Adif 0 again means that no entity may be found, and the name is then not
// compared.
INSTANTIATE_TEST_SUITE_P(
    Calls, SystemLookup,
    ::testing::Values(RealCase{"DL1ABC", 230, "Fed. Rep. of Germany"}, RealCase{"K1ABC", 291, "United States"},
                      RealCase{"JA1ABC", 339, "Japan"}, RealCase{"G4ABC", 223, "England"},
                      RealCase{"MM0ABC", 279, "Scotland"}, RealCase{"GW4ABC", 294, "Wales"},
                      RealCase{"GI4ABC", 265, "Northern Ireland"}, RealCase{"KH6ABC", 110, "Hawaii"},
                      RealCase{"UA9ABC", 15, "Asiatic Russia"}, RealCase{"VP2E/K1ABC", 12, "Anguilla"},
                      RealCase{"K1ABC/VP2E", 12, "Anguilla"}, RealCase{"4U1UN", 289, "United Nations HQ"},
                      // The file's WAE-only parts count for their DXCC entity.
                      RealCase{"IT9ABC", 248, "Italy"}, RealCase{"IG9ABC", 248, "Italy"},
                      RealCase{"TA1ABC", 390, "Asiatic Turkey"}, RealCase{"4U1VIC", 206, "Austria"},
                      RealCase{"JW0BEA", 259, "Svalbard"}, RealCase{"K1ABC/MM", 0, ""},
                      RealCase{"<...>", 0, ""}));

}  // namespace
