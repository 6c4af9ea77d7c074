#pragma once
// The release that the source tree declares, read from its CMakeLists.txt as
// a person would: the version in `project(Vantrel VERSION x.y.z ...)` and
// VANTREL_RELEASE_DATE. The tests compare what the program, the package and
// its metainfo say with these, so a version taken from anywhere else (a
// build time, a file beside the program) shows as a difference.
//
// Includers define VANTREL_SOURCE_DIR.

#include <QFile>
#include <QRegularExpression>
#include <QString>

namespace vantrel::test {

struct ProjectRelease {
    QString version;  // "0.4.0"; empty when CMakeLists.txt declares none
    QString date;     // "2026-12-15"; empty when it declares none
};

inline ProjectRelease project_release(const QString& source_dir = QStringLiteral(VANTREL_SOURCE_DIR)) {
    QFile f(source_dir + QStringLiteral("/CMakeLists.txt"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(f.readAll());
    static const QRegularExpression VERSION_RE(QStringLiteral(R"re(^\s*project\(\s*Vantrel\s+VERSION\s+(\S+?)[\s)])re"),
                                               QRegularExpression::MultilineOption);
    static const QRegularExpression DATE_RE(QStringLiteral(R"re(^\s*set\(\s*VANTREL_RELEASE_DATE\s+"([^"]*)"\s*\))re"),
                                            QRegularExpression::MultilineOption);
    return {VERSION_RE.match(text).captured(1), DATE_RE.match(text).captured(1)};
}

}  // namespace vantrel::test
