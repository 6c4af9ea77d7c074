// Typed settings: the defaults, the reading of each key (odd values a
// hand-edited file may hold included), and the writing back: the same bytes
// for the same values, unknown keys and the file's own values kept, assigned
// settings in their own form.
#include "core/settings/config.h"
#include "core/settings/settings.h"

#include <gtest/gtest.h>
#include <climits>
#include <optional>
#include <ostream>
#include <string>

using namespace vantrel;

namespace vantrel {
// googletest finds these overloads by argument-dependent lookup, so they have to stand in the
// namespace of the types they print. The whole mark tells 60 from 60.0: without it, a failure
// between FileNumber{60, true} and FileNumber{60, false} would print the same number twice.
void PrintTo(const FileNumber& n, std::ostream* os) { *os << n.value << (n.whole ? " (whole)" : ""); }
void PrintTo(const SortState& s, std::ostream* os) { *os << s.col.toStdString() << (s.desc ? " desc" : " asc"); }
// Prints the values in effect, not the file's own text for them: a port read from "abc" appears
// here as 2237.
void PrintTo(const Settings& s, std::ostream* os) {
    *os << "{key " << s.qrz_api_key.value().toStdString() << ", host " << s.wsjtx_host.value().toStdString()
        << ", port " << s.wsjtx_port.value() << ", heartbeat " << s.reply_heartbeat.value() << ", refresh ";
    PrintTo(s.qrz_logbook_refresh_minutes.value(), os);
    *os << ", qso sort ";
    PrintTo(s.qso_sort.value(), os);
    *os << ", logbook sort ";
    PrintTo(s.logbook_sort.value(), os);
    *os << ", autosync " << s.clock_autosync_enabled.value() << ", notifications "
        << s.qso_notifications_enabled.value() << ", limit " << s.qrz_logbook_display_limit.value() << ", ntp "
        << s.ntp_server.value().toStdString() << ", retry " << s.qrz_retry_uploads.value() << "}";
}
}  // namespace vantrel

