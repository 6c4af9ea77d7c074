// The settings store: commit writes the file (the same bytes for what did
// not change) and tells `changed` once with the new settings, also when the
// file cannot be written; the saved key's place on disk follows the
// credential store's answers (a store in memory here; the real Secret
// Service is tested in test_settings_dialog_keyring).
#include "app/settings/settings_store.h"
#include "core/settings/config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

using namespace vantrel;

namespace {

// A credential store in memory that answers at once: reachable with an
// entry or none, or not reachable at all.
struct MemoryStore {
    bool reachable = true;
    std::optional<QString> entry;
    int calls = 0;
};

class MemoryBackend : public CredentialBackend {
public:
    explicit MemoryBackend(std::shared_ptr<MemoryStore> store) : _store(std::move(store)) {}
    void read(Reply reply) override {
        ++_store->calls;
        if (!_store->reachable) return reply(_unreachable());
        reply(_store->entry ? Answer{Answer::Done, *_store->entry, {}} : Answer{Answer::NotFound, {}, {}});
    }
    void write(const QString& secret, Reply reply) override {
        ++_store->calls;
        if (!_store->reachable) return reply(_unreachable());
        _store->entry = secret;
        reply(Answer{Answer::Done, {}, {}});
    }
    void remove(Reply reply) override {
        ++_store->calls;
        if (!_store->reachable) return reply(_unreachable());
        const bool had = _store->entry.has_value();
        _store->entry.reset();
        reply(Answer{had ? Answer::Done : Answer::NotFound, {}, {}});
    }

private:
    static Answer _unreachable() { return Answer{Answer::Unreachable, {}, QStringLiteral("no store here")}; }
    std::shared_ptr<MemoryStore> _store;
};

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_home.isValid());
        _old_home = qgetenv("HOME");
        qputenv("HOME", _home.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("HOME", _old_home); }

    // The store of a run that found `file` as its settings file.
    std::unique_ptr<SettingsStore> open(const QByteArray& file) {
        write_file(file);
        auto settings = std::make_unique<SettingsStore>(load_config(), std::make_unique<MemoryBackend>(_memory));
        QObject::connect(settings.get(), &SettingsStore::changed,
                         [this](const Settings& s) { _changes.push_back(s); });
        return settings;
    }
    void write_file(const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(CONFIG_DIR()));
        QFile f(CONFIG_FILE());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray read_file() {
        QFile f(CONFIG_FILE());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QTemporaryDir _home;
    QByteArray _old_home;
    std::shared_ptr<MemoryStore> _memory = std::make_shared<MemoryStore>();
    std::vector<Settings> _changes;
};

const QByteArray HAND_EDITED = R"({"zeta": [1, 2.50], "wsjtx_port": "2300", "qrz_logbook_refresh_minutes": 60,
 "qrz_logbook_display_limit": "x", "ntp_server": "time.example", "qrz_api_key": ""})";

TEST_F(SettingsStoreTest, CommitWritesTheFileAndTellsChangedOnce) {
    auto settings = open(HAND_EDITED);
    const SettingsDocument before = load_config();
    EXPECT_TRUE(_changes.empty());

    // A heading click: only the sort state is new; every other key keeps
    // the file's own value, the odd ones too.
    Settings next = settings->saved();
    next.qso_sort = SortState{"call", false};
    settings->commit(next);
    ASSERT_EQ(_changes.size(), 1u);
    EXPECT_EQ(_changes[0], next);
    EXPECT_EQ(settings->saved(), next);
    SettingsDocument expected = before;
    expected["qso_sort"] = SettingsDocument::parse(R"({"col": "call", "desc": false})");
    EXPECT_EQ(read_file().toStdString(), dump_settings(expected));

    // The same settings again: the same bytes.
    settings->commit(settings->saved());
    ASSERT_EQ(_changes.size(), 2u);
    EXPECT_EQ(read_file().toStdString(), dump_settings(expected));

    // A Save: every setting it stores in its own form.
    next = settings->saved();
    next.wsjtx_port = 2300;
    next.qrz_logbook_refresh_minutes = FileNumber{60, false};
    next.qrz_logbook_display_limit = qint64(100);
    next.qrz_retry_uploads = true;
    settings->commit(next);
    ASSERT_EQ(_changes.size(), 3u);
    EXPECT_EQ(_changes[2].qrz_logbook_refresh_minutes.value(), (FileNumber{60, false}));
    expected["wsjtx_port"] = 2300;
    expected["qrz_logbook_refresh_minutes"] = 60.0;
    expected["qrz_logbook_display_limit"] = 100;
    expected["qrz_retry_uploads"] = true;
    EXPECT_EQ(read_file().toStdString(), dump_settings(expected));
    // The next run reads what was written.
    EXPECT_EQ(read_settings(load_config()), next);
}

