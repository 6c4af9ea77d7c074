// Every ISO code of the prefix table has its flag image (a bitmap and a
// vector one), and every image in the flag folder loads with the same small
// size or as a valid drawing.
#include "core/adif/bands_countries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <set>
#include <string>

using namespace vantrel;

namespace {
const QString FLAGS_DIR = QStringLiteral(VANTREL_SOURCE_DIR "/assets/flags");
}

TEST(FlagAssets, EveryCodeHasALoadableImage) {
    std::set<std::string> codes;
    for (const PrefixCountry& r : PREFIX_COUNTRY) codes.insert(r.code);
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

// The vector flags: one per code of the prefix table (the placeholder stays
// a bitmap), each a valid drawing that covers the 16x11 cell, and no stray
// files; their licence beside them.
TEST(FlagAssets, EveryCodeHasAVectorFlagThatDraws) {
    std::set<QString> codes;
    for (const PrefixCountry& r : PREFIX_COUNTRY) codes.insert(QString::fromStdString(r.code));
    std::set<QString> files;
    for (const QString& f : QDir(FLAGS_DIR).entryList({"*.svg"}, QDir::Files)) files.insert(f.chopped(4));
    EXPECT_EQ(files, codes);
    for (const QString& code : codes) {
        SCOPED_TRACE(code.toStdString());
        QSvgRenderer svg(FLAGS_DIR + "/" + code + ".svg");
        ASSERT_TRUE(svg.isValid());
        QImage img(32, 22, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        svg.render(&p, QRectF(0, 0, 32, 22));
        p.end();
        // Every corner is painted: the flag fills its cell.
        for (const QPoint& at : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 21), QPoint(31, 21)})
            EXPECT_GT(img.pixelColor(at).alpha(), 0) << at.x() << "," << at.y();
    }
    QFile licence(FLAGS_DIR + "/LICENSE.flag-icons");
    ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
    EXPECT_TRUE(licence.readAll().contains("The MIT License"));
}
