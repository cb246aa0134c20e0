#include "common/output/exchange.h"

#include <charconv>

#include "common/base/strings.h"
#include "common/base/text.h"
#include "common/output/proxy.h"

namespace output {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "user:pass" (still percent-encoded) -> decoded user and password.
std::pair<std::string, std::string> SplitUserInfo(std::string_view userinfo) {
  const size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return {PercentDecode(userinfo), ""};
  return {PercentDecode(userinfo.substr(0, colon)), PercentDecode(userinfo.substr(colon + 1))};
}

bool HasField(const Request& request, std::string_view name) {
  for (const auto& [n, v] : request.headers) {
    if (strings::ToLowerAscii(n) == strings::ToLowerAscii(name)) return true;
  }
  return false;
}

// The URL as sent: the same text without "user:pass@".
std::string WithoutUserInfo(std::string_view url, const URLParts& parts) {
  if (parts.userinfo.empty()) return std::string(url);
  const size_t start = url.find("://") + 3;
  const size_t at = url.find('@', start);
  return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

std::string Origin(std::string_view url) {
  const auto parts = ParseURL(url);
  return parts ? text::Sprintf("%s://%s:%d", parts->scheme, parts->host, parts->port) : std::string();
}

bool CarriesOriginBoundFields(const Request& request) {
  for (const auto& field : request.headers) {
    if (!FollowsAnyRedirect(field.first)) return true;
  }
  return false;
}

// The shared checks in front of the platform's backend.
class FrontTransport : public Transport {
 public:
  explicit FrontTransport(TransportOptions options) : options_(std::move(options)), backend_(NewBackend(options_)) {}

  Outcome RoundTrip(const Request& request, ResponseHandler& handler) override {
    auto [prepared, err] = Prepare(request);
    if (err) return Outcome{false, false, ExchangeError(request.method, request.url, err)};
    Outcome outcome = backend_->Exchange(prepared, handler);
    if (outcome.error && !outcome.from_handler)
      outcome.error = ExchangeError(request.method, request.url, outcome.error);
    return outcome;
  }

 private:
  TransportOptions options_;
  std::unique_ptr<Backend> backend_;
};

}  // namespace

std::unique_ptr<Transport> NewTransport(TransportOptions options) {
  return std::make_unique<FrontTransport>(std::move(options));
}

base::Error ExchangeError(std::string_view method, std::string_view url, const base::Error& reason) {
  std::string verb = strings::ToLowerAscii(method);
  if (!verb.empty()) verb[0] = static_cast<char>(verb[0] - 'a' + 'A');
  return base::Error::Wrap(text::Sprintf("%s %q: ", verb, strings::RedactedURL(url)), reason);
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

base::Error CheckHeaderField(std::string_view name, std::string_view value) {
  if (!ValidHeaderName(name)) return base::Error::New(text::Sprintf("invalid header field name %q", name));
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return base::Error::New(text::Sprintf("invalid header field value for %q", name));
  }
  return {};
}

std::pair<Prepared, base::Error> Prepare(const Request& request) {
  Prepared p;
  const auto target = ParseURL(request.url);
  if (!target) return {std::move(p), base::Error::New("invalid URL")};
  for (const auto& [name, value] : request.headers) {
    if (auto err = CheckHeaderField(name, value)) return {std::move(p), err};
  }
  p.route.target = *target;
  auto [proxy, proxy_err] = ProxyForURL(*target);
  if (proxy_err) return {std::move(p), base::Error::Wrap("proxyconnect: ", proxy_err)};
  if (proxy) {
    std::tie(p.route.proxy_user, p.route.proxy_password) = SplitUserInfo(proxy->userinfo);
    p.route.proxy = std::move(proxy);
  }
  p.request = request;
  p.url = WithoutUserInfo(request.url, *target);
  p.request.url = p.url;
  p.route.target.userinfo.clear();
  // Credentials in the URL are sent as basic authentication, unless the
  // request names its own.
  if (!target->userinfo.empty() && !HasField(request, "Authorization")) {
    auto [user, password] = SplitUserInfo(target->userinfo);
    p.request.headers.emplace_back("Authorization", "Basic " + Base64Encode(user + ":" + password));
  }
  return {std::move(p), {}};
}

Response ParseHead(std::string_view head) {
  Response response;
  bool first = true;
  for (const auto& raw : strings::Split(head, "\n")) {
    std::string_view line(raw);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      // "HTTP/1.1 404 Not Found"
      const size_t sp = line.find(' ');
      std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
      const size_t sp2 = rest.find(' ');
      const std::string_view code = rest.substr(0, sp2);
      std::from_chars(code.data(), code.data() + code.size(), response.status);
      response.status_text =
          StatusText(response.status, sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1));
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    response.headers[CanonicalHeaderKey(line.substr(0, colon))].push_back(strings::TrimSpace(line.substr(colon + 1)));
  }
  return response;
}

bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> ResolveReference(std::string_view base_url, std::string_view location_text) {
  const std::string trimmed = strings::TrimSpace(location_text);
  std::string_view location = trimmed;
  if (location.empty()) return std::nullopt;
  if (const size_t hash = location.find('#'); hash != std::string_view::npos) location = location.substr(0, hash);
  if (location.find("://") != std::string_view::npos) {
    return ParseURL(location) ? std::optional<std::string>(std::string(location)) : std::nullopt;
  }
  const auto base = ParseURL(base_url);
  if (!base) return std::nullopt;
  if (location.starts_with("//")) return base->scheme + ":" + std::string(location);
  const std::string origin = Origin(base_url);
  if (location.front() == '/') return origin + std::string(location);
  std::string dir = base->path.substr(0, base->path.find('?'));
  if (location.front() == '?') return origin + dir + std::string(location);
  dir.resize(dir.rfind('/') + 1);
  return origin + dir + std::string(location);
}

bool FollowsAnyRedirect(std::string_view name) {
  static constexpr std::string_view kMessageFields[] = {"user-agent", "content-type", "content-length", "accept",
                                                        "expect"};
  const std::string lower = strings::ToLowerAscii(name);
  for (const auto field : kMessageFields) {
    if (lower == field) return true;
  }
  return false;
}

std::pair<Request, base::Error> Redirected(const Request& request, int status, std::string_view to_url) {
  Request next = request;
  next.url = std::string(to_url);
  if (request.method == "POST" && (status == 301 || status == 302 || status == 303)) {
    next.method = "GET";
    next.body = {};
    std::erase_if(next.headers, [](const auto& h) { return strings::ToLowerAscii(h.first) == "content-length"; });
  }
  const auto from = ParseURL(request.url);
  const auto to = ParseURL(to_url);
  if (from && to && from->scheme == "https" && to->scheme == "http" && CarriesOriginBoundFields(request)) {
    return {std::move(next), base::Error::New("redirect from https to http refused: the request carries credentials")};
  }
  if (!from || !to || Origin(request.url) != Origin(to_url)) {
    std::erase_if(next.headers, [](const auto& h) { return !FollowsAnyRedirect(h.first); });
  }
  return {std::move(next), base::Error()};
}

NextHop FollowRedirect(const Request& request, const Response& head, int redirects_so_far,
                       const TransportOptions& options) {
  if (!IsFollowedRedirect(head.status)) return {};
  const auto location = head.headers.find("Location");
  if (location == head.headers.end() || location->second.empty()) return {};
  const auto to = ResolveReference(request.url, location->second.front());
  if (!to) return {};
  if (redirects_so_far >= options.max_redirects) {
    return {std::nullopt, FailureError(Failure::kRedirects, "", options, false)};
  }
  const auto scheme = ParseURL(*to)->scheme;
  if (scheme != "http" && scheme != "https") {
    return {std::nullopt, base::Error::New(text::Sprintf("unsupported protocol scheme %q", scheme))};
  }
  auto [next, err] = Redirected(request, head.status, *to);
  if (err) return {std::nullopt, err};
  return {std::move(next), base::Error()};
}

base::Error FailureError(Failure kind, std::string_view detail, const TransportOptions& options, bool got_header) {
  switch (kind) {
    case Failure::kTimeout:
      return base::Error::New(text::Sprintf("time limit of %v exceeded while %s", options.timeout,
                                            got_header ? "reading the body" : "awaiting headers"));
    case Failure::kStall:
      return base::Error::New(text::Sprintf("no data received for %v", options.stall));
    case Failure::kRedirects:
      return base::Error::New(text::Sprintf("stopped after %d redirects", options.max_redirects));
    case Failure::kVerify:
      return base::Error::New("tls: failed to verify certificate: " + std::string(detail));
    case Failure::kHandshake:
      return base::Error::New("tls: handshake failed: " + std::string(detail));
    case Failure::kOther:
      break;
  }
  return base::Error::New(std::string(detail));
}

}  // namespace output
