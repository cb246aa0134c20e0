#include "common/output/proxy.h"

#include <charconv>
#include <cstdint>

#include "common/base/strings.h"
#include "common/base/text.h"
#include "common/platform/env.h"

namespace output {

namespace {

std::string EnvAny(const char* upper, const char* lower) {
  // An empty value counts as unset, so the other spelling still applies.
  if (auto v = platform::LookupEnv(upper); v && !v->empty()) return *v;
  if (auto v = platform::LookupEnv(lower); v && !v->empty()) return *v;
  return {};
}

std::optional<std::uint32_t> ParseIPv4(std::string_view s) {
  std::uint32_t value = 0;
  int parts = 0;
  while (parts < 4) {
    unsigned octet = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), octet);
    if (ec != std::errc() || octet > 255 || end == s.data()) return std::nullopt;
    value = (value << 8) | octet;
    ++parts;
    s.remove_prefix(static_cast<size_t>(end - s.data()));
    if (parts < 4) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  return value;
}

bool LooksLikeIP(std::string_view s) { return ParseIPv4(s).has_value() || s.find(':') != std::string_view::npos; }

}  // namespace

bool NoProxyMatches(std::string_view no_proxy, std::string_view host, int port) {
  const std::string h = strings::ToLowerAscii(host);
  for (const auto& raw : strings::Split(no_proxy, ",")) {
    std::string entry = strings::ToLowerAscii(strings::TrimSpace(raw));
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (const size_t slash = entry.find('/'); slash != std::string::npos) {
      auto net = ParseIPv4(std::string_view(entry).substr(0, slash));
      auto ip = ParseIPv4(h);
      int bits = -1;
      std::from_chars(entry.data() + slash + 1, entry.data() + entry.size(), bits);
      if (!net || !ip || bits < 0 || bits > 32) continue;
      const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
      if ((*net & mask) == (*ip & mask)) return true;
      continue;
    }
    // A trailing ":port", except on a bare IPv6 address.
    int entry_port = 0;
    if (entry.front() == '[') {
      const size_t close = entry.find(']');
      if (close == std::string::npos) continue;
      if (close + 1 < entry.size() && entry[close + 1] == ':') {
        std::from_chars(entry.data() + close + 2, entry.data() + entry.size(), entry_port);
      }
      entry = entry.substr(1, close - 1);
    } else if (const size_t c = entry.rfind(':'); c != std::string::npos && entry.find(':') == c) {
      std::from_chars(entry.data() + c + 1, entry.data() + entry.size(), entry_port);
      entry.resize(c);
    }
    if (entry_port != 0 && entry_port != port) continue;
    if (LooksLikeIP(entry)) {
      if (entry == h) return true;
      continue;
    }
    if (entry.starts_with("*.")) entry.erase(0, 1);
    if (entry.front() == '.') {
      if (h.ends_with(entry)) return true;
      continue;
    }
    if (h == entry || h.ends_with("." + entry)) return true;
  }
  return false;
}

std::pair<std::optional<URLParts>, base::Error> ProxyForURL(const URLParts& target) {
  const std::string value = target.scheme == "https" ? EnvAny("HTTPS_PROXY", "https_proxy")
                                                     : EnvAny("HTTP_PROXY", "http_proxy");
  if (strings::TrimSpace(value).empty()) return {std::nullopt, {}};
  if (NoProxyMatches(EnvAny("NO_PROXY", "no_proxy"), target.host, target.port)) return {std::nullopt, {}};
  std::string text(strings::TrimSpace(value));
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto proxy = ParseURL(text);
  if (!proxy || (proxy->scheme != "http" && proxy->scheme != "https")) {
    return {std::nullopt, base::Error::New(text::Sprintf("invalid proxy address %q", strings::RedactedURL(value)))};
  }
  return {proxy, {}};
}

}  // namespace output
