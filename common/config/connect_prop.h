// One HTTP endpoint of the configuration.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/config/duration.h"
#include "common/tls/client_config.h"

namespace config {

// The TLS file settings are embedded: their fields read as the endpoint's own.
struct ConnectProp : tls::ClientConfig {
  std::string URL;
  config::Duration Timeout;
  std::string Method;
  std::string Username;  // carried; requests do not use it
  std::string Password;  // carried; requests do not use it
  std::map<std::string, std::string> Headers;
  std::shared_ptr<void> Client;  // carried, not used
  std::int64_t LastConfUpdated = 0;
};

// An endpoint before its configuration is applied: the local machine over
// plain HTTP on port 80, five minutes, POST.
std::shared_ptr<ConnectProp> NewConnectProp();

}  // namespace config

namespace config {

// The record's default text, fields in order, with the URL's password, the
// password and every header value shown as "***" when set:
// "{URL {5s} POST user *** map[k:***] {ca cert key false sslca sslcert sslkey} <nil> 0}".
std::string ToText(const ConnectProp& prop);

}  // namespace config