namespace {

SettingsDocument parse(const std::string& text) { return SettingsDocument::parse(text); }

// The document as load_config makes it from a file holding `text`: the
// defaults with the file's keys put in.
SettingsDocument loaded(const std::string& text) {
    // Starting from the defaults gives their keys their usual places; keys the defaults lack are
    // added as the file brings them. "{}" therefore gives exactly DEFAULTS().
    SettingsDocument d = DEFAULTS();
    // Kept in a named variable so that the document outlives the loop that walks its items.
    const SettingsDocument file = parse(text);
    // A key's value is replaced whole, not merged: a file with "qso_sort": {"col": "call"} leaves
    // no "desc" behind from the default sort state.
    for (const auto& [key, value] : file.items()) d[key] = value;
    return d;
}

// ---------------------------------------------------------------- defaults

TEST(SettingsDefaults, TheDefaultDocumentIsTheDefaultSettings) {
    const Settings defaults;
    // The defaults exist twice, as the members of a fresh Settings and as the document DEFAULTS()
    // returns. This holds the two together, and the literal values that follow catch a change made
    // to both at once.
    EXPECT_EQ(read_settings(DEFAULTS()), defaults);
    EXPECT_EQ(defaults.qrz_api_key.value(), "");
    EXPECT_EQ(defaults.wsjtx_host.value(), "127.0.0.1");
    EXPECT_EQ(defaults.wsjtx_port.value(), 2237);
    EXPECT_TRUE(defaults.reply_heartbeat.value());
    // The flag is part of the value: true stands for a number written without a fraction, so the
    // default file gets 60 and not 60.0.
    EXPECT_EQ(defaults.qrz_logbook_refresh_minutes.value(), (FileNumber{60, true}));
    EXPECT_EQ(defaults.qso_sort.value(), (SortState{"date", true}));
    EXPECT_EQ(defaults.logbook_sort.value(), (SortState{"date", true}));
    EXPECT_FALSE(defaults.clock_autosync_enabled.value());
    EXPECT_TRUE(defaults.qso_notifications_enabled.value());
    EXPECT_EQ(defaults.qrz_logbook_display_limit.value(), 100);
    EXPECT_EQ(defaults.ntp_server.value(), QString::fromLatin1(NTP_SERVER));
    EXPECT_TRUE(defaults.qrz_retry_uploads.value());
    // The retry choice is no key of the default file: it comes with the
    // settings dialog's first Save.
    EXPECT_FALSE(DEFAULTS().contains("qrz_retry_uploads"));
    // Matches the eleven settings checked above other than the retry choice. A new key in
    // DEFAULTS() fails here and so has to be a deliberate change to the default file.
    EXPECT_EQ(DEFAULTS().size(), 11u);
    // Every mark shown and highlighted, in its light background; keys the
    // default file lacks likewise.
    EXPECT_EQ(defaults.marks_shown.value(), (QStringList{"DXCC", "BAND", "GRID", "UNCF", "B4"}));
    EXPECT_TRUE(defaults.wsjtx_highlights.value());
    // QMap::value gives an empty string for a label that is not there, so a missing mark fails the
    // comparisons below instead of being added by the lookup.
    const QMap<QString, QString> colours = defaults.highlight_colours.value();
    EXPECT_EQ(colours.size(), 5);
    EXPECT_EQ(colours.value("DXCC"), "#C62828");
    EXPECT_EQ(colours.value("B4"), "#BDBDBD");
    EXPECT_TRUE(defaults.wsjtx_forward_targets.value().isEmpty());
    EXPECT_EQ(defaults.windows_time_service_consent.value(), QString());
    // EXPECT_FALSE goes on after a failure, so one run names every key of the list that has
    // slipped into the default file.
    for (const char* key : {"marks_shown", "wsjtx_highlights", "highlight_colours", "wsjtx_forward_targets",
                            "windows_time_service_consent"})
        EXPECT_FALSE(DEFAULTS().contains(key)) << key;
}

TEST(SettingsDefaults, KeysTheDocumentLacksReadAsDefaults) {
    // Parsed directly and not through loaded(), which would fill in the default keys and hide what
    // read_settings does without them.
    const Settings s = read_settings(parse(R"({"wsjtx_port": 2300})"));
    EXPECT_EQ(s.wsjtx_port.value(), 2300);
    // One port comes from a document and the other by assignment, so the comparison below also
    // shows that equality goes by value and not by where a value came from.
    Settings expected;
    expected.wsjtx_port = 2300;
    EXPECT_EQ(s, expected);
    // Valid JSON that is no object, and a document nothing was put into, give the plain defaults
    // instead of an exception.
    EXPECT_EQ(read_settings(parse("[1, 2]")), Settings{});
    EXPECT_EQ(read_settings(SettingsDocument()), Settings{});
}

// ---------------------------------------------------------------- reading

// One key of a file, its typed reading and the text the settings fields
// show for it (nullopt: the value's own text).
template <class T>
struct ReadCase {
    // The file as raw JSON text, since the cases depend on forms such as 2300, 2300.0 and "2300".
    // It also names the case in a failure.
    const char* file;
    // A pointer to member lets one table mix settings of the same type, as Texts does with the
    // key, the host and the time server.
    Setting<T> Settings::*field;
    T value;
    // Every table below gives a text here because each case puts its key in the file. The nullopt
    // of an absent key is checked separately in TruthValues.
    std::optional<QString> shown;
};

// Taking the array by reference keeps its length, so the loop covers every case, and T follows
// from the table's type.
template <class T, std::size_t N>
void check_readings(const ReadCase<T> (&cases)[N]) {
    for (const ReadCase<T>& c : cases) {
        SCOPED_TRACE(c.file);
        const Settings s = read_settings(loaded(c.file));
        const Setting<T>& setting = s.*(c.field);
        EXPECT_EQ(setting.value(), c.value);
        // Holds for unusable values too. A port of 65536 reads as 2237 but still stands for the
        // file's 65536, which is what lets write_settings leave the odd value alone.
        EXPECT_TRUE(setting.as_in_file());
        EXPECT_EQ(setting.file_text(), c.shown);
    }
}

TEST(SettingsReading, Texts) {
    const ReadCase<QString> cases[] = {
        {R"({"qrz_api_key": "ABCD-1234"})", &Settings::qrz_api_key, "ABCD-1234", "ABCD-1234"},
        {R"({"qrz_api_key": "  spaced  "})", &Settings::qrz_api_key, "  spaced  ", "  spaced  "},
        // Not text: uploads take the JSON text, the field shows it as the
        // entries always have.
        {R"({"qrz_api_key": 12345})", &Settings::qrz_api_key, "12345", "12345"},
        {R"({"qrz_api_key": true})", &Settings::qrz_api_key, "true", "True"},
        {R"({"qrz_api_key": null})", &Settings::qrz_api_key, "", "None"},
        {R"({"qrz_api_key": ["a"]})", &Settings::qrz_api_key, R"(["a"])", R"(["a"])"},
        {R"({"wsjtx_host": "192.168.1.5"})", &Settings::wsjtx_host, "192.168.1.5", "192.168.1.5"},
        {R"({"wsjtx_host": ""})", &Settings::wsjtx_host, "", ""},
        {R"({"wsjtx_host": null})", &Settings::wsjtx_host, "127.0.0.1", "None"},
        {R"({"ntp_server": "zeit.bundesanstalt-f\u00fcr.de"})", &Settings::ntp_server,
         QString::fromUtf8("zeit.bundesanstalt-f\xc3\xbcr.de"), QString::fromUtf8("zeit.bundesanstalt-f\xc3\xbcr.de")},
        {R"({"ntp_server": 1.5})", &Settings::ntp_server, "1.5", "1.5"},
    };
    check_readings(cases);
}

TEST(SettingsReading, Port) {
    // Only a JSON integer from 0 to 65535 counts, both ends included. Unlike the refresh minutes
    // and the display limit, the port takes neither text that holds a number nor a whole number
    // written with a fraction, so "2300" and 2300.0 both give 2237.
    const ReadCase<int> cases[] = {
        {R"({"wsjtx_port": 2300})", &Settings::wsjtx_port, 2300, "2300"},
        {R"({"wsjtx_port": 0})", &Settings::wsjtx_port, 0, "0"},
        {R"({"wsjtx_port": 65535})", &Settings::wsjtx_port, 65535, "65535"},
        // Not a port: the default, and the fields show what the file holds.
        {R"({"wsjtx_port": 65536})", &Settings::wsjtx_port, 2237, "65536"},
        {R"({"wsjtx_port": -1})", &Settings::wsjtx_port, 2237, "-1"},
        {R"({"wsjtx_port": "2300"})", &Settings::wsjtx_port, 2237, "2300"},
        {R"({"wsjtx_port": "abc"})", &Settings::wsjtx_port, 2237, "abc"},
        {R"({"wsjtx_port": 2300.0})", &Settings::wsjtx_port, 2237, "2300.0"},
        {R"({"wsjtx_port": null})", &Settings::wsjtx_port, 2237, "None"},
    };
    check_readings(cases);
}

TEST(SettingsReading, RefreshMinutes) {
    using F = FileNumber;
    const auto field = &Settings::qrz_logbook_refresh_minutes;
    const F fallback{60, true};
    // Only a JSON integer sets the whole flag: 60 gives {60, true}, but 60.0 and the text "2" give
    // false. There is no upper limit short of infinity and no smallest step, as 1e300 and 0.0001
    // show. The text shown is the file's value, so " 1.5 " keeps its spaces although the number is
    // 1.5.
    const ReadCase<F> cases[] = {
        {R"({"qrz_logbook_refresh_minutes": 60})", field, F{60, true}, "60"},
        {R"({"qrz_logbook_refresh_minutes": 60.0})", field, F{60, false}, "60.0"},
        {R"({"qrz_logbook_refresh_minutes": 0.5})", field, F{0.5, false}, "0.5"},
        {R"({"qrz_logbook_refresh_minutes": 1e300})", field, F{1e300, false}, "1e+300"},
        {R"({"qrz_logbook_refresh_minutes": 0.0001})", field, F{0.0001, false}, "0.0001"},
        // Text that holds a number counts as that number.
        {R"({"qrz_logbook_refresh_minutes": "2"})", field, F{2, false}, "2"},
        {R"({"qrz_logbook_refresh_minutes": " 1.5 "})", field, F{1.5, false}, " 1.5 "},
        // No finite number greater than 0: 60 minutes.
        {R"({"qrz_logbook_refresh_minutes": 0})", field, fallback, "0"},
        {R"({"qrz_logbook_refresh_minutes": -5})", field, fallback, "-5"},
        {R"({"qrz_logbook_refresh_minutes": "abc"})", field, fallback, "abc"},
        {R"({"qrz_logbook_refresh_minutes": "nan"})", field, fallback, "nan"},
        {R"({"qrz_logbook_refresh_minutes": "inf"})", field, fallback, "inf"},
        {R"({"qrz_logbook_refresh_minutes": null})", field, fallback, "None"},
        {R"({"qrz_logbook_refresh_minutes": true})", field, fallback, "True"},
    };
    check_readings(cases);
}

TEST(SettingsReading, DisplayLimit) {
    const auto field = &Settings::qrz_logbook_display_limit;
    // Zero and negative limits are kept as they are. Text may have spaces and a plus sign, so " +7
    // " gives 7, and 12.0 counts as whole where 2.5 does not. Twenty nines are beyond 64 bits and
    // end at LLONG_MAX instead of falling back to 100.
    const ReadCase<qint64> cases[] = {
        {R"({"qrz_logbook_display_limit": 3})", field, 3, "3"},
        {R"({"qrz_logbook_display_limit": 0})", field, 0, "0"},
        {R"({"qrz_logbook_display_limit": -3})", field, -3, "-3"},
        {R"({"qrz_logbook_display_limit": 12.0})", field, 12, "12.0"},
        {R"({"qrz_logbook_display_limit": "1"})", field, 1, "1"},
        {R"({"qrz_logbook_display_limit": " +7 "})", field, 7, " +7 "},
        {R"({"qrz_logbook_display_limit": "99999999999999999999"})", field, LLONG_MAX, "99999999999999999999"},
        // Not a whole number: 100.
        {R"({"qrz_logbook_display_limit": "x"})", field, 100, "x"},
        {R"({"qrz_logbook_display_limit": 2.5})", field, 100, "2.5"},
        {R"({"qrz_logbook_display_limit": null})", field, 100, "None"},
    };
    check_readings(cases);
}

TEST(SettingsReading, TruthValues) {
    const auto autosync = &Settings::clock_autosync_enabled;
    const auto notify = &Settings::qso_notifications_enabled;
    // Zero, empty text, an empty list or object and null are false; the other values here are
    // true, even the text "no" and the list [0]. The true cases use a setting whose default is
    // false and the false cases settings whose default is true, so a reading that just fell back
    // to the default would fail.
    const ReadCase<bool> cases[] = {
        {R"({"clock_autosync_enabled": true})", autosync, true, "True"},
        {R"({"clock_autosync_enabled": 1})", autosync, true, "1"},
        {R"({"clock_autosync_enabled": 0.5})", autosync, true, "0.5"},
        {R"({"clock_autosync_enabled": "no"})", autosync, true, "no"},
        {R"({"clock_autosync_enabled": [0]})", autosync, true, "[0]"},
        {R"({"qso_notifications_enabled": false})", notify, false, "False"},
        {R"({"qso_notifications_enabled": 0})", notify, false, "0"},
        {R"({"qso_notifications_enabled": 0.0})", notify, false, "0.0"},
        {R"({"qso_notifications_enabled": ""})", notify, false, ""},
        {R"({"qso_notifications_enabled": null})", notify, false, "None"},
        {R"({"qso_notifications_enabled": []})", notify, false, "[]"},
        {R"({"qso_notifications_enabled": {}})", notify, false, "{}"},
        {R"({"qrz_retry_uploads": false})", &Settings::qrz_retry_uploads, false, "False"},
    };
    check_readings(cases);
    // A file without the retry choice: retried, and the key stays out.
    const Settings s = read_settings(loaded("{}"));
    EXPECT_TRUE(s.qrz_retry_uploads.value());
    // An absent key counts as unchanged as well, which is why writing such settings back does not
    // add it. There is no file text to show, so file_text() is empty.
    EXPECT_TRUE(s.qrz_retry_uploads.as_in_file());
    EXPECT_EQ(s.qrz_retry_uploads.file_text(), std::nullopt);
}

TEST(SettingsReading, SortStates) {
    // The fallback sorts descending while a missing "desc" means ascending, so the cases can tell
    // a state that was read from one that was replaced.
    const SortState fallback{"date", true};
    // The column decides: without a text "col" the whole state is the fallback, even where "desc"
    // is given. "desc" is true only for a JSON true, so "yes" gives false here, unlike the truth
    // values above.
    const struct {
        const char* json;
        SortState expected;
    } cases[] = {
        {R"({"col":"call","desc":false})", {"call", false}},
        {R"({"col":"call","desc":true})", {"call", true}},
        {R"({"col":"call"})", {"call", false}},
        {R"({"col":"call","desc":"yes"})", {"call", false}},
        {R"({"col":"snr","desc":true})", {"snr", true}},  // the table checks its columns (sortable_table.h)
        {R"({"desc":false})", fallback},
        {R"({"col":7})", fallback},
        {R"("date")", fallback},
        {R"(null)", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        SettingsDocument d = DEFAULTS();
        // The cases hold the value of one key and not a whole file, so each is put straight into
        // the document, under both sort keys.
        d["qso_sort"] = parse(c.json);
        d["logbook_sort"] = parse(c.json);
        const Settings s = read_settings(d);
        EXPECT_EQ(s.qso_sort.value(), c.expected);
        EXPECT_EQ(s.logbook_sort.value(), c.expected);
    }
}

// ---------------------------------------------------------------- writing

// A file as an operator may leave it: numbers of both kinds, odd values,
// keys of no version of the program, non-ASCII text.
const char* const HAND_EDITED = R"({
  "zeta": {"nested": [1, 2.50, null]},
  "wsjtx_port": "2300",
  "qrz_logbook_refresh_minutes": 60,
  "qrz_logbook_display_limit": " 12 ",
  "clock_autosync_enabled": 1,
  "qso_sort": {"col": "call", "desc": "yes", "extra": 1},
  "ntp_server": "zeit.bundesanstalt-f\u00fcr.de",
  "qrz_api_key": null,
  "alpha": "\ud83d\udce1"
})";

