// What each platform provides to turn DER certificates and keys into its
// own objects (certs_posix.cpp: OpenSSL, certs_windows.cpp: crypt32/NCrypt).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/tls/pem.h"
#include "common/tls/settings.h"

namespace tls::native {

std::shared_ptr<CertPool> NewPool();
// Adds one DER certificate; false when it does not parse.
bool AddToPool(CertPool& pool, std::string_view der);

// Pairs the chain (leaf first, DER) with the key block. The error is the
// loader's own reason, without the paths.
std::pair<std::shared_ptr<Certificate>, base::Error> NewCertificate(const std::vector<std::string>& chain,
                                                                    const pem::Block& key);

}  // namespace tls::native
