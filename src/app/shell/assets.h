#pragma once
// The program's assets folder: the window icons and the flags.

#include <QImage>
#include <QList>
#include <QString>

namespace vantrel {

// The assets folder of a program whose executable is in `executable_dir`:
// `assets` beside it (a build tree), else `../share/vantrel` (installed:
// <prefix>/bin/vantrel and <prefix>/share/vantrel). When neither exists, the
// folder beside it, whose files are then missing.
QString assets_dir_for(const QString& executable_dir);

// The assets folder of this program (assets_dir_for its executable's folder).
QString ASSETS_DIR();
// FLAGS_DIR (the flags inside ASSETS_DIR) is in app/widgets/flag_badges.h.

// icon_256.png, icon_128.png, icon_64.png, icon_32.png, icon_16.png in this
// order; missing or broken files are skipped.
QList<QImage> load_icon_images(const QString& assets_dir = ASSETS_DIR());

// At start-up, once the application object exists: the shared flag cache
// reads the flags of ASSETS_DIR, and the windows carry the name of the
// installed desktop entry (VANTREL_APP_ID), so that the desktop shows them
// under its entry and icon.
void use_assets();

}  // namespace vantrel