TEST(SettingsWriting, UnchangedSettingsWriteTheSameBytes) {
    // The three files cover defaults only, a number whose 60.0 would be lost by writing it as 60,
    // and values that read differently from what the file holds.
    for (const char* file : {"{}", R"({"qrz_logbook_refresh_minutes": 60.0, "qrz_retry_uploads": false})",
                             HAND_EDITED}) {
        SCOPED_TRACE(file);
        const SettingsDocument before = loaded(file);
        SettingsDocument doc = before;
        const Settings s = read_settings(doc);
        // The arguments are the document, the settings to store and the settings it holds now.
        // With the same settings for both, nothing may be rewritten.
        write_settings(doc, s, s);
        // Compared with the dump of the loaded document and not with the file's text, which has
        // its own layout and lacks the default keys.
        EXPECT_EQ(dump_settings(doc), dump_settings(before));
        // A copy changed elsewhere leaves the others as the file had them.
        Settings next = s;
        // None of the three files names this key, so the document holds the default true and false
        // is a real change.
        next.reply_heartbeat = false;
        write_settings(doc, next, s);
        SettingsDocument expected = before;
        expected["reply_heartbeat"] = false;
        EXPECT_EQ(dump_settings(doc), dump_settings(expected));
    }
}

TEST(SettingsWriting, AssignedSettingsAreWrittenInTheirOwnFormInTheirPlace) {
    const SettingsDocument before = loaded(HAND_EDITED);
    SettingsDocument doc = before;
    const Settings s = read_settings(doc);
    Settings next = s;
    // Assigned, also where the value is the one the file gave.
    next.wsjtx_port = 2300;
    // The file has 60, so only the form changes: the number is equal, but it has to be written as
    // 60.0.
    next.qrz_logbook_refresh_minutes = FileNumber{60, false};
    // The next three assignments repeat what was already read from " 12 ", 1 and "desc": "yes". A
    // write that only compared values would see no difference and leave the file's odd forms in
    // place.
    next.qrz_logbook_display_limit = qint64(12);
    next.clock_autosync_enabled = true;
    next.qso_sort = SortState{"call", false};
    next.qrz_api_key = QStringLiteral("KEY");
    // True is also the default, but assigning it is enough to bring the absent key into the file.
    next.qrz_retry_uploads = true;
    write_settings(doc, next, s);

    // Assigning to existing keys of a copy leaves them in their places, so the comparison checks
    // the order of the keys too.
    SettingsDocument expected = before;
    expected["wsjtx_port"] = 2300;
    expected["qrz_logbook_refresh_minutes"] = 60.0;
    expected["qrz_logbook_display_limit"] = 12;
    expected["clock_autosync_enabled"] = true;
    // The sort state is written as a whole, so the file's "extra" entry inside it goes. The
    // unknown top-level keys "zeta" and "alpha" stay.
    expected["qso_sort"] = parse(R"({"col": "call", "desc": false})");
    expected["qrz_api_key"] = "KEY";
    expected["qrz_retry_uploads"] = true;  // new: after every other key
    // Dumps are compared because order and number form count here; comparing the documents as
    // values could let 60 pass for 60.0.
    EXPECT_EQ(dump_settings(doc), dump_settings(expected));
    const std::string text = dump_settings(doc);
    // Both sides of the comparison above come from dump_settings, so these searches check its
    // actual text: the fraction of 60.0, non-ASCII characters as escapes, the two-space indent and
    // the new key after the file's last one.
    EXPECT_NE(text.find("\"qrz_logbook_refresh_minutes\": 60.0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"alpha\": \"\\ud83d\\udce1\",\n  \"qrz_retry_uploads\": true\n}"), std::string::npos)
        << text;
    // The settings as written read back as assigned.
    const Settings back = read_settings(doc);
    EXPECT_EQ(back, next);
}

