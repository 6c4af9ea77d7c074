// The QRZ API key in a real credential store: gnome-keyring's Secret Service
// in a D-Bus session of its own (run_with_keyring.sh). Saving moves the key
// into the store and leaves it out of config.json; the next start reads it
// back; a key from an older config.json is used at once and moved into the
// store as soon as the store has answered;
// clearing the key removes the entry; a locked store never sends the key
// into the file; the window does not wait for the store's answer.
#include "settings_test_fixture.h"
#include "support/gui_helpers.h"
#include "support/sample_qso.h"

#include <QProcess>
#include <csignal>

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

SettingsDocument file_settings(const QByteArray& text) { return SettingsDocument::parse(text.toStdString()); }

// The login keyring's password (run_with_keyring.sh).
constexpr const char* KEYRING_PASSWORD = "vantrel-test-keyring";

QString run_command(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted()) << program.toStdString();
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(15000)) << program.toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Locks the login keyring, as the desktop does after a time-out. Opening it
// again needs its password, and no password prompt can show here: every
// unlock the store tries is cancelled. The keyring stays locked for the rest
// of the session, so these cases run in a test process of their own.
void lock_store() {
    run_command(QStringLiteral("dbus-send"),
                {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                 "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login"});
}

// The process that answers for the Secret Service on the bus.
pid_t store_daemon_pid() {
    const QString out = run_command(QStringLiteral("dbus-send"),
                                    {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                     "string:org.freedesktop.secrets"});
    const qsizetype at = out.lastIndexOf(QStringLiteral("uint32 "));
    return at < 0 ? 0 : pid_t(out.mid(at + 7).trimmed().toLongLong());
}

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
        VANTREL_TRY_ASSERT((_app->settings().credentials().moves_running()) == (0), 15000);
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
    EXPECT_EQ(app.settings().saved().qrz_api_key.value(), "STORE-KEY-1");

    // A heading click writes the file again: still without the key.
    app.save_sorts();
    EXPECT_FALSE(read_config().contains("STORE-KEY-1"));

    // The next start reads it back into the settings and the key field.
    stop();
    VantrelApp& again = start();
    EXPECT_EQ(again.settings().saved().qrz_api_key.value(), "STORE-KEY-1");
    EXPECT_EQ(again.live().api_key.value(), "STORE-KEY-1");
    EXPECT_FALSE(read_config().contains("STORE-KEY-1"));

    // A new key replaces the old one in the store.
    save_with_key("STORE-KEY-2");
    EXPECT_EQ(stored_key(), QString("STORE-KEY-2"));
    EXPECT_EQ(file_settings(read_config())["qrz_api_key"], "");
}

// A key from a file of before the credential store is used at once and
// moved into the store as soon as the start-up read has answered; the file
// then keeps the key's place, empty, and its other settings as they were.
// The QRZ status says so once: the next start has nothing to move.
TEST_F(KeyringTest, KeyFromAnOlderFileMovesOnceTheStoreHasAnswered) {
    _autostart = false;  // no connection test over the QRZ status
    write_config(R"({"qrz_api_key": "OLD-FILE-KEY", "wsjtx_port": 2237})");
    VantrelApp& app = start();
    EXPECT_EQ(app.settings().saved().qrz_api_key.value(), "OLD-FILE-KEY");
    EXPECT_EQ(app.live().api_key.value(), "OLD-FILE-KEY");
    QLabel* status = _window->findChild<QLabel*>("lbl_qrz_status");
    ASSERT_TRUE(status);
    int told = 0;
    QObject::connect(&app.settings().credentials(), &CredentialStore::moved_out_of_file, [&] { ++told; });

    VANTREL_TRY_ASSERT(!app.settings().credentials().reading(), 15000);
    wait_for_moves();
    EXPECT_EQ(stored_key(), QString("OLD-FILE-KEY"));
    VANTREL_TRY_ASSERT(file_settings(read_config())["qrz_api_key"] == "", 5000);
    EXPECT_EQ(file_settings(read_config())["wsjtx_port"], 2237);
    EXPECT_EQ(app.settings().saved().qrz_api_key.value(), "OLD-FILE-KEY");
    EXPECT_EQ(status->text(), QString::fromUtf8(CredentialStore::MOVED_TEXT));
    EXPECT_EQ(told, 1);

    // Later saves write no key into the file and say nothing more.
    status->setText("unknown");
    app.save_sorts();
    wait_for_moves();
    EXPECT_FALSE(read_config().contains("OLD-FILE-KEY"));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(status->text(), "unknown");

    // The next start reads the key from the store; nothing to move.
    stop();
    VantrelApp& again = start();
    VANTREL_TRY_ASSERT(!again.settings().credentials().reading(), 15000);
    EXPECT_EQ(again.live().api_key.value(), "OLD-FILE-KEY");
    EXPECT_NE(_window->findChild<QLabel*>("lbl_qrz_status")->text(), QString::fromUtf8(CredentialStore::MOVED_TEXT));
}

