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
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/base/strings.h"
#include "common/base/text.h"
#include "common/output/exchange.h"
#include "common/output/proxy_relay_windows.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"
#include "common/security/crypto_handles_windows.h"
#include "common/tls/schannel_glue.h"

namespace output {

namespace {

using Clock = std::chrono::steady_clock;

void CloseInternet(HINTERNET h) { ::WinHttpCloseHandle(h); }
using ScopedInternet = platform::ScopedHandle<platform::NullableHandleTraits<HINTERNET, CloseInternet>>;

std::string WinHttpErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "connection refused or unreachable";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "invalid server response";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was cancelled";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "tls: the server requires a client certificate";
    default:
      break;
  }
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                     FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  const platform::ScopedLocalMemory owned(buf);
  std::string text;
  if (n != 0 && buf != nullptr) text = strings::TrimSpace(platform::Narrow(std::wstring_view(buf, n)));
  return text.empty() ? text::Sprintf("WinHTTP error %d", static_cast<long long>(code)) : text;
}

std::string SecureFailureText(DWORD flags) {
  std::vector<std::string> parts;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) parts.push_back("certificate signed by unknown authority");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) parts.push_back("certificate is not valid for the host");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) parts.push_back("certificate has expired");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) parts.push_back("certificate was revoked");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) parts.push_back("certificate is invalid");
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) parts.push_back("secure channel error");
  if (parts.empty()) return "secure channel failure";
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out += "; " + parts[i];
  return out;
}

int Millis(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, INT_MAX));
}

void SetDword(HINTERNET h, DWORD option, DWORD value) { WinHttpSetOption(h, option, &value, sizeof value); }

// The server's certificate of a request's connection, checked against the
// configured roots alone and the host name.
base::Error VerifyServer(const tls::Config& settings, HINTERNET request, const std::string& host) {
  PCCERT_CONTEXT received = nullptr;
  DWORD size = sizeof received;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &received, &size) || received == nullptr) {
    return base::Error::New("the server's certificate is not available");
  }
  const security::ScopedCertificate cert(received);
  return tls::VerifyServerCertificate(settings, cert.get(), host);
}

// One request handle and what WinHTTP's callback thread reports about it.
// Once attached, the callback holds a pointer to this object until the
// handle reports that it is closing: Close() waits for that.
class AsyncRequest {
 public:
  AsyncRequest(HINTERNET connection, const std::string& verb, const std::string& path, bool secure)
      : handle_(WinHttpOpenRequest(connection, platform::Widen(verb).c_str(), platform::Widen(path).c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   secure ? WINHTTP_FLAG_SECURE : 0)) {}
  ~AsyncRequest() { Close(); }
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;

  HINTERNET get() const { return handle_.get(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }

  // From here on callbacks reach this object. When settings are given, the
  // server is checked against them once the connection is up and before
  // anything is written; a refused server has its request closed there.
  void Attach(const tls::Config* verify_with, std::string host) {
    verify_with_ = verify_with;
    host_ = std::move(host);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(this);
    WinHttpSetOption(handle_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    attached_ = true;
  }

  // Starts a step with `start` (a WinHTTP call that completes through the
  // callback) and waits for it until `until`. Returns false when the step
  // failed or the time passed; Failure() then says why.
  template <typename Start>
  bool Step(Start start, Clock::time_point until) {
    {
      std::lock_guard lock(mu_);
      done_ = false;
      error_ = 0;
      bytes_ = 0;
    }
    if (!start()) {
      std::lock_guard lock(mu_);
      error_ = GetLastError();
      return false;
    }
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, until, [this] { return done_ || closing_; })) {
      expired_ = true;
      return false;
    }
    return error_ == 0 && !closing_;
  }