TEST(SettingsWriting, AKeptValueThatDiffersFromThePreviousIsWritten) {
    // A copy taken before another change: its kept value is no longer the
    // document's, so it is written as it is.
    SettingsDocument doc = loaded(R"({"wsjtx_port": 2300})");
    // The port in this copy is still marked as the file's own, which alone would suggest there is
    // nothing to write.
    const Settings first = read_settings(doc);
    Settings changed = first;
    changed.wsjtx_port = 2400;
    write_settings(doc, changed, first);
    // The document now holds 2400, and the settings passed as previous say so. The kept 2300
    // differs from them and has to be written; skipping every setting marked as in the file would
    // leave 2400. The previous settings must therefore be the ones the document holds at that
    // moment.
    write_settings(doc, first, changed);
    EXPECT_EQ(doc["wsjtx_port"], 2300);
}

TEST(SettingsWriting, DefaultsWrittenIntoAnEmptyDocumentAreTheDefaultFile) {
    SettingsDocument doc = SettingsDocument::object();
    const Settings defaults;
    // Nothing differs between the two settings, yet the document lacks the keys. Those of the
    // default file are added in its order, while the retry choice, the marks and the other
    // optional keys stay out, or the dumps would differ.
    write_settings(doc, defaults, defaults);
    EXPECT_EQ(dump_settings(doc), dump_settings(DEFAULTS()));
    EXPECT_NE(dump_settings(doc).find("\"qrz_logbook_refresh_minutes\": 60,"), std::string::npos);
}

