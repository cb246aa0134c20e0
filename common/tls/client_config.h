// The tls room: what an HTTP client trusts and presents.
//
//   client_config.h  the TLS file settings of one endpoint (CA file, client
//                    certificate and key, skip-verify) and the settings built
//                    from them; the errors name the files, never their bytes
//   settings.h       those settings in the platform's own form (trusted roots,
//                    client certificate with its key)
//   pem.h            PEM blocks and the DER key structures, read the same way
//                    on every platform
//   certs_native.h   what each platform provides to load them (OpenSSL in
//                    certs_posix.cpp, crypt32 / NCrypt in certs_windows.cpp)
//   openssl_glue.h, schannel_glue.h
//                    how the HTTP backends (common/output) apply the settings
//
// No HTTP here: the output room sends, this room decides whom to trust.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/tls/settings.h"

namespace tls {

// Paths are used as given; a relative path is relative to the working
// directory. The ssl_* names are older spellings of the tls_* ones.
struct ClientConfig {
  std::string TLSCA;
  std::string TLSCert;
  std::string TLSKey;
  bool InsecureSkipVerify = false;
  std::string SSLCA;
  std::string SSLCert;
  std::string SSLKey;

  // The client's TLS settings, or none (nullptr) when nothing is set, so the
  // client keeps the platform's defaults. Fills each empty tls_* name from
  // its ssl_* spelling first, in this record. Files are read and checked
  // here, so a bad file fails now rather than at the first request.
  std::pair<std::shared_ptr<Config>, base::Error> TLSConfig();

  // True when tls_ca, tls_cert or tls_key is set or verification is skipped
  // (the older names are not consulted).
  bool IsConfSet() const;
};

// A fresh trust store (never the system's) holding every certificate of the
// given PEM files; a file without one usable certificate is an error.
std::pair<std::shared_ptr<CertPool>, base::Error> makeCertPool(const std::vector<std::string>& paths);

// Reads the PEM certificate chain and the PEM private key (PKCS#1, PKCS#8 or
// SEC1), checks that the key belongs to the leaf, and makes the pair the
// certificate the settings present when a server asks for one.
base::Error loadCertificate(Config& settings, const std::string& cert_path, const std::string& key_path);

}  // namespace tls
