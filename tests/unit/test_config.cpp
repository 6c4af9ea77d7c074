// Settings file: defaults, key order, the exact file text, permissions and
// the atomic replacement of the file on save.
#include "core/settings/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel;

namespace {

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_home.isValid());
        _old_home = qgetenv("HOME");
        qputenv("HOME", _home.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("HOME", _old_home); }

    void write_file(const QByteArray& bytes) {
        QDir().mkpath(CONFIG_DIR());
        QFile f(CONFIG_FILE());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read_file() {
        QFile f(CONFIG_FILE());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    static mode_t mode_of(const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
        return st.st_mode & 0777;
    }

    QTemporaryDir _home;
    QByteArray _old_home;
};

const char* const kDefaultFile =
    "{\n"
    "  \"qrz_api_key\": \"\",\n"
    "  \"wsjtx_host\": \"127.0.0.1\",\n"
    "  \"wsjtx_port\": 2237,\n"
    "  \"reply_heartbeat\": true,\n"
    "  \"qrz_logbook_refresh_minutes\": 60,\n"
    "  \"qso_sort\": {\n"
    "    \"col\": \"date\",\n"
    "    \"desc\": true\n"
    "  },\n"
    "  \"logbook_sort\": {\n"
    "    \"col\": \"date\",\n"
    "    \"desc\": true\n"
    "  },\n"
    "  \"clock_autosync_enabled\": false,\n"
    "  \"qso_notifications_enabled\": true,\n"
    "  \"qrz_logbook_display_limit\": 100,\n"
    "  \"ntp_server\": \"pool.ntp.org\"\n"
    "}";

}  // namespace

TEST_F(ConfigTest, FirstStartCreatesPrivateFolderButNoFile) {
    SettingsDocument s = load_config();
    EXPECT_EQ(s, DEFAULTS());
    EXPECT_TRUE(QDir(CONFIG_DIR()).exists());
    EXPECT_EQ(mode_of(CONFIG_DIR()), 0700u);
    EXPECT_FALSE(QFile::exists(CONFIG_FILE()));
}

TEST_F(ConfigTest, DefaultsAreWrittenByteForByte) {
    save_config(load_config());
    EXPECT_EQ(read_file().toStdString(), kDefaultFile);
    EXPECT_EQ(mode_of(CONFIG_FILE()), 0600u);
}

// What an unusable file held (a key typed by hand, say) is kept aside
// before the defaults are used, and the caller learns of it.
TEST_F(ConfigTest, UnusableFilesGiveTheDefaultsAndAreKeptAside) {
    const QByteArray cases[] = {"",
                                "{not json",
                                "{\"qrz_api_key\": \"ABCD-1234\",}",  // a trailing comma typed by hand
                                "[1, 2, 3]",
                                "\"text\"",
                                "{\"a\": \"\xff\xfe\"}",
                                "null"};
    const QRegularExpression bad_name(QStringLiteral(R"(^config\.json\.bad-\d{8}T\d{6}Z(-\d+)?$)"));
    QStringList kept_before;
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        write_file(bytes);
        QString problem = QStringLiteral("stale");
        EXPECT_EQ(load_config(&problem), DEFAULTS());
        EXPECT_FALSE(QFile::exists(CONFIG_FILE()));

        QStringList kept = QDir(CONFIG_DIR()).entryList({"config.json.bad-*"}, QDir::Files, QDir::Name);
        for (const QString& k : kept_before) kept.removeOne(k);
        ASSERT_EQ(kept.size(), 1);  // a new name every time, none overwritten
        EXPECT_TRUE(bad_name.match(kept[0]).hasMatch()) << kept[0].toStdString();
        EXPECT_EQ(problem, "Settings file was unreadable; kept as " + kept[0]);
        QFile copy(CONFIG_DIR() + "/" + kept[0]);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), bytes);
        kept_before << kept[0];

        // The next save writes the defaults and leaves the kept file alone.
        save_config(load_config());
        EXPECT_EQ(read_file().toStdString(), kDefaultFile);
        EXPECT_TRUE(QFile::exists(copy.fileName()));
    }
}

TEST_F(ConfigTest, ProblemIsEmptyForAGoodOrMissingFile) {
    QString problem = QStringLiteral("stale");
    EXPECT_EQ(load_config(&problem), DEFAULTS());
    EXPECT_EQ(problem, QString());
    write_file("{\"wsjtx_port\": 2238}");
    problem = QStringLiteral("stale");
    EXPECT_EQ(load_config(&problem)["wsjtx_port"], 2238);
    EXPECT_EQ(problem, QString());
    EXPECT_EQ(QDir(CONFIG_DIR()).entryList({"config.json.bad-*"}, QDir::Files).size(), 0);
}

