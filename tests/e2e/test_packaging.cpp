// The Debian package from outside, as a user's machine gets it: the .deb that
// scripts/package built (VANTREL_PACKAGE_DEB, else the newest vantrel_*.deb
// in build/package), unpacked with dpkg-deb -x into a temporary root. Its
// control data, its files, the desktop's validators, and the installed
// program run from that root. The packaged program is a Release build
// without test hooks, so it is observed from outside only: what it prints,
// the window an X server shows, and which of its files it opens. Skipped,
// saying so, when no package was built.
//
// What scripts/deps installs is checked here too: for every purpose, an
// apt-get simulation beside systemd-timesyncd pulls in no other time service
// and removes nothing of it; no script starts or stops a service.
#include "core/adif/bands_countries.h"
#include "support/e2e_process.h"
#include "support/project_release.h"
#include "support/wsjtx_sender.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vantrel::test::ProcessGuard;
using vantrel::test::wait_exit;
using vantrel::test::wait_until;

const QString APP_ID = QStringLiteral(VANTREL_APP_ID);
const QString WINDOW_TITLE = QStringLiteral("Vantrel - WSJT-X to QRZ (%1)");
const int ICON_SIZES[] = {16, 32, 64, 128, 256};

struct ToolRun {
    int code = -1;  // -1: did not start or did not end normally
    QString out, err;
};

ToolRun run(const QString& program, const QStringList& args, int timeout_ms = 60000,
        const QString& working_dir = QString()) {
    QProcess p;
    if (!working_dir.isEmpty()) p.setWorkingDirectory(working_dir);
    p.start(program, args);
    ToolRun r;
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString();
        return r;
    }
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
        r.err = QStringLiteral("did not finish");
        return r;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitStatus() == QProcess::NormalExit) r.code = p.exitCode();
    return r;
}

QString read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The package under test, or an empty string.
QString find_package() {
    const QString given = qEnvironmentVariable("VANTREL_PACKAGE_DEB");
    if (!given.isEmpty()) return given;
    const QFileInfoList debs = QDir(QStringLiteral(VANTREL_PACKAGE_DIR))
                                   .entryInfoList({"vantrel_*.deb"}, QDir::Files, QDir::Time);
    return debs.isEmpty() ? QString() : debs.first().absoluteFilePath();
}

// Package names in a Depends-style field: "a (>= 1), b | c" gives a, b, c.
QSet<QString> package_names(const QString& field) {
    QSet<QString> names;
    for (const QString& alternatives : field.split(u',', Qt::SkipEmptyParts))
        for (QString p : alternatives.split(u'|', Qt::SkipEmptyParts)) {
            p = p.trimmed();
            p = p.left(p.indexOf(u' ') < 0 ? p.size() : p.indexOf(u' '));
            p = p.left(p.indexOf(u':') < 0 ? p.size() : p.indexOf(u':'));
            if (!p.isEmpty()) names.insert(p);
        }
    return names;
}

