// WinHTTP speaks to a proxy only in the clear. For a proxy that expects TLS
// (an https:// proxy address) the WinHTTP backend points WinHTTP at this
// relay instead: a listener on 127.0.0.1 that carries every connection it
// accepts to the proxy inside a TLS session of its own (Schannel), checked
// with the exchange's TLS settings like a server would be.
#pragma once

#include <memory>
#include <utility>

#include "common/base/error.h"
#include "common/output/header.h"
#include "common/tls/settings.h"

namespace output {

class ProxyRelay {
 public:
  // Listens on a free port of 127.0.0.1. tls may be null (the system's
  // roots, full verification).
  static std::pair<std::unique_ptr<ProxyRelay>, base::Error> Start(const URLParts& proxy,
                                                                   std::shared_ptr<const tls::Config> tls);
  // Stops listening and ends every carried connection.
  virtual ~ProxyRelay() = default;
  virtual int Port() const = 0;
  // Why the last connection to the proxy failed, if one did.
  virtual base::Error Failure() const = 0;
};

}  // namespace output
