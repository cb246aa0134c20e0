// The backend on WinHTTP, in asynchronous mode: every step is waited for
// with our own deadline (WinHTTP's timeouts alone do not bound a stalled
// handshake or a server that never answers), and an expired step is ended
// by closing the request handle. Redirects are followed here, one request
// per hop, so every hop gets the same TLS settings and checks.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

#include "common/base/strings.h"
#include "common/base/text.h"
#include "common/output/exchange.h"
#include "common/output/proxy_relay_windows.h"
#include "common/output/winhttp_request_windows.h"
#include "common/platform/wide.h"
#include "common/tls/schannel_glue.h"

namespace output {

namespace {

using winhttp::AsyncRequest;
using winhttp::Clock;
using winhttp::ScopedInternet;

int Millis(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, INT_MAX));
}

void SetDword(HINTERNET h, DWORD option, DWORD value) { WinHttpSetOption(h, option, &value, sizeof value); }

// One exchange: a session with the route's proxy, then per hop a
// connection and a request (connect, send, receive head), and at the end
// the body of the final answer.
class WinHttpExchange {
 public:
  WinHttpExchange(const TransportOptions& options, const Prepared& prepared, ResponseHandler& handler)
      : options_(options), prepared_(prepared), handler_(handler), start_(Clock::now()), last_progress_(start_) {}

  Outcome Run() {
    if (!OpenSession()) return outcome_;
    Request request = prepared_.request;
    for (int redirects = 0;; ++redirects) {
      const auto target = ParseURL(request.url);
      if (!target) return Fail(Failure::kOther, "invalid URL");
      if (!Connect(*target)) return outcome_;
      if (NeedsProbe(*target) && !Probe(*target)) return outcome_;
      auto request_handle = OpenRequest(*target, request.method);
      if (!request_handle) return outcome_;
      AsyncRequest& req = *request_handle;
      if (!Send(req, request) || !ReceiveHead(req, *target)) return outcome_;
      Response head = ReadHead(req);
      NextHop next = FollowRedirect(request, head, redirects, options_);
      if (next.error) return FailWith(next.error);
      if (!next.request) return Deliver(req, head);
      request = std::move(*next.request);
    }
  }

 private:
  // The session carries the proxy (Wine honours a proxy only there), given
  // to WinHTTP as host:port; its credentials go on each request. A proxy
  // that expects TLS is reached through our relay.
  bool OpenSession() {
    const auto& proxy = prepared_.route.proxy;
    std::string proxy_address;
    if (proxy && proxy->scheme == "https") {
      auto [relay, err] = ProxyRelay::Start(*proxy, options_.tls);
      if (err) {
        outcome_.error = err;
        return false;
      }
      relay_ = std::move(relay);
      proxy_address = text::Sprintf("127.0.0.1:%d", relay_->Port());
    } else if (proxy) {
      proxy_address = text::Sprintf("%s:%d", proxy->host, proxy->port);
    }
    const std::wstring name = platform::Widen(proxy_address);
    // No agent name of the session's own: a request carries a User-Agent
    // only when it sets one, as on the other backend.
    session_.reset(WinHttpOpen(nullptr, proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                               proxy ? name.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                               WINHTTP_FLAG_ASYNC));
    if (!session_) return FailLast();
    WinHttpSetStatusCallback(session_.get(), winhttp::OnStatus,
                             WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                                 WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                             0);
    return true;
  }

  bool Connect(const URLParts& target) {
    connection_.reset(WinHttpConnect(session_.get(), platform::Widen(target.host).c_str(),
                                     static_cast<INTERNET_PORT>(target.port), 0));
    return connection_ ? true : FailLast();
  }

  // Settings that apply only when the connection checks the server with
  // our own roots.
  const tls::Config* OwnRoots() const {
    const tls::Config* s = options_.tls.get();
    return s != nullptr && s->RootCAs && !s->InsecureSkipVerify ? s : nullptr;
  }
  std::shared_ptr<const tls::Config> OwnRootsShared() const { return OwnRoots() != nullptr ? options_.tls : nullptr; }
  bool NeedsProbe(const URLParts& target) const { return target.scheme == "https" && OwnRoots() != nullptr; }

