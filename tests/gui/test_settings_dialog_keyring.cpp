// The QRZ API key in a real credential store: gnome-keyring's Secret Service
// in a D-Bus session of its own (run_with_keyring.sh). Saving moves the key
// into the store and leaves it out of config.json; the next start reads it
// back; a key from an older config.json is used and moved at the next save;
// clearing the key removes the entry.
#include "settings_test_fixture.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <optional>
#include <qt6keychain/keychain.h>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Direct access to the store's entry, as another program would see it.
// nullopt: no entry.
std::optional<QString> stored_key() {
    QKeychain::ReadPasswordJob job(QString::fromLatin1(CredentialStore::SERVICE));
    job.setAutoDelete(false);
    job.setKey(QString::fromLatin1(CredentialStore::API_KEY_ENTRY));
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    if (job.error() == QKeychain::EntryNotFound) return std::nullopt;
    EXPECT_EQ(job.error(), QKeychain::NoError) << job.errorString().toStdString();
    return job.textData();
}

void run_job(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setKey(QString::fromLatin1(CredentialStore::API_KEY_ENTRY));
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

void put_stored_key(const QString& key) {
    QKeychain::WritePasswordJob job(QString::fromLatin1(CredentialStore::SERVICE));
    job.setTextData(key);
    run_job(job);
    ASSERT_EQ(job.error(), QKeychain::NoError) << job.errorString().toStdString();
}

void remove_stored_key() {
    QKeychain::DeletePasswordJob job(QString::fromLatin1(CredentialStore::SERVICE));
    run_job(job);
}

Settings file_settings(const QByteArray& text) { return Settings::parse(text.toStdString()); }

class KeyringTest : public SettingsFixture {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "run through tests/gui/run_with_keyring.sh";
        SettingsFixture::SetUp();
        remove_stored_key();
    }
    // Waits until the moves into the store have answered.
    void wait_for_moves() {
        QTRY_COMPARE_WITH_TIMEOUT(app_->settings().credentials().moves_running(), 0, 15000);
    }
    void save_with_key(const QString& key) {
        open_dialog();
        type_into("ent_api_key", key);
        EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
        wait_for_moves();
    }
};

TEST_F(KeyringTest, SavedKeyLivesInTheStoreAndComesBackAtStartup) {
    VantrelApp& app = start();
    EXPECT_TRUE(app.settings().credentials().available());
    open_dialog();
    EXPECT_FALSE(field<QLabel>("lbl_api_key_storage")->isVisible()) << "no note while the store works";

    save_with_key("  STORE-KEY-1  ");
    EXPECT_EQ(stored_key(), QString("STORE-KEY-1"));
    // The file keeps the key's place with an empty value.
    const QByteArray text = read_config();
    EXPECT_FALSE(text.contains("STORE-KEY-1"));
    EXPECT_TRUE(text.startsWith("{\n  \"qrz_api_key\": \"\",\n")) << text.toStdString();
    // In memory the saved key is what uploads take.
    EXPECT_EQ(app.settings().cfg()["qrz_api_key"], "STORE-KEY-1");

    // A heading click writes the file again: still without the key.
    app.save_sorts();
    EXPECT_FALSE(read_config().contains("STORE-KEY-1"));

    // The next start reads it back into the settings and the key field.
    stop();
    VantrelApp& again = start();
    EXPECT_EQ(again.settings().cfg()["qrz_api_key"], "STORE-KEY-1");
    EXPECT_EQ(again.live().var_api_key.value(), "STORE-KEY-1");
    EXPECT_FALSE(read_config().contains("STORE-KEY-1"));

    // A new key replaces the old one in the store.
    save_with_key("STORE-KEY-2");
    EXPECT_EQ(stored_key(), QString("STORE-KEY-2"));
    EXPECT_EQ(file_settings(read_config())["qrz_api_key"], "");
}