// The keys of the [Desktop Entry] group.
QMap<QString, QString> desktop_entry(const QString& path) {
    QMap<QString, QString> keys;
    bool in_group = false;
    for (const QString& line : read_all(path).split(u'\n')) {
        if (line.startsWith(u'[')) {
            in_group = line.trimmed() == u"[Desktop Entry]";
            continue;
        }
        const int eq = line.indexOf(u'=');
        if (in_group && eq > 0) keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

struct Metainfo {
    QString id, launchable;
    QList<QPair<QString, QString>> releases;  // version, date
    QStringList screenshots;                  // image addresses
};

Metainfo read_metainfo(const QString& path) {
    Metainfo m;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return m;
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto name = xml.name();
        if (name == u"id") {
            m.id = xml.readElementText();
        } else if (name == u"launchable") {
            m.launchable = xml.readElementText();
        } else if (name == u"release") {
            m.releases.append({xml.attributes().value("version").toString(), xml.attributes().value("date").toString()});
        } else if (name == u"image") {
            m.screenshots.append(xml.readElementText());
        }
    }
    return m;
}

// ---------------------------------------------------------------- the package

class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        _deb = new QString(find_package());
        if (_deb->isEmpty()) return;
        _root = new QTemporaryDir;
        _control = new QMap<QString, QString>;
        const ToolRun r = run("dpkg-deb", {"-x", *_deb, _root->path()});
        _unpacked = r.code == 0;
        if (!_unpacked) std::fprintf(stderr, "dpkg-deb -x failed: %s\n", qPrintable(r.err));
        // "Name: value" lines; a line that starts with a blank continues the value.
        QString last;
        for (const QString& line : run("dpkg-deb", {"-f", *_deb}).out.split(u'\n')) {
            if (line.startsWith(u' ') && !last.isEmpty()) {
                (*_control)[last] += u'\n' + line.trimmed();
            } else if (const int colon = line.indexOf(u':'); colon > 0) {
                last = line.left(colon);
                _control->insert(last, line.mid(colon + 1).trimmed());
            }
        }
    }
    static void TearDownTestSuite() {
        delete _control;
        delete _root;
        delete _deb;
        _control = nullptr;
        _root = nullptr;
        _deb = nullptr;
    }

    void SetUp() override {
        if (_deb->isEmpty())
            GTEST_SKIP() << "no package: scripts/package builds build/package/vantrel_<version>_<arch>.deb "
                            "(scripts/test does so before the tests), or set VANTREL_PACKAGE_DEB";
        ASSERT_TRUE(_unpacked) << _deb->toStdString();
    }

    static QString path(const QString& relative) { return _root->filePath(relative); }
    static QString share() { return path("usr/share/vantrel"); }
    static QString program() { return path("usr/bin/vantrel"); }
    // A field of the package's control data; empty when it has none.
    static QString field(const QString& name) { return _control->value(name); }
    // The version and release date CMakeLists.txt declares.
    static QString version() { return vantrel::test::project_release().version; }

    static QString* _deb;
    static QTemporaryDir* _root;
    static QMap<QString, QString>* _control;
    static bool _unpacked;
};

QString* Package::_deb = nullptr;
QTemporaryDir* Package::_root = nullptr;
QMap<QString, QString>* Package::_control = nullptr;
bool Package::_unpacked = false;