// ---------------------------------------------------------------- marks

TEST(SettingsReading, MarksShownAndHighlights) {
    const auto shown = &Settings::marks_shown;
    const QStringList all = default_marks_shown();
    // Marks come out in the default order whatever the file's order, so GRID, DXCC reads as DXCC,
    // GRID. Repeated, unknown and lower-case labels are dropped, but one entry that is not text
    // turns the whole list into the default. An empty list is a valid choice and shows no marks.
    const ReadCase<QStringList> cases[] = {
        {R"({"marks_shown": ["GRID", "DXCC"]})", shown, {"DXCC", "GRID"}, R"(["GRID","DXCC"])"},
        {R"({"marks_shown": []})", shown, {}, "[]"},
        {R"({"marks_shown": ["B4", "B4", "XYZ", "dxcc"]})", shown, {"B4"}, R"(["B4","B4","XYZ","dxcc"])"},
        // Odd values: every mark shown.
        {R"({"marks_shown": "DXCC"})", shown, all, "DXCC"},
        {R"({"marks_shown": ["DXCC", 3]})", shown, all, R"(["DXCC",3])"},
        {R"({"marks_shown": {"DXCC": true}})", shown, all, R"({"DXCC":true})"},
        {R"({"marks_shown": null})", shown, all, "None"},
    };
    check_readings(cases);
    // A table of its own, since check_readings takes cases of a single value type.
    const ReadCase<bool> truths[] = {
        {R"({"wsjtx_highlights": false})", &Settings::wsjtx_highlights, false, "False"},
        {R"({"wsjtx_highlights": 0})", &Settings::wsjtx_highlights, false, "0"},
        {R"({"wsjtx_highlights": true})", &Settings::wsjtx_highlights, true, "True"},
    };
    check_readings(truths);
}

