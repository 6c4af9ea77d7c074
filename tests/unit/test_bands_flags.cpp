// Every ISO code of the prefix table has its flag image, and every image in
// the flag folder loads with the same small size.
#include "core/bands_countries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <set>
#include <string>

using namespace vantrel;

namespace {
const QString FLAGS_DIR = QStringLiteral(VANTREL_SOURCE_DIR "/assets/flags");
}

TEST(FlagAssets, EveryCodeHasALoadableImage) {
    std::set<std::string> codes;
    for (const PrefixCountry& r : _PREFIX_COUNTRY) codes.insert(r.code);
    codes.insert("_unknown");
    for (const std::string& code : codes) {
        const QString path = FLAGS_DIR + "/" + QString::fromStdString(code) + ".png";
        QImage img(path);
        ASSERT_FALSE(img.isNull()) << path.toStdString();
        EXPECT_EQ(img.size(), QSize(16, 11)) << path.toStdString();
    }
    EXPECT_TRUE(QFile::exists(FLAGS_DIR + "/LICENSE"));
}

TEST(FlagAssets, EveryFileInTheFolderLoads) {
    const QStringList files = QDir(FLAGS_DIR).entryList({"*.png"}, QDir::Files);
    EXPECT_EQ(files.size(), 104);
    for (const QString& f : files) {
        QImage img(FLAGS_DIR + "/" + f);
        EXPECT_FALSE(img.isNull()) << f.toStdString();
        EXPECT_EQ(img.size(), QSize(16, 11)) << f.toStdString();
    }
}