TEST_F(Package, ControlDataNameVersionAndDependsFromTheProgramsLibraries) {
    const QString arch = run("dpkg", {"--print-architecture"}).out.trimmed();
    ASSERT_FALSE(arch.isEmpty());
    EXPECT_EQ(field("Package"), "vantrel");
    EXPECT_EQ(field("Architecture"), arch);
    // The version is the project's.
    ASSERT_FALSE(version().isEmpty()) << "no project(Vantrel VERSION ...) in CMakeLists.txt";
    EXPECT_EQ(field("Version"), version());
    EXPECT_EQ(QFileInfo(*_deb).fileName(), QStringLiteral("vantrel_%1_%2.deb").arg(version(), arch));

    // Every library the program links directly comes from a package that
    // Depends names, as dpkg-shlibdeps found them.
    const QSet<QString> depends = package_names(field("Depends"));
    const ToolRun needed = run("readelf", {"-d", "-W", program()});
    ASSERT_EQ(needed.code, 0) << needed.err.toStdString();
    QStringList sonames;
    for (const auto& m : QRegularExpression(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])").globalMatch(needed.out))
        sonames << m.captured(1);
    ASSERT_TRUE(sonames.contains("libQt6Widgets.so.6")) << sonames.join(' ').toStdString();
    const ToolRun ldd = run("ldd", {program()});
    ASSERT_EQ(ldd.code, 0) << ldd.err.toStdString();
    // soname -> the file the loader takes: "libX.so.1 => /path/libX.so.1 (...)",
    // or the loader itself, "/path/ld-....so.2 (...)".
    QMap<QString, QString> files;
    for (const QString& soname : sonames) {
        const QString name = QRegularExpression::escape(soname);
        const QRegularExpressionMatch m =
            QRegularExpression("^\\s*(?:" + name + R"( => (\S+)|(\S*/)" + name + R"()) \()",
                               QRegularExpression::MultilineOption)
                .match(ldd.out);
        ASSERT_TRUE(m.hasMatch()) << soname.toStdString() << " not resolved:\n" << ldd.out.toStdString();
        files.insert(soname, m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
    }
    // Their packages, in one query. dpkg knows a file under the path its
    // package ships it at: with or without the /usr of the merged /usr, and
    // maybe only the link's target.
    auto variants = [](const QString& file) {
        QStringList v;
        for (const QString& f : {file, QFileInfo(file).canonicalFilePath()})
            v << f << (f.startsWith("/usr/") ? f.mid(4) : "/usr" + f);
        return v;
    };
    QStringList queried;
    for (const QString& file : files) queried << variants(file);
    QMap<QString, QString> owner_of;  // path -> package
    for (const QString& line : run("dpkg-query", QStringList{"-S"} + queried).out.split(u'\n')) {
        const int sep = line.indexOf(": /");
        if (sep > 0) owner_of.insert(line.mid(sep + 2).trimmed(), line.left(sep).section(u':', 0, 0).trimmed());
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QString owner;
        for (const QString& v : variants(it.value()))
            if (owner.isEmpty()) owner = owner_of.value(v);
        ASSERT_FALSE(owner.isEmpty()) << "no package owns " << it.value().toStdString();
        EXPECT_TRUE(depends.contains(owner)) << it.key().toStdString() << " comes from " << owner.toStdString()
                                             << ", which Depends lacks: " << field("Depends").toStdString();
    }
    // What it loads without linking: the platform plugins that show its window,
    // and the country file the DXCC entities of callsigns come from.
    EXPECT_TRUE(depends.contains("qt6-qpa-plugins")) << field("Depends").toStdString();
    EXPECT_TRUE(depends.contains("hamradio-files")) << field("Depends").toStdString();

    // It asks for no time service and replaces nothing.
    QSet<QString> related = depends;
    for (const char* f : {"Pre-Depends", "Recommends", "Suggests"}) related.unite(package_names(field(f)));
    for (const char* time_service : {"chrony", "ntp", "ntpsec", "openntpd", "systemd-timesyncd"})
        EXPECT_FALSE(related.contains(time_service)) << time_service;
    for (const char* f : {"Conflicts", "Replaces", "Breaks", "Provides"}) EXPECT_EQ(field(f), QString()) << f;
}

TEST_F(Package, FilesWhereTheDesktopAndTheProgramLookForThem) {
    // Everything under usr/: no configuration, service or other system file.
    EXPECT_EQ(QDir(_root->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"usr"});
    const QFileInfo exe(program());
    EXPECT_TRUE(exe.isFile() && exe.isExecutable()) << program().toStdString();

    QStringList expected = {"usr/share/doc/vantrel/copyright",
                            "usr/share/doc/vantrel/changelog.gz",
                            "usr/share/man/man1/vantrel.1.gz",
                            "usr/share/applications/" + APP_ID + ".desktop",
                            "usr/share/metainfo/" + APP_ID + ".metainfo.xml"};
    for (int size : ICON_SIZES) expected << QStringLiteral("usr/share/vantrel/icon_%1.png").arg(size);
    // Every flag of the source tree.
    const QStringList flags =
        QDir(QStringLiteral(VANTREL_SOURCE_DIR "/assets/flags")).entryList({"*.png", "*.svg"}, QDir::Files);
    ASSERT_FALSE(flags.isEmpty());
    for (const QString& f : flags) expected << "usr/share/vantrel/flags/" + f;
    for (const QString& f : expected) EXPECT_TRUE(QFileInfo(path(f)).isFile()) << f.toStdString();
    // The artwork's notices are in the copyright file, not among the assets.
    EXPECT_TRUE(QDir(share() + "/flags").entryList({"LICENSE*"}, QDir::Files).isEmpty());
    // The version is in the program, not in a file beside it.
    EXPECT_FALSE(QFileInfo::exists(share() + "/VERSION"));

    // The theme icons: each size in its own folder, at that size.
    for (int size : ICON_SIZES) {
        const QString icon = path(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(APP_ID));
        const QImage image(icon);
        EXPECT_EQ(image.size(), QSize(size, size)) << icon.toStdString();
    }
}

TEST_F(Package, DesktopEntryAndMetainfoValidateAndAgree) {
    const QString desktop = path("usr/share/applications/" + APP_ID + ".desktop");
    const QString metainfo = path("usr/share/metainfo/" + APP_ID + ".metainfo.xml");

    const ToolRun d = run("desktop-file-validate", {desktop});
    ASSERT_NE(d.code, -1) << "desktop-file-validate (Debian package desktop-file-utils): " << d.err.toStdString();
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.out + d.err, QString()) << "desktop-file-validate has remarks";

    const ToolRun a = run("appstreamcli", {"validate", "--no-net", "--no-color", metainfo});
    ASSERT_NE(a.code, -1) << "appstreamcli (Debian package appstream): " << a.err.toStdString();
    EXPECT_EQ(a.code, 0) << a.out.toStdString() << a.err.toStdString();
    EXPECT_FALSE(QRegularExpression("^[EW]:", QRegularExpression::MultilineOption).match(a.out + a.err).hasMatch())
        << a.out.toStdString();

    // The entry starts the packaged program and shows the theme icon.
    const auto entry = desktop_entry(desktop);
    EXPECT_EQ(entry.value("Exec"), "vantrel");
    EXPECT_TRUE(QFileInfo(path("usr/bin/" + entry.value("Exec"))).isExecutable());
    EXPECT_EQ(entry.value("Icon"), APP_ID);
    EXPECT_EQ(entry.value("StartupWMClass"), "vantrel");

    // The metainfo: this id and entry, the project's release (the package's
    // version, on its release date), screenshots of docs/.
    const Metainfo m = read_metainfo(metainfo);
    EXPECT_EQ(m.id, APP_ID);
    EXPECT_EQ(m.launchable, APP_ID + ".desktop");
    ASSERT_EQ(m.releases.size(), 1);
    ASSERT_FALSE(version().isEmpty());
    EXPECT_EQ(m.releases[0].first, version());
    EXPECT_EQ(m.releases[0].first, field("Version"));
    const QString date = vantrel::test::project_release().date;
    EXPECT_TRUE(QDate::fromString(date, Qt::ISODate).isValid()) << date.toStdString();
    EXPECT_EQ(m.releases[0].second, date);
    ASSERT_FALSE(m.screenshots.isEmpty());
    for (const QString& url : m.screenshots) {
        EXPECT_TRUE(url.startsWith("https://")) << url.toStdString();
        EXPECT_TRUE(QFileInfo(QStringLiteral(VANTREL_SOURCE_DIR "/docs/") + url.section(u'/', -1)).isFile())
            << url.toStdString();
    }
}

