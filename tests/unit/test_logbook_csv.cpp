// The CSV text of the logbook export: quoting, formula-safe values, column
// order and the byte layout of the rows. No widgets, no files.
#include "core/adif/logbook_csv.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <memory>
#include <utility>

namespace vantrel {
namespace {

RecordPtr record(std::initializer_list<std::pair<const char*, const char*>> fields) {
    auto r = std::make_shared<LogbookRecord>();
    for (const auto& [k, v] : fields) r->set(QString::fromUtf8(k), QString::fromUtf8(v));
    return r;
}

TEST(LogbookCsv, FieldsQuotedOnlyWhenNeeded) {
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"plain", "plain"}, {"", ""}, {"a,b", "\"a,b\""}, {"say \"x\"", "\"say \"\"x\"\"\""},
        {"cr\rx", "\"cr\rx\""}, {"lf\nx", "\"lf\nx\""}, {" spaced ", " spaced "}, {"semi;colon", "semi;colon"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(csv_field(in), out) << in.toStdString();
}

// A value a spreadsheet would run as a formula stays text: a leading
// apostrophe, then the usual quoting. Reports and frequencies are as sent.
TEST(LogbookCsv, ValuesThatLookLikeFormulasGetAnApostrophe) {
    const std::pair<QByteArray, QByteArray> cases[] = {
        // formula starts
        {"=1+1", "'=1+1"},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+03", "'+03"},
        {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\r=1", "\"'\r=1\""},
        {"-", "'-"},
        {"-x", "'-x"},
        {"--1", "'--1"},
        {"-1+cmd|' /C calc'!A0", "'-1+cmd|' /C calc'!A0"},
        {"-12 dB", "'-12 dB"},
        {"-1.", "'-1."},
        {"=a,b", "\"'=a,b\""},
        // plain values
        {"-12", "-12"},
        {"-05", "-05"},
        {"-0.5", "-0.5"},
        {"14.074123", "14.074123"},
        {"599", "599"},
        {"K1ABC", "K1ABC"},
        {"a=b", "a=b"},
        {" =1", " =1"},
        {"", ""},
        {"tnx, 73", "\"tnx, 73\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(csv_value(in), out) << in.toStdString();
}

TEST(LogbookCsv, ColumnsRowsAndLineEnds) {
    auto with_int = record({{"call", "K1ABC"}, {"zzz_note", "=cmd"}, {"rst_sent", "-12"}});
    with_int->set_int(u"distance", 1234);
    auto with_null = record({{"call", "DL2XYZ"}, {"rst_rcvd", "+05"}, {"app_qrzlog_logid", "1001"}});
    with_null->set_null(u"comment");
    // A field name that looks like a formula: the header row is as it is.
    auto odd_name = record({{"@odd", "x"}, {"\xc3\xa9t\xc3\xa9", "summer"}, {"call", "G4DEF"}});
    const QByteArray expected =
        "call,rst_sent,rst_rcvd,app_qrzlog_logid,@odd,comment,distance,zzz_note,\xc3\xa9t\xc3\xa9\r\n"
        "K1ABC,-12,,,,,1234,'=cmd,\r\n"
        "DL2XYZ,,'+05,1001,,,,,\r\n"
        "G4DEF,,,,x,,,,summer\r\n";
    EXPECT_EQ(logbook_csv_bytes({with_int, with_null, odd_name}).toStdString(), expected.toStdString());
    EXPECT_EQ(logbook_csv_bytes({}), QByteArray("\r\n"));
    EXPECT_EQ(CSV_PRIORITY_FIELDS.size(), 14);
    EXPECT_EQ(CSV_PRIORITY_FIELDS.front(), "call");
    EXPECT_EQ(CSV_PRIORITY_FIELDS.back(), "app_qrzlog_logid");
}

}  // namespace
}  // namespace vantrel
