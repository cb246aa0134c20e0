// Hands prepared TLS settings to an OpenSSL context (the libcurl backend's
// SSL_CTX callback). No OpenSSL headers here; the context is passed untyped.
#pragma once

#include "common/base/error.h"
#include "common/tls/settings.h"

namespace tls {

// Installs the trusted roots (replacing the context's store), the client
// certificate with its chain and key, and the renegotiation refusal.
// Verification on or off is the caller's setting.
base::Error ApplyToOpenSSL(const Config& settings, void* ssl_ctx);

}  // namespace tls