// The copyright file in the machine-readable format: every bundled work
// with its licence, each licence's text once, the flag artwork's MIT notice
// among them.
TEST_F(Package, CopyrightNamesEveryBundledWorkAndItsLicence) {
    const QString text = read_all(path("usr/share/doc/vantrel/copyright"));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    // Paragraphs: "Files:" ones name a licence, stand-alone "License:" ones
    // hold the text of each licence named.
    QMap<QString, QString> licence_of_files;
    QSet<QString> texts;
    for (const QString& paragraph : text.split(QRegularExpression("\n\\s*\n"), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch files = QRegularExpression("^Files: (.+)$", QRegularExpression::MultilineOption)
                                                  .match(paragraph);
        const QRegularExpressionMatch licence =
            QRegularExpression("^License: (.+)$", QRegularExpression::MultilineOption).match(paragraph);
        if (files.hasMatch()) {
            ASSERT_TRUE(licence.hasMatch()) << paragraph.toStdString();
            EXPECT_TRUE(paragraph.contains(QRegularExpression("^Copyright: \\S", QRegularExpression::MultilineOption)))
                << paragraph.toStdString();
            licence_of_files.insert(files.captured(1), licence.captured(1).trimmed());
        } else if (licence.hasMatch() && paragraph.startsWith("License:")) {
            EXPECT_GT(paragraph.count(u'\n'), 1) << "no text: " << paragraph.toStdString();
            texts.insert(licence.captured(1).trimmed());
        }
    }
    const QMap<QString, QString> bundled = {
        {"*", "Vantrel"},
        {"assets/flags/*.png", "public-domain"},
        {"assets/flags/*.svg", "Expat"},
        {"src/core/qrz/html_entities_table.cpp", "BSD-2-clause and CC-BY-4.0"},
        {"nlohmann/json.hpp", "Expat"},
        {"assets/cty.csv", "Expat"},
    };
    for (auto it = bundled.cbegin(); it != bundled.cend(); ++it)
        EXPECT_EQ(licence_of_files.value(it.key(), "<missing>"), it.value()) << it.key().toStdString();
    for (const QString& named : licence_of_files)
        for (const QString& one : named.split(" and "))
            EXPECT_TRUE(texts.contains(one)) << "no text for " << one.toStdString();
    // The flag artwork's own notice, as its authors wrote it.
    const QString notice = read_all(QStringLiteral(VANTREL_SOURCE_DIR "/assets/flags/LICENSE.flag-icons"));
    ASSERT_FALSE(notice.isEmpty());
    EXPECT_TRUE(notice.contains("Panayiotis Lipiridis"));
    EXPECT_TRUE(text.contains("Panayiotis Lipiridis"));
    const QString simplified = text.simplified().remove(" . ");
    EXPECT_TRUE(simplified.contains("The above copyright notice and this permission notice shall be included in all "
                                    "copies or substantial portions of the Software."));
}

// The changelog in Debian's format, compressed with gzip -9n (no name, no
// time stamp); the manual page under the path man looks in, written from
// the program's own --help; a Maintainer with an address.
TEST_F(Package, ChangelogManualPageAndMaintainer) {
    const QRegularExpression maintainer(R"(^[^<>]+ <[^<>@\s]+@[^<>@\s]+\.[a-z]+>$)");
    EXPECT_TRUE(maintainer.match(field("Maintainer")).hasMatch()) << field("Maintainer").toStdString();

    auto gunzip = [](const QString& file) {
        const ToolRun r = run("gzip", {"-dc", file});
        EXPECT_EQ(r.code, 0) << file.toStdString() << ": " << r.err.toStdString();
        return r.out;
    };
    auto made_with_n = [](const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return false;
        const QByteArray head = f.read(10);
        // No FNAME flag, no modification time.
        return head.size() == 10 && (head[3] & 0x08) == 0 && head.mid(4, 4) == QByteArray(4, '\0');
    };

    const QString changelog_file = path("usr/share/doc/vantrel/changelog.gz");
    EXPECT_TRUE(made_with_n(changelog_file));
    const QStringList changelog = gunzip(changelog_file).split(u'\n');
    ASSERT_GT(changelog.size(), 3);
    EXPECT_EQ(changelog[0], QStringLiteral("vantrel (%1) unstable; urgency=medium").arg(field("Version")));
    const auto trailer = std::find_if(changelog.begin(), changelog.end(), [](const QString& l) { return l.startsWith(" -- "); });
    ASSERT_NE(trailer, changelog.end());
    const QRegularExpressionMatch signed_by =
        QRegularExpression(R"(^ -- (.+>)  (\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4})$)").match(*trailer);
    ASSERT_TRUE(signed_by.hasMatch()) << trailer->toStdString();
    EXPECT_EQ(signed_by.captured(1), field("Maintainer"));
    EXPECT_EQ(QDateTime::fromString(signed_by.captured(2), Qt::RFC2822Date).date(),
              QDate::fromString(vantrel::test::project_release().date, Qt::ISODate));

    const QString page_file = path("usr/share/man/man1/vantrel.1.gz");
    EXPECT_TRUE(made_with_n(page_file));
    const QString page = gunzip(page_file);
    EXPECT_TRUE(page.startsWith(".TH VANTREL 1 ")) << page.left(200).toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("\"Vantrel %1\"").arg(field("Version"))));
    for (const char* option : {"\\-h, \\-\\-help", "\\-\\-version"})
        EXPECT_TRUE(page.contains(QStringLiteral(".B ") + option)) << option;
    // As man shows it, when man is there.
    if (!QStandardPaths::findExecutable("man").isEmpty()) {
        QProcess man;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MANWIDTH", "80");
        env.insert("MAN_KEEP_FORMATTING", "0");
        man.setProcessEnvironment(env);
        man.start("man", {"-P", "cat", "-l", page_file});
        ASSERT_TRUE(man.waitForFinished(30000));
        // Without the overstrikes that make bold and underlined text.
        const QString shown = QString::fromUtf8(man.readAllStandardOutput()).remove(QRegularExpression(".\b"));
        EXPECT_TRUE(shown.simplified().contains("vantrel - WSJT-X companion")) << shown.toStdString();
        EXPECT_TRUE(shown.contains("--version")) << shown.toStdString();
        // `man vantrel` finds it where the package puts it.
        const ToolRun where = run("man", {"-M", path("usr/share/man"), "-w", "vantrel"});
        EXPECT_EQ(where.out.trimmed(), page_file) << where.err.toStdString();
    }
}