TEST(SettingsReading, ForwardTargets) {
    const auto targets = &Settings::wsjtx_forward_targets;
    // As with the marks, one entry that is not text spoils the list, here down to no targets,
    // which is this setting's default. A single address given as plain text is not taken as a list
    // of one.
    const ReadCase<QStringList> cases[] = {
        {R"({"wsjtx_forward_targets": ["127.0.0.1:2238", "192.168.1.20:2237"]})", targets,
         {"127.0.0.1:2238", "192.168.1.20:2237"}, R"(["127.0.0.1:2238","192.168.1.20:2237"])"},
        {R"({"wsjtx_forward_targets": []})", targets, {}, "[]"},
        // Kept as written: the receiver leaves out what it cannot use, and says so.
        {R"({"wsjtx_forward_targets": ["nonsense"]})", targets, {"nonsense"}, R"(["nonsense"])"},
        // Odd values: none.
        {R"({"wsjtx_forward_targets": "127.0.0.1:2238"})", targets, {}, "127.0.0.1:2238"},
        {R"({"wsjtx_forward_targets": ["127.0.0.1:2238", 2239]})", targets, {}, R"(["127.0.0.1:2238",2239])"},
        {R"({"wsjtx_forward_targets": null})", targets, {}, "None"},
    };
    check_readings(cases);
    // Round trip: written as a JSON list of strings.
    SettingsDocument doc = loaded("{}");
    const Settings before = read_settings(doc);
    Settings next = before;
    next.wsjtx_forward_targets = QStringList{"127.0.0.1:2238"};
    write_settings(doc, next, before);
    EXPECT_EQ(doc["wsjtx_forward_targets"], parse(R"(["127.0.0.1:2238"])"));
    // Goes through the written text and not just the document in memory, as a later run would read
    // it.
    EXPECT_EQ(read_settings(parse(dump_settings(doc))), next);
}

