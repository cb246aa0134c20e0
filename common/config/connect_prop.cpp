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
namespace {

// A value that may be a credential shows only whether it is set; the marker
// is the one a URL's hidden password shows.
std::string Hidden(const std::string& value) { return value.empty() ? "" : "***"; }

}  // namespace

std::string ToText(const ConnectProp& p) {
  const std::string tls = text::Join(p.TLSCA, p.TLSCert, p.TLSKey, p.InsecureSkipVerify, p.SSLCA, p.SSLCert, p.SSLKey);
  // Header values can hold tokens once the template's placeholders are
  // filled in, so only their names are shown.
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : p.Headers) headers[name] = Hidden(value);
  return "{" +
         text::Join(strings::RedactedURL(p.URL), p.Timeout, p.Method, p.Username, Hidden(p.Password), headers,
                    "{" + tls + "}", p.Client ? "0x1" : "<nil>", p.LastConfUpdated) +
         "}";
}

}  // namespace config