// A distribution's own checker: lintian reports no error, and no warning
// but those the development notes (docs/development.md) name with their
// reason.
TEST_F(Package, LintianFindsNoError) {
    if (QStandardPaths::findExecutable("lintian").isEmpty()) GTEST_SKIP() << "lintian not installed";
    const ToolRun r = run("lintian", {"--info", *_deb}, 600000);
    ASSERT_NE(r.code, -1) << r.err.toStdString();
    const QString report = r.out + r.err;
    const QString readme = read_all(QStringLiteral(VANTREL_SOURCE_DIR "/docs/development.md"));
    for (const auto& m : QRegularExpression(R"(^([EW]): vantrel[^:]*: (\S+))", QRegularExpression::MultilineOption)
                             .globalMatch(report)) {
        EXPECT_NE(m.captured(1), "E") << m.captured(0).toStdString();
        if (m.captured(1) == "W") {
            EXPECT_TRUE(readme.contains("`" + m.captured(2) + "`"))
                << "warning not named in docs/development.md: " << m.captured(0).toStdString();
        }
    }
}

// --version needs no display and prints the package's version, compiled
// into the program: the same with share/vantrel gone.
TEST_F(Package, VersionIsThePackagesAndCompiledIn) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    auto version_output = [&] {
        const QString out = home.filePath("out.txt");
        const pid_t pid = vantrel::test::spawn_vantrel(
            {"HOME=" + home.path().toStdString(), "QT_QPA_PLATFORM=xcb"}, out, home.filePath("err.txt"),
            {"--version"}, program().toStdString());
        const ProcessGuard guard(pid);
        const int status = wait_exit(pid, 20000);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << read_all(home.filePath("err.txt")).toStdString();
        return read_all(out);
    };
    ASSERT_FALSE(version().isEmpty());
    const QString with_share = version_output();
    const QRegularExpressionMatch m = QRegularExpression(R"(^Vantrel (\S+) \(commit \S+\)\n$)").match(with_share);
    ASSERT_TRUE(m.hasMatch()) << with_share.toStdString();
    EXPECT_EQ(m.captured(1), version());
    EXPECT_EQ(m.captured(1), field("Version"));

    ASSERT_TRUE(QDir().rename(share(), share() + ".away"));
    const QString without = version_output();
    ASSERT_TRUE(QDir().rename(share() + ".away", share()));
    EXPECT_EQ(without, with_share);
}

