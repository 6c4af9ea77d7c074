#pragma once
// The texts of the receiver's settings read as what they name: the port,
// and a forwarding target "address:port".

#include "core/wsjtx/udp_socket.h"

#include <QString>
#include <optional>

namespace vantrel {

// The port text of the settings read as a whole decimal number, optionally
// signed, with white space around it: std::nullopt when it is not one.
// `shown` is the number in plain decimal form ("+02237" -> "2237"), also when
// it is too large for `value`; `value` is -1 then (any number outside
// 0-65535 fails at bind time like any other bind error).
struct PortText {
    long long value;
    QString shown;
};
std::optional<PortText> parse_port_text(const QString& text);

// A forwarding target as the settings hold it: "a.b.c.d:port" (an IPv4
// address, or "localhost") with a port 1-65535, white space around
// allowed; std::nullopt for anything else (host names are not looked up).
std::optional<UdpEndpoint> parse_forward_target(const QString& text);

}  // namespace vantrel