  // A request that carries nothing of ours ("OPTIONS *", no header, no
  // body) opens the connection, so the server's chain is checked before
  // the real request is written. That one normally reuses the connection;
  // a new one is checked again as it is sent and once its answer arrives.
  bool Probe(const URLParts& target) {
    auto probe = OpenRequest(target, "OPTIONS", "*");
    if (!probe) return false;
    if (!Send(*probe, Request{"OPTIONS", "", {}, {}}) || !ReceiveHead(*probe, target)) return false;
    return true;
  }

  std::unique_ptr<AsyncRequest> OpenRequest(const URLParts& target, const std::string& method,
                                            const std::string& path = {}) {
    const bool secure = target.scheme == "https";
    auto req = std::make_unique<AsyncRequest>(connection_.get(), method, path.empty() ? target.path : path, secure);
    if (!*req) {
      FailLast();
      return nullptr;
    }
    HINTERNET h = req->get();
    SetDword(h, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    SetDword(h, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);
    SetProxyCredentials(h);
    if (secure) SetTLS(h);
    SetTimeouts(h);
    req->Attach(secure ? OwnRootsShared() : nullptr, target.host);
    return req;
  }

  void SetProxyCredentials(HINTERNET h) const {
    const auto& route = prepared_.route;
    if (!route.proxy || (route.proxy_user.empty() && route.proxy_password.empty())) return;
    std::wstring user = platform::Widen(route.proxy_user);
    std::wstring pass = platform::Widen(route.proxy_password);
    WinHttpSetOption(h, WINHTTP_OPTION_PROXY_USERNAME, user.data(), static_cast<DWORD>(user.size()));
    WinHttpSetOption(h, WINHTTP_OPTION_PROXY_PASSWORD, pass.data(), static_cast<DWORD>(pass.size()));
  }

  // Verification switch, roots and client certificate. Without a client
  // certificate WinHTTP is told so explicitly: a server that merely asks for
  // one then gets none, instead of the request failing.
  void SetTLS(HINTERNET h) const {
    const tls::Config* settings = options_.tls.get();
    DWORD flags = 0;
    if (settings != nullptr && settings->InsecureSkipVerify) {
      flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
              SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    } else if (OwnRoots() != nullptr) {
      flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;  // the chain is checked by us, against the configured roots
    }
    if (flags != 0) SetDword(h, WINHTTP_OPTION_SECURITY_FLAGS, flags);
    const void* cert = settings != nullptr ? tls::ClientCertContext(*settings) : nullptr;
    if (cert != nullptr) {
      WinHttpSetOption(h, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, const_cast<void*>(cert), sizeof(CERT_CONTEXT));
    } else {
      WinHttpSetOption(h, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0);
    }
  }

  // WinHTTP's own limits back up ours and are set a second later, so that
  // our deadline always speaks first: WinHTTP reports its own expiry during
  // a handshake as a broken secure channel.
  void SetTimeouts(HINTERNET h) const {
    const auto per_wait = options_.timeout.count() > 0 ? options_.timeout : options_.stall;
    if (per_wait.count() <= 0) return;
    const int ms = Millis(per_wait + std::chrono::seconds(1));
    WinHttpSetTimeouts(h, ms, ms, ms, ms);
    SetDword(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(ms));
  }

  // A field with an empty value is added without the replace flag, which
  // would remove it instead.
  bool AddHeaders(HINTERNET h, const Request& request) {
    for (const auto& [name, value] : request.headers) {
      const std::wstring line = platform::Widen(name + ": " + value + "\r\n");
      const DWORD flags = WINHTTP_ADDREQ_FLAG_ADD | (value.empty() ? 0 : WINHTTP_ADDREQ_FLAG_REPLACE);
      if (!WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(line.size()), flags)) {
        Fail(Failure::kOther, text::Sprintf("invalid header field %q: %s", name, winhttp::ErrorText(GetLastError())));
        return false;
      }
    }
    return true;
  }

