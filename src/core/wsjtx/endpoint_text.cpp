/*
 * Reads settings text into a port or an IPv4 endpoint by checking characters and ranges; the two
 * parsers share no state and report unusable text as std::nullopt.
 */
#include "core/wsjtx/endpoint_text.h"

#include "core/support/numbers.h"

#include <QStringList>

namespace vantrel {

std::optional<PortText> parse_port_text(const QString& text) {
    const std::optional<WholeNumber> n = read_whole_number(text);
    if (!n) return std::nullopt;
    const QString shown = n->negative ? QLatin1Char('-') + n->digits : n->digits;
    return PortText{n->value.value_or(-1), shown};
}

std::optional<UdpEndpoint> parse_forward_target(const QString& text) {
    const QString t = text.trimmed();
    const qsizetype colon = t.lastIndexOf(u':');
    // Refuses both a missing colon (-1) and an empty host (0).
    if (colon <= 0) return std::nullopt;
    QString host = t.left(colon).trimmed();
    const QString port_text = t.mid(colon + 1).trimmed();
    // At most five digits keeps toInt() far from overflow; "002237" is refused for its length.
    if (port_text.isEmpty() || port_text.size() > 5) return std::nullopt;
    for (QChar c : port_text)
        if (c < u'0' || c > u'9') return std::nullopt;
    const int port = port_text.toInt();
    if (port < 1 || port > 65535) return std::nullopt;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) host = QStringLiteral("127.0.0.1");
    // Dotted quad only: four numbers 0-255.
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4) return std::nullopt;
    quint32 address = 0;
    for (const QString& part : parts) {
        // split() keeps empty parts, so "1..2.3" has four parts and is refused here.
        if (part.isEmpty() || part.size() > 3) return std::nullopt;
        for (QChar c : part)
            if (c < u'0' || c > u'9') return std::nullopt;
        const int n = part.toInt();
        if (n > 255) return std::nullopt;
        address = (address << 8) | quint32(n);
    }
    if (address == 0) return std::nullopt;
    return UdpEndpoint{address, quint16(port)};
}

}  // namespace vantrel