// A file that cannot be read is kept aside too (the folder is writable).
TEST_F(ConfigTest, UnreadableFileIsKeptAside) {
    const struct {
        const char* name;
        std::function<void()> make;
        bool readable_by_root;
    } cases[] = {
        {"no_read_permission",
         [this] {
             write_file("{\"qrz_api_key\": \"ABCD-1234\"}");
             ASSERT_EQ(::chmod(CONFIG_FILE().toLocal8Bit().constData(), 0), 0);
         },
         true},
        {"folder_in_its_place", [] { ASSERT_TRUE(QDir().mkpath(CONFIG_FILE() + "/inside")); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readable_by_root && ::geteuid() == 0) continue;  // root reads every file
        QDir(CONFIG_DIR()).removeRecursively();
        c.make();
        QString problem;
        EXPECT_EQ(load_config(&problem), DEFAULTS());
        const QStringList kept = QDir(CONFIG_DIR()).entryList({"config.json.bad-*"}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(problem, "Settings file was unreadable; kept as " + kept[0]);
        EXPECT_FALSE(QFileInfo::exists(CONFIG_FILE()));
        save_config(DEFAULTS());
        EXPECT_EQ(read_file().toStdString(), kDefaultFile);
    }
}

TEST_F(ConfigTest, FileThatCannotBeKeptAsideIsReported) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
    write_file("{not json");
    ASSERT_EQ(::chmod(CONFIG_DIR().toLocal8Bit().constData(), 0500), 0);  // no renames in the folder
    QString problem;
    const SettingsDocument s = load_config(&problem);
    ::chmod(CONFIG_DIR().toLocal8Bit().constData(), 0700);
    EXPECT_EQ(s, DEFAULTS());
    EXPECT_TRUE(problem.startsWith("Settings file was unreadable and could not be kept aside: ")) << problem.toStdString();
    EXPECT_EQ(read_file(), QByteArray("{not json"));
}

// An existing folder open to group or others is closed to them; the
// owner's own bits stay as they are (a folder its owner made read-only
// stays read-only); a folder already private keeps its mode.
TEST_F(ConfigTest, LooseFolderIsTightenedToOwnerOnly) {
    const struct {
        mode_t mode, after;
    } cases[] = {{0755, 0700}, {0777, 0700}, {0750, 0700}, {0701, 0700}, {0700, 0700},
                 {0555, 0500}, {0575, 0500}, {0500, 0500}, {0355, 0300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        for (const bool by_save : {false, true}) {
            // A save into a folder without the owner's write bit fails (but
            // not for root); loading is enough there.
            if (by_save && (c.after & 0200) == 0) continue;
            QDir().mkpath(CONFIG_DIR());
            ASSERT_EQ(::chmod(CONFIG_DIR().toLocal8Bit().constData(), c.mode), 0);
            ASSERT_EQ(mode_of(CONFIG_DIR()), c.mode);
            if (by_save) {
                save_config(DEFAULTS());
            } else {
                load_config();
            }
            EXPECT_EQ(mode_of(CONFIG_DIR()), c.after) << (by_save ? "save" : "load");
        }
    }
    ::chmod(CONFIG_DIR().toLocal8Bit().constData(), 0700);
}

// A folder no file can be made in is an error naming the folder and why; a
// writable one is not (and keeps no trace of the check).
TEST_F(ConfigTest, UnwritableFolderIsReportedWithTheReason) {
    QDir().mkpath(CONFIG_DIR());
    EXPECT_NO_THROW(check_config_dir_writable());
    EXPECT_EQ(QDir(CONFIG_DIR()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder (the e2e test runs the program as nobody)";
    ASSERT_EQ(::chmod(CONFIG_DIR().toLocal8Bit().constData(), 0500), 0);
    try {
        check_config_dir_writable();
        ADD_FAILURE() << "no error";
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()), "The data folder " + CONFIG_DIR().toStdString() +
                                             " is not writable: it is read-only (mode 0500): give its owner write "
                                             "access, for example with chmod u+w");
    }
    ::chmod(CONFIG_DIR().toLocal8Bit().constData(), 0700);
}

TEST_F(ConfigTest, PartialFileKeepsItsValueAndGainsEveryDefaultOnSave) {
    write_file("{\"wsjtx_port\": 2238}");
    SettingsDocument s = load_config();
    EXPECT_EQ(s["wsjtx_port"], 2238);
    EXPECT_EQ(s["ntp_server"], NTP_SERVER);
    save_config(s);
    std::string expected = kDefaultFile;
    expected.replace(expected.find("2237"), 4, "2238");
    EXPECT_EQ(read_file().toStdString(), expected);
}

TEST_F(ConfigTest, UnknownKeysFollowTheKnownOnesInFileOrder) {
    write_file("{\"zeta\": 1, \"ntp_server\": \"time.example\", \"alpha\": [true, null]}");
    SettingsDocument s = load_config();
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    ASSERT_EQ(keys.size(), 13u);
    EXPECT_EQ(keys[10], "ntp_server");
    EXPECT_EQ(keys[11], "zeta");
    EXPECT_EQ(keys[12], "alpha");
    save_config(s);
    save_config(load_config());
    const std::string text = read_file().toStdString();
    EXPECT_NE(text.find("\"ntp_server\": \"time.example\",\n  \"zeta\": 1,\n  \"alpha\": [\n    true,\n    null\n  ]\n}"),
              std::string::npos)
        << text;
}

TEST_F(ConfigTest, NumbersKeepTheirKindAndNonAsciiIsEscaped) {
    SettingsDocument s = load_config();
    s["qrz_logbook_refresh_minutes"] = 60.0;
    s["ntp_server"] = "zeit.bundesanstalt-f\xc3\xbcr.de\xf0\x9f\x93\xa1";
    save_config(s);
    const std::string text = read_file().toStdString();
    EXPECT_NE(text.find("\"qrz_logbook_refresh_minutes\": 60.0,"), std::string::npos);
    EXPECT_NE(text.find("f\\u00fcr.de\\ud83d\\udce1"), std::string::npos);
    for (unsigned char c : text) EXPECT_LT(c, 0x80);
    EXPECT_EQ(text.back(), '}');
    SettingsDocument back = load_config();
    EXPECT_TRUE(back["qrz_logbook_refresh_minutes"].is_number_float());
    EXPECT_EQ(read_settings(back).qrz_logbook_refresh_minutes.file_text(), QString("60.0"));
    EXPECT_EQ(back["ntp_server"], s["ntp_server"]);
    EXPECT_EQ(back["reply_heartbeat"], true);
}

TEST_F(ConfigTest, SaveReplacesTheFileWholeInsteadOfRewritingItInPlace) {
    write_file("{\"wsjtx_port\": 1111}");
    // A second name for the old file: an in-place rewrite would change it,
    // a replacement by rename leaves it as it was.
    const QString old_link = CONFIG_DIR() + "/old.json";
    ASSERT_EQ(::link(CONFIG_FILE().toLocal8Bit().constData(), old_link.toLocal8Bit().constData()), 0);
    SettingsDocument s = load_config();
    s["wsjtx_port"] = 2222;
    save_config(s);
    QFile old(old_link);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("{\"wsjtx_port\": 1111}"));
    EXPECT_EQ(load_config()["wsjtx_port"], 2222);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(CONFIG_DIR()).entryList(QDir::Files).size(), 2);
}

// The saved file is readable and writable by its owner only, whatever mode
// the old one had (open to others, or made read-only by hand).
TEST_F(ConfigTest, SavedFileIsOwnerOnlyWhateverTheOldOnesMode) {
    for (const mode_t mode : {0644, 0666, 0400, 0444, 0600}) {
        SCOPED_TRACE(mode);
        write_file("{\"wsjtx_port\": 1111}");
        ASSERT_EQ(::chmod(CONFIG_FILE().toLocal8Bit().constData(), mode), 0);
        SettingsDocument s = load_config();
        s["wsjtx_port"] = 2222;
        save_config(s);
        EXPECT_EQ(mode_of(CONFIG_FILE()), 0600u);
        EXPECT_EQ(load_config()["wsjtx_port"], 2222);
    }
}

TEST_F(ConfigTest, FolderThatCannotBeCreatedIsAnError) {
    // A plain file where the settings folder should be.
    QFile blocker(CONFIG_DIR());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(load_config(), ConfigError);
    EXPECT_THROW(save_config(DEFAULTS()), ConfigError);
}
