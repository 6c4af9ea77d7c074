#include "app/shell/version.h"

namespace vantrel {

QString version_text(const QString& version, const QString& commit) {
    return QStringLiteral("%1 (commit %2)").arg(version, commit.isEmpty() ? QStringLiteral("unknown") : commit);
}

}  // namespace vantrel
