// The proxy of a request, from the standard environment variables:
// HTTP_PROXY for http URLs, HTTPS_PROXY for https URLs, NO_PROXY for
// exceptions, each in upper case or, when that is not defined, lower case.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/base/error.h"
#include "common/output/header.h"

namespace output {

// The proxy to use for the target, or nullopt for a direct connection. A
// proxy value without a scheme means http://. An unusable value is an error.
std::pair<std::optional<URLParts>, base::Error> ProxyForURL(const URLParts& target);

// True when NO_PROXY-style text exempts the host and port: "*" matches all;
// "example.com" matches it and its subdomains; ".example.com" (or
// "*.example.com") subdomains only; IP addresses match exactly, IPv4 CIDR
// ranges ("10.0.0.0/8") by prefix; an entry with ":port" only that port.
bool NoProxyMatches(std::string_view no_proxy, std::string_view host, int port);

}  // namespace output