TEST_F(KeyringTest, KeyFromAnOlderFileIsUsedAndMovedAtTheNextSave) {
    write_config(R"({"qrz_api_key": "OLD-FILE-KEY", "wsjtx_port": 2237})");
    VantrelApp& app = start();
    EXPECT_EQ(app.settings().cfg()["qrz_api_key"], "OLD-FILE-KEY");
    EXPECT_EQ(app.live().var_api_key.value(), "OLD-FILE-KEY");
    // Start-up writes nothing.
    EXPECT_EQ(read_config(), R"({"qrz_api_key": "OLD-FILE-KEY", "wsjtx_port": 2237})");
    EXPECT_EQ(stored_key(), std::nullopt);

    open_dialog();
    EXPECT_TRUE(click_capturing_boxes("btn_save").empty());
    wait_for_moves();
    EXPECT_EQ(stored_key(), QString("OLD-FILE-KEY"));
    QTRY_VERIFY(file_settings(read_config())["qrz_api_key"] == "");
    EXPECT_EQ(app.settings().cfg()["qrz_api_key"], "OLD-FILE-KEY");
}

TEST_F(KeyringTest, KeyInTheFileWinsOverTheStore) {
    // The store holds an older key; the file a newer one (saved while no
    // store was reachable).
    put_stored_key("STALE-STORE-KEY");
    write_config(R"({"qrz_api_key": "NEWER-FILE-KEY"})");
    VantrelApp& app = start();
    EXPECT_EQ(app.settings().cfg()["qrz_api_key"], "NEWER-FILE-KEY");
    EXPECT_EQ(app.live().var_api_key.value(), "NEWER-FILE-KEY");
    app.save_sorts();  // any save moves it
    wait_for_moves();
    EXPECT_EQ(stored_key(), QString("NEWER-FILE-KEY"));
    QTRY_VERIFY(!read_config().contains("NEWER-FILE-KEY"));
}

TEST_F(KeyringTest, ClearingTheKeyRemovesTheEntry) {
    put_stored_key("TO-BE-CLEARED");
    VantrelApp& app = start();
    EXPECT_EQ(app.live().var_api_key.value(), "TO-BE-CLEARED");
    save_with_key("");
    EXPECT_EQ(stored_key(), std::nullopt);
    EXPECT_EQ(app.settings().cfg()["qrz_api_key"], "");
    stop();
    EXPECT_EQ(start().live().var_api_key.value(), "");
}

TEST_F(KeyringTest, TypedButUnsavedKeyStaysOutOfTheStore) {
    put_stored_key("SAVED-KEY");
    VantrelApp& app = start();
    open_dialog();
    type_into("ent_api_key", "TYPED-ONLY");
    QTest::mouseClick(field<QPushButton>("btn_close"), Qt::LeftButton);
    EXPECT_EQ(app.live().var_api_key.value(), "TYPED-ONLY");
    EXPECT_EQ(app.settings().cfg()["qrz_api_key"], "SAVED-KEY");
    app.save_sorts();
    wait_for_moves();
    EXPECT_EQ(stored_key(), QString("SAVED-KEY"));
    EXPECT_FALSE(read_config().contains("TYPED-ONLY"));
    EXPECT_FALSE(read_config().contains("SAVED-KEY"));
}

}  // namespace

namespace {

// Not a check: draws the dialog for the documentation. Run with
// VANTREL_SCREENSHOT=<file.png> through run_with_keyring.sh, adding
// --gtest_also_run_disabled_tests --gtest_filter=*Screenshot*
TEST_F(KeyringTest, DISABLED_Screenshot) {
    const QString out = qEnvironmentVariable("VANTREL_SCREENSHOT");
    if (out.isEmpty()) GTEST_SKIP() << "VANTREL_SCREENSHOT not set";
    write_config(R"({"qrz_api_key": "ABCD-1234-EFGH-5678"})");
    start();
    QDialog* d = open_dialog();
    ASSERT_TRUE(d);
    d->adjustSize();
    EXPECT_TRUE(d->grab().save(out));
}

}  // namespace
