/*
 * Picks the folder that images are read from by testing which candidate exists on disk, loads the
 * window icons from it and points the flag cache at its flags subfolder.
 */
#include "app/shell/assets.h"

#include "app/widgets/flag_badges.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

namespace vantrel {

QString assets_dir_for(const QString& executable_dir) {
    const QDir dir(executable_dir);
    const QString beside = dir.filePath(QStringLiteral("assets"));
    if (QFileInfo(beside).isDir()) return beside;
    // cleanPath folds the ".." away by text alone: /usr/bin gives /usr/share/vantrel.
    const QString installed = QDir::cleanPath(dir.filePath(QStringLiteral("../share/vantrel")));
    if (QFileInfo(installed).isDir()) return installed;
    return beside;
}

// Qt knows the executable's folder only once the application object exists, so this must not be
// called earlier.
QString ASSETS_DIR() { return assets_dir_for(QCoreApplication::applicationDirPath()); }

QList<QImage> load_icon_images(const QString& assets_dir) {
    QList<QImage> images;
    for (int size : {256, 128, 64, 32, 16}) {
        QImage img;
        if (img.load(assets_dir + QStringLiteral("/icon_%1.png").arg(size), "PNG")) images.append(img);
    }
    return images;
}

void use_assets() {
    FlagCache::set_shared_dir(ASSETS_DIR() + QStringLiteral("/flags"));
    QGuiApplication::setDesktopFileName(QStringLiteral(VANTREL_APP_ID));
}

}  // namespace vantrel