// The store already holds the same key as the file: the file lets it go
// without a write to the store.
TEST_F(KeyringTest, KeyInBothPlacesLeavesTheFile) {
    _autostart = false;
    put_stored_key("SAME-KEY");
    write_config(R"({"qrz_api_key": "SAME-KEY"})");
    VantrelApp& app = start();
    VANTREL_TRY_ASSERT(!app.settings().credentials().reading(), 15000);
    wait_for_moves();
    VANTREL_TRY_ASSERT(file_settings(read_config())["qrz_api_key"] == "", 5000);
    EXPECT_EQ(stored_key(), QString("SAME-KEY"));
    EXPECT_EQ(app.settings().saved().qrz_api_key.value(), "SAME-KEY");
    EXPECT_EQ(_window->findChild<QLabel*>("lbl_qrz_status")->text(), QString::fromUtf8(CredentialStore::MOVED_TEXT));
}

TEST_F(KeyringTest, KeyInTheFileWinsOverTheStore) {
    // The store holds an older key; the file a newer one (saved while no
    // store was reachable).
    put_stored_key("STALE-STORE-KEY");
    write_config(R"({"qrz_api_key": "NEWER-FILE-KEY"})");
    VantrelApp& app = start();
    EXPECT_EQ(app.settings().saved().qrz_api_key.value(), "NEWER-FILE-KEY");
    EXPECT_EQ(app.live().api_key.value(), "NEWER-FILE-KEY");
    app.save_sorts();  // any save moves it
    wait_for_moves();
    EXPECT_EQ(stored_key(), QString("NEWER-FILE-KEY"));
    VANTREL_TRY_ASSERT(!read_config().contains("NEWER-FILE-KEY"), 5000);
}

TEST_F(KeyringTest, ClearingTheKeyRemovesTheEntry) {
    put_stored_key("TO-BE-CLEARED");
    VantrelApp& app = start();
    EXPECT_EQ(app.live().api_key.value(), "TO-BE-CLEARED");
    save_with_key("");
    EXPECT_EQ(stored_key(), std::nullopt);
    EXPECT_EQ(app.settings().saved().qrz_api_key.value(), "");
    stop();
    EXPECT_EQ(start().live().api_key.value(), "");
}

TEST_F(KeyringTest, TypedButUnsavedKeyStaysOutOfTheStore) {
    put_stored_key("SAVED-KEY");
    VantrelApp& app = start();
    open_dialog();
    type_into("ent_api_key", "TYPED-ONLY");
    QTest::mouseClick(field<QPushButton>("btn_cancel"), Qt::LeftButton);
    EXPECT_EQ(app.live().api_key.value(), "SAVED-KEY");
    EXPECT_EQ(app.settings().saved().qrz_api_key.value(), "SAVED-KEY");
    app.save_sorts();
    wait_for_moves();
    EXPECT_EQ(stored_key(), QString("SAVED-KEY"));
    EXPECT_FALSE(read_config().contains("TYPED-ONLY"));
    EXPECT_FALSE(read_config().contains("SAVED-KEY"));
}

