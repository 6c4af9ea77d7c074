#pragma once
// ADIF text for tests, read as the program reads it (UTF-8).

#include "core/adif/adif.h"

#include <QByteArray>
#include <QString>
#include <string_view>

namespace vantrel::test {

inline RecordList adif_records(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return parse_adif_utf8(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

}  // namespace vantrel::test
