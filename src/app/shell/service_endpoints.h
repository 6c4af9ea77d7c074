#pragma once
// Where the program reaches its outside services.
//
// The shipped program always talks to the real QRZ Logbook API with the
// system's trusted roots and to NTP port 123. Test builds (VANTREL_TEST_HOOKS)
// let the end-to-end tests point the real binary at local stand-ins through
// VANTREL_TEST_* environment variables (app/shell/test_hooks.h); release builds do
// not contain that code at all.

#include "core/qrz/qrz_endpoint.h"

namespace vantrel {

// The endpoints of this run: the real services, or in a test build the
// stand-ins named by the environment.
QrzEndpoint qrz_endpoint();
quint16 ntp_port();  // 123 unless a test build says otherwise

}  // namespace vantrel