// ------------------------------------------------- the program on an X server

// Xvfb on a display it picks itself (-displayfd), gone with this object.
class XServer {
public:
    XServer() {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty()) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string bin = xvfb.toStdString();
        std::vector<std::string> args = {bin, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&_pid, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) _pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (_pid > 0 && ::poll(&p, 1, 20000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) _display = ":" + QString::fromStdString(number);
    }
    ~XServer() {
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            if (wait_exit(_pid, 5000) == -1) {
                ::kill(_pid, SIGKILL);
                ::waitpid(_pid, nullptr, 0);
            }
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    QString display() const { return _display; }

private:
    pid_t _pid = -1;
    QString _display;
};

// The names of the files opened in the watched folders.
class OpenedFiles {
public:
    OpenedFiles() : _fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenedFiles() {
        if (_fd >= 0) ::close(_fd);
    }
    OpenedFiles(const OpenedFiles&) = delete;
    OpenedFiles& operator=(const OpenedFiles&) = delete;

    bool watch(const QString& dir) {
        const int wd = ::inotify_add_watch(_fd, QFile::encodeName(dir).constData(), IN_OPEN);
        if (wd < 0) return false;
        _dirs.insert(wd, dir);
        return true;
    }
    // Every file opened so far, as "<folder>/<name>".
    const QSet<QString>& opened() {
        alignas(inotify_event) char buf[8192];
        ssize_t n;
        while ((n = ::read(_fd, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(p);
                if (ev->len > 0) _seen.insert(_dirs.value(ev->wd) + "/" + QString::fromLocal8Bit(ev->name));
                p += sizeof(inotify_event) + ev->len;
            }
        }
        return _seen;
    }

private:
    int _fd;
    QMap<int, QString> _dirs;
    QSet<QString> _seen;
};

// The window of that title on the display, as xwininfo lists it: its id.
QString window_with_title(const QString& display, const QString& title) {
    const ToolRun r = run("xwininfo", {"-display", display, "-root", "-tree"}, 10000);
    const QString quoted = "\"" + title + "\"";
    for (const QString& line : r.out.split(u'\n'))
        if (line.contains(quoted)) return line.trimmed().section(u' ', 0, 0);
    return {};
}

// The sizes of the icons the window carries (_NET_WM_ICON: width, height,
// then width x height pixels, for each icon).
QList<int> window_icon_sizes(const QString& display, const QString& window) {
    // -len: xprop reads only the first 250,000 bytes of a property by default.
    const ToolRun r = run("xprop", {"-display", display, "-id", window, "-len", "16000000", "-f", "_NET_WM_ICON",
                                    "32c", "=$0+\\n", "_NET_WM_ICON"});
    const QStringList values = r.out.section(u'=', 1).split(u',');
    QList<int> sizes;
    for (qsizetype at = 0; at + 1 < values.size();) {
        const int w = values[at].trimmed().toInt(), h = values[at + 1].trimmed().toInt();
        if (w <= 0 || w != h) break;
        sizes << w;
        at += 2 + qsizetype(w) * h;
    }
    return sizes;
}

TEST_F(Package, InstalledProgramShowsItsWindowWithVersionIconsAndFlagsFromShareVantrel) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xwininfo").isEmpty() ||
        QStandardPaths::findExecutable("xprop").isEmpty())
        GTEST_SKIP() << "needs Xvfb, xwininfo and xprop (Debian packages xvfb and x11-utils; scripts/deps test)";
    const XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(".vantrel"));
    ASSERT_TRUE(QDir(home.path()).mkpath("run"));
    QFile(home.filePath("run")).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const quint16 port = vantrel::test::free_udp_port();
    ASSERT_NE(port, 0);
    {
        QFile cfg(home.filePath(".vantrel/config.json"));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write(QStringLiteral("{\n  \"wsjtx_host\": \"127.0.0.1\",\n  \"wsjtx_port\": %1\n}\n").arg(port).toUtf8());
    }

    OpenedFiles files;
    ASSERT_TRUE(files.watch(share()));
    ASSERT_TRUE(files.watch(share() + "/flags"));

    const QString err = home.filePath("stderr.txt");
    const pid_t pid = vantrel::test::spawn_vantrel(
        {"HOME=" + home.path().toStdString(), "QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display().toStdString(),
         "XDG_RUNTIME_DIR=" + home.filePath("run").toStdString()},
        home.filePath("stdout.txt"), err, {}, program().toStdString());
    ASSERT_GT(pid, 0);
    const ProcessGuard guard(pid);

    // The window, titled with the program's version.
    const QString title = WINDOW_TITLE.arg(version());
    QString window;
    ASSERT_TRUE(wait_until([&] { return !(window = window_with_title(x.display(), title)).isEmpty(); }, 30000))
        << "no window '" << title.toStdString() << "'; stderr:\n" << read_all(err).toStdString();

    // Its class is the one the desktop entry names (StartupWMClass), so the
    // desktop shows the entry's icon for it; the window's own icons are the
    // ones of share/vantrel, every size.
    const ToolRun props = run("xprop", {"-display", x.display(), "-id", window, "WM_CLASS"});
    EXPECT_EQ(props.out.trimmed(), "WM_CLASS(STRING) = \"vantrel\", \"vantrel\"");
    for (int size : ICON_SIZES)
        EXPECT_TRUE(files.opened().contains(share() + QStringLiteral("/icon_%1.png").arg(size))) << size;
    EXPECT_EQ(window_icon_sizes(x.display(), window), (QList<int>{256, 128, 64, 32, 16}));

    // A logged QSO shows in the table with its country's vector flag, read
    // from share/vantrel/flags.
    vantrel::testing::WsjtxSender wsjtx(port);
    ASSERT_TRUE(wait_until([&] {
        wsjtx.send_heartbeat();
        return wsjtx.receive(300).has_value();
    }, 30000)) << "the receiver never answered; stderr:\n" << read_all(err).toStdString();
    const auto qso = vantrel::testing::sample_qso_logged();
    const QString code = vantrel::country_from_callsign(*qso.dx_call).code;
    ASSERT_FALSE(code.isEmpty());
    wsjtx.send_qso_logged(qso);
    const QString flag = share() + "/flags/" + code + ".svg";
    EXPECT_TRUE(wait_until([&] { return files.opened().contains(flag); }, 30000))
        << "never opened " << flag.toStdString() << "; opened: " << QStringList(files.opened().values()).join(' ').toStdString();

    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "vantrel ended: " << read_all(err).toStdString();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const int status = wait_exit(pid, 20000);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ------------------------------------------------------ what the scripts install