  bool Send(AsyncRequest& req, const Request& request) {
    if (!AddHeaders(req.get(), request)) return false;
    const std::string& kept = req.KeepBody(request.body);
    const DWORD size = static_cast<DWORD>(kept.size());
    void* body = size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(kept.data());
    return Check(req, req.Step(
                          [&] {
                            return WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size,
                                                      req.Context());
                          },
                          Until()));
  }

  // The answer's head has arrived. A server that our roots do not vouch for
  // and that was not checked before the request went out is refused here.
  bool ReceiveHead(AsyncRequest& req, const URLParts& target) {
    if (!Check(req, req.Step([&] { return WinHttpReceiveResponse(req.get(), nullptr); }, Until()))) return false;
    last_progress_ = Clock::now();
    const tls::Config* roots = OwnRoots();
    if (target.scheme != "https" || roots == nullptr || req.Verified()) return true;
    if (auto err = winhttp::VerifyServer(*roots, req.get(), target.host)) {
      Fail(Failure::kVerify, err.Text());
      return false;
    }
    return true;
  }

  static Response ReadHead(AsyncRequest& req) {
    DWORD size = 0;
    WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
    }
    return ParseHead(platform::Narrow(raw));
  }

  Outcome Deliver(AsyncRequest& req, const Response& head) {
    outcome_.got_header = true;
    if (auto err = handler_.OnHeader(head)) return FromHandler(err);
    ReadBody(req);
    return outcome_;
  }

  // The body, as it arrives: ask what has arrived first, so a read never
  // waits for a full buffer.
  void ReadBody(AsyncRequest& req) {
    std::string& buffer = req.ReadBuffer();  // WinHTTP may still write into it after we gave up
    buffer.assign(64 * 1024, '\0');
    for (;;) {
      if (!Check(req, req.Step([&] { return WinHttpQueryDataAvailable(req.get(), nullptr); }, Until()))) return;
      const DWORD available = std::min<DWORD>(req.Bytes(), static_cast<DWORD>(buffer.size()));
      if (available == 0) return;
      if (!Check(req,
                 req.Step([&] { return WinHttpReadData(req.get(), buffer.data(), available, nullptr); }, Until()))) {
        return;
      }
      const DWORD n = req.Bytes();
      if (n == 0) return;
      last_progress_ = Clock::now();
      if (auto err = handler_.OnBody(std::string_view(buffer.data(), n))) {
        FromHandler(err);
        return;
      }
    }
  }

  Clock::time_point Until() const {
    auto until = Clock::time_point::max();
    if (options_.timeout.count() > 0) until = std::min(until, start_ + options_.timeout);
    if (options_.stall.count() > 0) until = std::min(until, last_progress_ + options_.stall);
    return until;
  }

  // Turns a failed step into the outcome's error.
  bool Check(AsyncRequest& req, bool ok) {
    if (ok) return true;
    if (req.Expired()) {
      const bool deadline = options_.timeout.count() > 0 && Clock::now() >= start_ + options_.timeout;
      Fail(deadline ? Failure::kTimeout : Failure::kStall, "");
      return false;
    }
    auto [kind, detail] = req.Failed();
    if (kind == Failure::kTimeout && options_.timeout.count() <= 0) kind = Failure::kStall;
    Fail(kind, detail);
    return false;
  }

  // A failure to reach a TLS proxy shows in WinHTTP only as a broken
  // connection: the relay's own reason is the better one.
  Outcome Fail(Failure kind, std::string_view detail) {
    base::Error relay_failure = relay_ ? relay_->Failure() : base::Error();
    outcome_.error = relay_failure ? relay_failure : FailureError(kind, detail, options_, outcome_.got_header);
    return outcome_;
  }
  Outcome FailWith(const base::Error& err) {
    outcome_.error = err;
    return outcome_;
  }
  bool FailLast() {
    Fail(Failure::kOther, winhttp::ErrorText(GetLastError()));
    return false;
  }
  Outcome FromHandler(const base::Error& err) {
    outcome_.error = err;
    outcome_.from_handler = true;
    return outcome_;
  }

  const TransportOptions& options_;
  const Prepared& prepared_;
  ResponseHandler& handler_;
  const Clock::time_point start_;
  Clock::time_point last_progress_;
  Outcome outcome_;
  std::unique_ptr<ProxyRelay> relay_;  // outlives the session, whose connections it carries
  ScopedInternet session_;             // closed after the connection: requests and connections go first
  ScopedInternet connection_;
};

class WinHttpBackend : public Backend {
 public:
  explicit WinHttpBackend(TransportOptions options) : options_(std::move(options)) {}

  Outcome Exchange(const Prepared& prepared, ResponseHandler& handler) override {
    return WinHttpExchange(options_, prepared, handler).Run();
  }

 private:
  TransportOptions options_;
};

}  // namespace

std::unique_ptr<Backend> NewBackend(const TransportOptions& options) {
  return std::make_unique<WinHttpBackend>(options);
}

}  // namespace output
