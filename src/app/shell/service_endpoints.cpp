#include "app/shell/service_endpoints.h"

#include "app/shell/test_hooks.h"

namespace vantrel {

QrzEndpoint qrz_endpoint() {
    QrzEndpoint endpoint;
    override_qrz_endpoint(endpoint);  // test builds only
    return endpoint;
}

quint16 ntp_port() {
    quint16 port = 123;
    override_ntp_port(port);  // test builds only
    return port;
}

}  // namespace vantrel