TEST(SettingsReading, HighlightColours) {
    // Each entry is judged by itself: one bad colour costs only that mark its choice, where one
    // bad entry in the mark list costs the whole list. A colour is # and exactly six hex digits,
    // so "#12345" and "#abcdef0" both fail, and accepted ones are read in upper case.
    const QMap<QString, QString> defaults = default_highlight_colours();
    const struct {
        const char* file;
        QMap<QString, QString> changed;  // over the defaults
    } cases[] = {
        {R"({"highlight_colours": {"DXCC": "#00ff00", "B4": "#123456"}})", {{"DXCC", "#00FF00"}, {"B4", "#123456"}}},
        {R"({"highlight_colours": {}})", {}},
        // Odd entries keep their mark's default; unknown labels are dropped.
        {R"({"highlight_colours": {"DXCC": "green", "BAND": "#12345", "GRID": "#12345g", "UNCF": 5, "XYZ": "#000000"}})",
         {}},
        {R"({"highlight_colours": {"GRID": "#abcdef", "UNCF": "#abcdef0"}})", {{"GRID", "#ABCDEF"}}},
        // Not an object: the defaults.
        {R"({"highlight_colours": ["#000000"]})", {}},
        {R"({"highlight_colours": "#000000"})", {}},
        {R"({"highlight_colours": null})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QMap<QString, QString> expected = defaults;
        // Explicit iterators because a range-for over a QMap gives the values without their keys.
        for (auto it = c.changed.cbegin(); it != c.changed.cend(); ++it) expected[it.key()] = it.value();
        const Settings s = read_settings(loaded(c.file));
        EXPECT_EQ(s.highlight_colours.value(), expected);
        // Holds although "#00ff00" was read as "#00FF00": the changed case is no assignment, so
        // the file's spelling is not to be rewritten.
        EXPECT_TRUE(s.highlight_colours.as_in_file());
    }
}

TEST(SettingsWriting, MarkSettingsRoundTrip) {
    SettingsDocument doc = loaded("{}");
    const Settings before = read_settings(doc);
    Settings next = before;
    next.marks_shown = QStringList{"DXCC", "UNCF"};
    next.wsjtx_highlights = false;
    // The setting is assigned as a whole map, so the change starts from a full copy of the
    // defaults.
    QMap<QString, QString> colours = default_highlight_colours();
    colours["GRID"] = "#00FF00";
    next.highlight_colours = colours;
    write_settings(doc, next, before);
    EXPECT_EQ(doc["marks_shown"], parse(R"(["DXCC", "UNCF"])"));
    EXPECT_EQ(doc["wsjtx_highlights"], false);
    EXPECT_EQ(doc["highlight_colours"]["GRID"], "#00FF00");
    // All five colours are written, not only the changed GRID.
    EXPECT_EQ(doc["highlight_colours"].size(), 5u);
    const Settings back = read_settings(parse(dump_settings(doc)));
    EXPECT_EQ(back, next);
    // Kept as read, the same bytes again.
    SettingsDocument again = parse(dump_settings(doc));
    // The lists and the colour map now come from the file, so this covers keeping them as read,
    // where the comparison above covered their values.
    write_settings(again, back, back);
    EXPECT_EQ(dump_settings(again), dump_settings(doc));
}

}  // namespace
