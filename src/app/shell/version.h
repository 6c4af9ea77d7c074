#pragma once
// The program's version and the commit it was built from, compiled in: a
// copied or moved executable says the same as an installed one.
//
// APP_VERSION is the project's version (project() in CMakeLists.txt, for
// example "0.4.0"); BUILD_COMMIT what `git describe --always --dirty` said at
// build time ("d85895d", "v0.4.0-3-gd85895d-dirty"), or empty for a source
// built outside git. Both are defined in the build's generated
// build_info.cpp (cmake/scripts/write_build_info.cmake).

#include <QString>

namespace vantrel {

extern const char APP_VERSION[];
extern const char BUILD_COMMIT[];

// "<version> (commit <commit>)"; "(commit unknown)" for an empty commit.
QString version_text(const QString& version = QString::fromLatin1(APP_VERSION),
                     const QString& commit = QString::fromLatin1(BUILD_COMMIT));

}  // namespace vantrel
