#pragma once
// The program's assets folder: VERSION, the window icons and the flags.

#include <QImage>
#include <QList>
#include <QString>

namespace vantrel {

// The folder `assets` beside the executable.
QString ASSETS_DIR();
// FLAGS_DIR (the flags inside ASSETS_DIR) is in app/flag_badges.h.

// The build stamp in VERSION (YYYYMMDD-HHmm), trimmed; "dev" when the file
// is missing, unreadable or blank.
QString load_version(const QString& assets_dir = ASSETS_DIR());

// icon_256.png, icon_128.png, icon_64.png, icon_32.png, icon_16.png in this
// order; missing or broken files are skipped.
QList<QImage> load_icon_images(const QString& assets_dir = ASSETS_DIR());

}  // namespace vantrel