TEST_F(SettingsStoreTest, ChangedComesAlsoWhenTheFileCannotBeWritten) {
    auto settings = open("{}");
    QFile::remove(CONFIG_FILE());
    ASSERT_TRUE(QDir().mkpath(CONFIG_FILE() + "/blocker"));  // a folder in the file's place
    Settings next = settings->saved();
    next.qrz_logbook_display_limit = qint64(7);
    EXPECT_THROW(settings->commit(next), ConfigError);
    ASSERT_EQ(_changes.size(), 1u);
    EXPECT_EQ(_changes[0].qrz_logbook_display_limit.value(), 7);
    EXPECT_EQ(settings->saved(), next);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(CONFIG_DIR()).entryList(QDir::Files).size(), 0);
}

// The saved key's place: the credential store when it answers, else the
// owner-only settings file; uploads always find it in the saved settings.
TEST_F(SettingsStoreTest, SavedKeyGoesToTheStoreAndComesBackFromIt) {
    auto settings = open("{}");
    settings->read_api_key_at_startup();
    EXPECT_FALSE(settings->credentials().reading());
    Settings next = settings->saved();
    next.qrz_api_key = QStringLiteral("KEY-1");
    settings->commit(next);
    EXPECT_EQ(_memory->entry, QString("KEY-1"));
    EXPECT_EQ(SettingsDocument::parse(read_file().toStdString())["qrz_api_key"], "");
    EXPECT_EQ(settings->saved().qrz_api_key.value(), "KEY-1");

    // The next run: the key arrives from the store into the saved settings,
    // which is no commit (the file stays as it is).
    const QByteArray file = read_file();
    _changes.clear();
    auto again = std::make_unique<SettingsStore>(load_config(), std::make_unique<MemoryBackend>(_memory));
    QObject::connect(again.get(), &SettingsStore::changed, [this](const Settings& s) { _changes.push_back(s); });
    QStringList arrived;
    QObject::connect(&again->credentials(), &CredentialStore::api_key_arrived,
                     [&](const QString& key) { arrived << key; });
    again->read_api_key_at_startup();
    EXPECT_EQ(arrived, QStringList{"KEY-1"});
    EXPECT_EQ(again->saved().qrz_api_key.value(), "KEY-1");
    EXPECT_TRUE(_changes.empty());
    EXPECT_EQ(read_file(), file);

    // A heading click keeps the key out of the file.
    next = again->saved();
    next.logbook_sort = SortState{"call", true};
    again->commit(next);
    EXPECT_FALSE(read_file().contains("KEY-1"));
}

TEST_F(SettingsStoreTest, WithoutAStoreTheFileKeepsTheKey) {
    _memory->reachable = false;
    auto settings = open(R"({"qrz_api_key": "FILE-KEY"})");
    settings->read_api_key_at_startup();
    EXPECT_FALSE(settings->credentials().available());
    EXPECT_EQ(settings->saved().qrz_api_key.value(), "FILE-KEY");
    Settings next = settings->saved();
    next.qrz_api_key = QStringLiteral("NEW-KEY");
    settings->commit(next);
    EXPECT_EQ(SettingsDocument::parse(read_file().toStdString())["qrz_api_key"], "NEW-KEY");
    EXPECT_EQ(_memory->entry, std::nullopt);
}

}  // namespace