  DWORD Bytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }
  bool Expired() const { return expired_; }
  bool Verified() {
    std::lock_guard lock(mu_);
    return verified_;
  }

  // The failure of the last step in the front's terms (not for expiry,
  // which the exchange words itself).
  std::pair<Failure, std::string> Failed() {
    std::lock_guard lock(mu_);
    if (verify_error_) return {Failure::kVerify, verify_error_.Text()};
    const DWORD code = error_;
    const bool cert_problem =
        secure_failure_ != 0 && (secure_failure_ & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) == 0;
    if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return {Failure::kTimeout, ""};
    if (code == ERROR_WINHTTP_SECURE_FAILURE || (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && cert_problem)) {
      return {Failure::kVerify, SecureFailureText(secure_failure_)};
    }
    if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) return {Failure::kHandshake, WinHttpErrorText(code)};
    return {Failure::kOther, WinHttpErrorText(code)};
  }

  void Close() {
    if (!handle_) return;
    if (!attached_) {
      handle_.reset();
      return;
    }
    bool by_callback;
    {
      std::lock_guard lock(mu_);
      by_callback = closed_by_callback_;
    }
    if (by_callback) {
      (void)handle_.release();  // already closed on the callback thread
    } else {
      handle_.reset();
    }
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [this] { return closing_; });
  }

  static void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (context != 0) reinterpret_cast<AsyncRequest*>(context)->Report(handle, status, info, length);
  }

 private:
  void Report(HINTERNET handle, DWORD status, LPVOID info, DWORD length) {
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        CheckBeforeSending(handle);
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (info != nullptr) {
          std::lock_guard lock(mu_);
          secure_failure_ = *static_cast<DWORD*>(info);
        }
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        Finish(0, 0);
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        Finish(0, length);
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        Finish(0, info != nullptr ? *static_cast<DWORD*>(info) : 0);
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        Finish(info != nullptr ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR, 0);
        break;
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
        std::lock_guard lock(mu_);
        closing_ = true;
        cv_.notify_all();
        break;
      }
      default:
        break;
    }
  }

  // The handshake is done and nothing is written yet. Closing the handle
  // here cancels the send on Windows; Wine writes the request anyway, which
  // is why a bare probe request goes first when the roots are our own.
  void CheckBeforeSending(HINTERNET handle) {
    if (verify_with_ == nullptr) return;
    base::Error err = VerifyServer(*verify_with_, handle, host_);
    {
      std::lock_guard lock(mu_);
      if (!err) {
        verified_ = true;
        return;
      }
      verify_error_ = err;
      closed_by_callback_ = true;
    }
    WinHttpCloseHandle(handle);
  }

  void Finish(DWORD error, DWORD bytes) {
    std::lock_guard lock(mu_);
    done_ = true;
    error_ = error;
    bytes_ = bytes;
    cv_.notify_all();
  }

  ScopedInternet handle_;
  bool attached_ = false;
  bool expired_ = false;
  const tls::Config* verify_with_ = nullptr;
  std::string host_;

  std::mutex mu_;  // guards what the callback thread writes
  std::condition_variable cv_;
  bool done_ = false;
  DWORD error_ = 0;
  DWORD bytes_ = 0;
  bool closing_ = false;
  bool closed_by_callback_ = false;
  DWORD secure_failure_ = 0;
  base::Error verify_error_;
  bool verified_ = false;
};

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
    session_.reset(WinHttpOpen(L"quillmar", proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                               proxy ? name.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                               WINHTTP_FLAG_ASYNC));
    if (!session_) return FailLast();
    WinHttpSetStatusCallback(session_.get(), AsyncRequest::OnStatus,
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
    req->Attach(secure ? OwnRoots() : nullptr, target.host);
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
        Fail(Failure::kOther, text::Sprintf("invalid header field %q: %s", name, WinHttpErrorText(GetLastError())));
        return false;
      }
    }
    return true;
  }

  bool Send(AsyncRequest& req, const Request& request) {
    if (!AddHeaders(req.get(), request)) return false;
    const DWORD size = static_cast<DWORD>(request.body.size());
    void* body = size == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request.body.data());
    return Check(req, req.Step(
                          [&] {
                            return WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size,
                                                      reinterpret_cast<DWORD_PTR>(&req));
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
    if (auto err = VerifyServer(*roots, req.get(), target.host)) {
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
    std::string buffer(64 * 1024, '\0');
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
    Fail(Failure::kOther, WinHttpErrorText(GetLastError()));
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
