/*
 * Reports a fatal start error on standard error first, as one line, then in a modal box where one
 * can be seen.
 */
#include "app/shell/startup_failure.h"

#include "app/shell/test_hooks.h"

#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace vantrel {

QString startup_failure_text(const QString& failure, const QString& data_dir) {
    // One arg() call fills both places, so a "%2" inside the failure text stays as it is.
    return QStringLiteral("Vantrel could not start.\n\n%1\n\nData folder: %2")
        .arg(failure, QDir::toNativeSeparators(data_dir));
}

bool startup_box_is_seen(const QString& platform_name) {
    return platform_name != QLatin1String("offscreen") && platform_name != QLatin1String("minimal");
}

void report_startup_failure(const QString& failure, const QString& data_dir) {
    const QString text = startup_failure_text(failure, data_dir);
    QString line = text;
    // Pairs go first; otherwise "start.\n\nX" would get two spaces, not one.
    line.replace(QStringLiteral("\n\n"), QStringLiteral(" ")).replace(u'\n', u' ');
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);

    // Must precede exec(), which blocks: the watcher's timer ticks in the box's event loop and
    // finds it by object name.
    const bool watched = watch_startup_box();  // test builds only
    if (!watched && !startup_box_is_seen(QGuiApplication::platformName())) return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vantrel"), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("startup_failure_box"));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

}  // namespace vantrel