TEST_F(KeyringTest, LockedStoreNeverSendsTheKeyIntoTheFile) {
    put_stored_key("STORED-KEY");
    lock_store();
    VantrelApp& app = start();
    // The locked store gave nothing; it is still there.
    EXPECT_EQ(app.settings().saved().qrz_api_key.value(), "");
    EXPECT_TRUE(app.settings().credentials().available());

    save_with_key("TYPED-WHILE-LOCKED");
    EXPECT_TRUE(app.settings().credentials().locked());
    // Used by this run, kept out of the file, and the operator is told.
    EXPECT_EQ(app.settings().saved().qrz_api_key.value(), "TYPED-WHILE-LOCKED");
    EXPECT_FALSE(read_config().contains("TYPED-WHILE-LOCKED"));
    EXPECT_EQ(app.last_error().text(), QString::fromUtf8(CredentialStore::LOCKED_TEXT));
    open_dialog();
    QLabel* note = field<QLabel>("lbl_api_key_storage");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QString::fromUtf8(CredentialStore::LOCKED_TEXT));
    // Any later write of the file keeps it out as well.
    app.save_sorts();
    wait_for_moves();
    EXPECT_FALSE(read_config().contains("TYPED-WHILE-LOCKED"));
    EXPECT_TRUE(app.settings().credentials().locked());
}

TEST_F(KeyringTest, LockedStoreKeepsAKeyTheFileAlreadyHeld) {
    lock_store();
    write_config(R"({"qrz_api_key": "OLD-FILE-KEY"})");
    VantrelApp& app = start();
    app.save_sorts();
    wait_for_moves();
    EXPECT_TRUE(app.settings().credentials().locked());
    // Not lost: the file keeps what it had until the store takes it.
    EXPECT_EQ(file_settings(read_config())["qrz_api_key"], "OLD-FILE-KEY");
}

// The window comes up while the store has not answered (here: its daemon is
// stopped); a QSO logged meanwhile waits for the key; the key's arrival runs
// the connection test and sends the QSO.
TEST_F(KeyringTest, WindowDoesNotWaitForTheStoreAndTheKeyStartsQrz) {
    const QString key = qrz().api_key();
    put_stored_key(key);
    _cfg["qrz_api_key"] = "";
    _cfg["wsjtx_port"] = 0;
    _write_cfg = true;
    _autostart = true;
    _wait_for_store = false;
    const pid_t daemon = store_daemon_pid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    VantrelApp& app = start();
    EXPECT_TRUE(app.settings().credentials().reading());
    EXPECT_TRUE(_window->isVisible());

    app.receiver().message_queue().put(test::qso_message());
    app.receiver().drain_messages();
    QTest::qWait(500);  // the autostart has come and gone
    EXPECT_TRUE(qrz().requests().empty());
    EXPECT_TRUE(_window->lbl_uploads->text().contains("waiting")) << _window->lbl_uploads->text().toStdString();

    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
    auto seen = [&](const char* action) {
        for (const auto& r : qrz().requests())
            if (r.action == QLatin1String(action)) return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            app.receiver().drain_messages();
            return seen("STATUS") && seen("INSERT") && seen("FETCH");
        },
        20000));
    EXPECT_EQ(app.live().api_key.value(), key);
    EXPECT_FALSE(read_config().contains(key.toUtf8()));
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

// The same with the store locked and a key saved: the note says so.
TEST_F(KeyringTest, DISABLED_ScreenshotLocked) {
    const QString out = qEnvironmentVariable("VANTREL_SCREENSHOT");
    if (out.isEmpty()) GTEST_SKIP() << "VANTREL_SCREENSHOT not set";
    lock_store();
    start();
    save_with_key("ABCD-1234-EFGH-5678");
    QDialog* d = open_dialog();
    ASSERT_TRUE(d);
    d->adjustSize();
    EXPECT_TRUE(d->grab().save(out));
}

}  // namespace