QStringList deps_list(const QString& purpose) {
    const ToolRun r = run(QStringLiteral(VANTREL_SOURCE_DIR "/scripts/deps"), {"--list", purpose});
    return r.code == 0 ? r.out.split(u'\n', Qt::SkipEmptyParts) : QStringList();
}

// The packages that provide a time daemon (chrony, ntpsec, openntpd,
// systemd-timesyncd, ...), as apt knows them.
QSet<QString> time_daemons() {
    const ToolRun r = run("apt-cache", {"showpkg", "time-daemon"});
    QSet<QString> names;
    const int from = r.out.indexOf("Reverse Provides:");
    if (from < 0) return names;
    for (const QString& line : r.out.mid(from).split(u'\n').mid(1)) {
        const QString name = line.trimmed().section(u' ', 0, 0);
        if (!name.isEmpty()) names.insert(name);
    }
    return names;
}

class DepsLists : public ::testing::TestWithParam<const char*> {};

// Installing the list on a machine that keeps the time with
// systemd-timesyncd (simulated: the list and systemd-timesyncd together)
// installs no other time service and removes nothing of it.
TEST_P(DepsLists, LeaveSystemdTimesyncdInPlace) {
    const QStringList packages = deps_list(GetParam());
    ASSERT_FALSE(packages.isEmpty());
    const QSet<QString> daemons = time_daemons();
    if (!daemons.contains("systemd-timesyncd"))
        GTEST_SKIP() << "apt knows no systemd-timesyncd here (no package lists: apt-get update)";

    const ToolRun sim = run("apt-get", QStringList{"install", "-s", "-q", "--no-install-recommends"} + packages +
                                       QStringList{"systemd-timesyncd"},
                        120000);
    ASSERT_EQ(sim.code, 0) << "apt cannot install this list beside systemd-timesyncd:\n"
                           << sim.out.toStdString() << sim.err.toStdString();
    for (const QString& line : sim.out.split(u'\n')) {
        const QString verb = line.section(u' ', 0, 0), name = line.section(u' ', 1, 1);
        if (verb == u"Inst") {
            EXPECT_FALSE(daemons.contains(name) && name != u"systemd-timesyncd") << line.toStdString();
        }
        if (verb == u"Remv") {
            EXPECT_NE(name, "systemd-timesyncd") << line.toStdString();
        }
    }
    for (const QString& p : packages) EXPECT_FALSE(daemons.contains(p)) << p.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Purposes, DepsLists, ::testing::Values("run", "package", "test", "bench"));

// No script enables, disables, starts or stops a service.
TEST(Scripts, TouchNoService) {
    const QRegularExpression service_command(
        R"((^|[\s;&|(])(systemctl|service|update-rc\.d|invoke-rc\.d|deb-systemd-invoke|deb-systemd-helper)\s)");
    int scripts = 0;
    for (const char* dir : {"/scripts", "/.ci"}) {
        QDirIterator it(QStringLiteral(VANTREL_SOURCE_DIR) + dir, QDir::Files);
        while (it.hasNext()) {
            const QString file = it.next();
            ++scripts;
            int number = 0;
            for (const QString& line : read_all(file).split(u'\n')) {
                ++number;
                const QString code = line.section(u'#', 0, 0);
                EXPECT_FALSE(service_command.match(code).hasMatch())
                    << file.toStdString() << ":" << number << ": " << line.toStdString();
            }
        }
    }
    EXPECT_GT(scripts, 0);
}

}  // namespace
