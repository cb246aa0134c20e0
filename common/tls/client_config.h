// TLS file settings of one endpoint.
#pragma once

#include <string>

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
};

}  // namespace tls
