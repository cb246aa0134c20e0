#include "common/config/connect_prop.h"

namespace config {

std::shared_ptr<ConnectProp> NewConnectProp() {
  auto prop = std::make_shared<ConnectProp>();
  prop->URL = "http://127.0.0.1:80";
  prop->Timeout.Duration = 300'000'000'000LL;
  prop->Method = "POST";
  return prop;
}

}  // namespace config

#include "common/base/strings.h"
#include "common/base/text.h"

namespace config {

std::string ToText(const ConnectProp& p) {
  const std::string tls = text::Join(p.TLSCA, p.TLSCert, p.TLSKey, p.InsecureSkipVerify, p.SSLCA, p.SSLCert, p.SSLKey);
  return "{" +
         text::Join(strings::RedactedURL(p.URL), p.Timeout, p.Method, p.Username, p.Password, p.Headers, "{" + tls + "}",
                    p.Client ? "0x1" : "<nil>", p.LastConfUpdated) +
         "}";
}

}  // namespace config
