/*
 * Reads the build stamp and the window icons from the assets folder, substituting or skipping
 * whatever cannot be read.
 */
#include "app/assets.h"

#include <QCoreApplication>
#include <QFile>

namespace vantrel {

// Needs an existing QCoreApplication, which supplies the path.
QString ASSETS_DIR() { return QCoreApplication::applicationDirPath() + QStringLiteral("/assets"); }

QString load_version(const QString& assets_dir) {
    QFile f(assets_dir + QStringLiteral("/VERSION"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("dev");
    // At most 4096 bytes are read, however large the file is.
    const QByteArray bytes = f.read(4096);
    QString text = QString::fromUtf8(bytes).trimmed();
    return text.isEmpty() ? QStringLiteral("dev") : text;
}

QList<QImage> load_icon_images(const QString& assets_dir) {
    QList<QImage> images;
    for (int size : {256, 128, 64, 32, 16}) {
        QImage img;
        if (img.load(assets_dir + QStringLiteral("/icon_%1.png").arg(size), "PNG")) images.append(img);
    }
    return images;
}

}  // namespace vantrel
