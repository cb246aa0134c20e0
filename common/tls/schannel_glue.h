// Hands prepared TLS settings to the WinHTTP backend. No Windows headers
// here; certificate contexts are passed untyped (PCCERT_CONTEXT).
#pragma once

#include <string>

#include "common/base/error.h"
#include "common/tls/settings.h"

namespace tls {

// The client certificate's context (with its private key attached), or
// null when the settings carry none.
const void* ClientCertContext(const Config& settings);

// Checks the server's certificate against the configured roots only (a chain
// engine whose exclusive root store is the pool) and the host name.
base::Error VerifyServerCertificate(const Config& settings, const void* server_cert, const std::string& host);

}  // namespace tls
