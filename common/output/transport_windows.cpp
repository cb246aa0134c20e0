// The transport on WinHTTP, in asynchronous mode: every step is waited for
// with our own deadline (WinHTTP's timeouts alone do not bound a stalled
// handshake or a server that never answers), and an expired step is ended
// by closing the request handle.
#include <windows.h>
#include <winhttp.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "common/base/strings.h"
#include "common/base/text.h"
#include "common/output/proxy.h"
#include "common/output/transport.h"
#include "common/platform/wide.h"
#include "common/tls/schannel_glue.h"

namespace output {

namespace {

using Clock = std::chrono::steady_clock;

class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }
  void Close() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
    h_ = nullptr;
  }
  HINTERNET release() {
    HINTERNET h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HINTERNET h_;
};

std::string WinHttpErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT: return "connection refused or unreachable";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server name could not be resolved";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "the operation was cancelled";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return "tls: the server asked for a client certificate";
    default: break;
  }
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                     FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text;
  if (n != 0 && buf != nullptr) text = strings::TrimSpace(platform::Narrow(std::wstring_view(buf, n)));
  if (buf != nullptr) LocalFree(buf);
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

// State of one exchange, shared with WinHTTP's callback thread until the
// request handle reports that it is closing.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  bool step_done = false;
  DWORD step_error = 0;
  DWORD step_bytes = 0;
  bool closing = false;          // the request handle is gone
  bool closed_by_callback = false;
  DWORD secure_failure = 0;
  base::Error verify_error;
  bool verified = false;
  const tls::Config* tls = nullptr;  // set when our own chain check applies
  std::string host;                  // the URL's host, when the current one cannot be asked for

  void Finish(DWORD error, DWORD bytes) {
    std::lock_guard lock(mu);
    step_done = true;
    step_error = error;
    step_bytes = bytes;
    cv.notify_all();
  }
};

// The request's current URL: after a redirect, the server being talked to.
std::optional<URLParts> CurrentURL(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
  std::wstring url(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &size)) return std::nullopt;
  url.resize(size / sizeof(wchar_t));
  return ParseURL(platform::Narrow(url));
}
std::string CurrentHost(HINTERNET request, const std::string& fallback) {
  auto u = CurrentURL(request);
  return u ? u->host : fallback;
}
std::string CurrentScheme(HINTERNET request) {
  auto u = CurrentURL(request);
  return u ? u->scheme : std::string();
}

base::Error CheckServer(Exchange& ex, HINTERNET request) {
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || cert == nullptr) {
    return base::Error::New("the server's certificate is not available");
  }
  base::Error err = tls::VerifyServerCertificate(*ex.tls, cert, CurrentHost(request, ex.host));
  CertFreeCertificateContext(cert);
  return err;
}

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* ex = reinterpret_cast<Exchange*>(context);
  if (ex == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      // The handshake is done and nothing is sent yet: the place to refuse a
      // server our roots do not vouch for. Closing the handle here cancels
      // the send on Windows; Wine sends the request anyway, so the answer is
      // refused again once the headers arrive.
      if (ex->tls != nullptr && CurrentScheme(handle) != "http") {
        base::Error err = CheckServer(*ex, handle);
        bool close = false;
        {
          std::lock_guard lock(ex->mu);
          if (err) {
            ex->verify_error = err;
            ex->closed_by_callback = close = true;
          } else {
            ex->verified = true;
          }
        }
        if (close) WinHttpCloseHandle(handle);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr) {
        std::lock_guard lock(ex->mu);
        ex->secure_failure = *static_cast<DWORD*>(info);
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      ex->Finish(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      ex->Finish(0, length);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      ex->Finish(0, info != nullptr ? *static_cast<DWORD*>(info) : 0);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      ex->Finish(info != nullptr ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      std::lock_guard lock(ex->mu);
      ex->closing = true;
      ex->cv.notify_all();
      break;
    }
    default:
      break;
  }
}

int Millis(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, INT_MAX));
}

class WinHttpTransport : public Transport {
 public:
  explicit WinHttpTransport(TransportOptions options) : options_(std::move(options)) {}

  Outcome RoundTrip(const Request& request, ResponseHandler& handler) override;

 private:
  TransportOptions options_;
};

Outcome WinHttpTransport::RoundTrip(const Request& request, ResponseHandler& handler) {
  Outcome outcome;
  auto fail = [&outcome](std::string reason) {
    outcome.error = base::Error::New(std::move(reason));
    return outcome;
  };
  const auto start = Clock::now();
  const auto target = ParseURL(request.url);
  if (!target) return fail("invalid URL");
  auto [proxy, proxy_err] = ProxyForURL(*target);
  if (proxy_err) {
    outcome.error = base::Error::Wrap("proxyconnect: ", proxy_err);
    return outcome;
  }
  if (proxy && proxy->scheme != "http") return fail("proxyconnect: only http:// proxies are supported");

  // One session per exchange, so the proxy is the session's (Wine honours a
  // proxy only there); WinHTTP is given it as host:port.
  std::wstring proxy_name;
  if (proxy) proxy_name = platform::Widen(text::Sprintf("%s:%d", proxy->host, proxy->port));
  Handle session(WinHttpOpen(L"quillmar", proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                             proxy ? proxy_name.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                             WINHTTP_FLAG_ASYNC));
  if (!session.get()) return fail(WinHttpErrorText(GetLastError()));
  WinHttpSetStatusCallback(session.get(), OnStatus,
                           WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                               WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                           0);
  Handle connection(WinHttpConnect(session.get(), platform::Widen(target->host).c_str(),
                                   static_cast<INTERNET_PORT>(target->port), 0));
  if (!connection.get()) return fail(WinHttpErrorText(GetLastError()));
  const bool secure = target->scheme == "https";
  Handle req(WinHttpOpenRequest(connection.get(), platform::Widen(request.method).c_str(),
                                platform::Widen(target->path).c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req.get()) return fail(WinHttpErrorText(GetLastError()));

  Exchange ex;
  const tls::Config* settings = options_.tls.get();
  if (settings != nullptr && settings->RootCAs && !settings->InsecureSkipVerify) ex.tls = settings;
  ex.host = target->host;

  // Options of the request.
  DWORD value = static_cast<DWORD>(options_.max_redirects);
  WinHttpSetOption(req.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &value, sizeof value);
  value = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
  WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &value, sizeof value);
  value = WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &value, sizeof value);
  if (proxy) {
    if (!proxy->userinfo.empty()) {
      const size_t colon = proxy->userinfo.find(':');
      std::wstring user = platform::Widen(proxy->userinfo.substr(0, colon));
      std::wstring pass = colon == std::string::npos ? L"" : platform::Widen(proxy->userinfo.substr(colon + 1));
      WinHttpSetOption(req.get(), WINHTTP_OPTION_PROXY_USERNAME, user.data(), static_cast<DWORD>(user.size()));
      WinHttpSetOption(req.get(), WINHTTP_OPTION_PROXY_PASSWORD, pass.data(), static_cast<DWORD>(pass.size()));
    }
  }
  if (secure && settings != nullptr) {
    DWORD flags = 0;
    if (settings->InsecureSkipVerify) {
      flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
              SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    } else if (settings->RootCAs) {
      flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;  // the chain is checked by us, against the configured roots
    }
    if (flags != 0) WinHttpSetOption(req.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    if (const void* cert = tls::ClientCertContext(*settings)) {
      WinHttpSetOption(req.get(), WINHTTP_OPTION_CLIENT_CERT_CONTEXT, const_cast<void*>(cert), sizeof(CERT_CONTEXT));
    }
  }
  // WinHTTP's own limits back up ours: the overall limit, or the stall limit
  // for each wait.
  const auto per_wait = options_.timeout.count() > 0 ? options_.timeout : options_.stall;
  if (per_wait.count() > 0) {
    const int ms = Millis(per_wait);
    WinHttpSetTimeouts(req.get(), ms, ms, ms, ms);
    DWORD rr = static_cast<DWORD>(ms);
    WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &rr, sizeof rr);
  }

  std::wstring header_text;
  for (const auto& [name, v] : request.headers) header_text += platform::Widen(name + ": " + v + "\r\n");
  if (!header_text.empty() &&
      !WinHttpAddRequestHeaders(req.get(), header_text.c_str(), static_cast<DWORD>(-1),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return fail("invalid request header: " + WinHttpErrorText(GetLastError()));
  }

  // Waits for the current step. Returns the reason when our deadline or the
  // stall limit passed first.
  auto last_progress = Clock::now();
  bool expired = false;
  std::string expiry;
  auto wait_step = [&]() -> bool {
    std::unique_lock lock(ex.mu);
    for (;;) {
      if (ex.step_done || ex.closing) return true;
      auto until = Clock::time_point::max();
      if (options_.timeout.count() > 0) until = std::min(until, start + options_.timeout);
      if (options_.stall.count() > 0) until = std::min(until, last_progress + options_.stall);
      if (until == Clock::time_point::max()) {
        ex.cv.wait(lock);
      } else if (ex.cv.wait_until(lock, until) == std::cv_status::timeout && !ex.step_done && !ex.closing) {
        expired = true;
        const bool deadline = options_.timeout.count() > 0 && Clock::now() >= start + options_.timeout;
        expiry = deadline ? TimeoutReason(options_.timeout, outcome.got_header) : StallReason(options_.stall);
        return false;
      }
    }
  };
  auto begin_step = [&ex] {
    std::lock_guard lock(ex.mu);
    ex.step_done = false;
    ex.step_error = 0;
    ex.step_bytes = 0;
  };
  // Ends the exchange: closes the request and waits until WinHTTP lets go of
  // our state.
  auto finish = [&]() {
    bool by_callback;
    {
      std::lock_guard lock(ex.mu);
      by_callback = ex.closed_by_callback;
    }
    if (by_callback) {
      (void)req.release();
    } else {
      req.Close();
    }
    std::unique_lock lock(ex.mu);
    ex.cv.wait_for(lock, std::chrono::seconds(30), [&ex] { return ex.closing; });
  };
  auto step_failure = [&](DWORD sync_error) {
    std::string reason;
    {
      std::lock_guard lock(ex.mu);
      const DWORD code = sync_error != 0 ? sync_error : ex.step_error;
      if (ex.verify_error) {
        outcome.error = base::Error::Wrap(std::string(kVerifyReason), ex.verify_error);
        return;
      }
      if (expired) {
        reason = expiry;
      } else if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) {
        reason = options_.timeout.count() > 0 ? TimeoutReason(options_.timeout, outcome.got_header)
                                              : StallReason(options_.stall);
      } else if (code == ERROR_WINHTTP_REDIRECT_FAILED) {
        reason = RedirectReason(options_.max_redirects);
      } else if (code == ERROR_WINHTTP_SECURE_FAILURE ||
                 (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && ex.secure_failure != 0 &&
                  (ex.secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) == 0)) {
        reason = std::string(kVerifyReason) + SecureFailureText(ex.secure_failure);
      } else if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) {
        reason = "tls: handshake failed: " + WinHttpErrorText(code);
      } else {
        reason = WinHttpErrorText(code);
      }
    }
    outcome.error = base::Error::New(reason);
  };

  // Send the request (connection, handshake, redirects are WinHTTP's).
  // From here on the callback holds &ex until the request handle closes:
  // every path ends with finish().
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&ex);
  WinHttpSetOption(req.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  begin_step();
  if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<char*>(request.body.data()),
                          static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()),
                          context)) {
    step_failure(GetLastError());
    finish();
    return outcome;
  }
  auto run_step = [&](auto start_op) -> bool {
    begin_step();
    if (!start_op()) {
      step_failure(GetLastError());
      finish();
      return false;
    }
    if (!wait_step() || ex.step_error != 0 || ex.closing) {
      step_failure(0);
      finish();
      return false;
    }
    return true;
  };
  if (!wait_step() || ex.step_error != 0 || ex.closing) {
    step_failure(0);
    finish();
    return outcome;
  }
  if (!run_step([&] { return WinHttpReceiveResponse(req.get(), nullptr); })) return outcome;
  last_progress = Clock::now();

  if (ex.tls != nullptr && secure && !ex.verified) {
    // The request went out without our check having run: refuse the answer.
    if (auto err = CheckServer(ex, req.get())) {
      outcome.error = base::Error::Wrap(std::string(kVerifyReason), err);
      finish();
      return outcome;
    }
  }

  // The final answer's head.
  Response response;
  DWORD code = 0, size = sizeof code;
  WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &code, &size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<int>(code);
  size = 0;
  WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                          WINHTTP_NO_HEADER_INDEX)) {
    raw.resize(size / sizeof(wchar_t));
  }
  std::string_view reason;
  const std::string head = platform::Narrow(raw);
  bool first = true;
  for (const auto& line_raw : strings::Split(head, "\r\n")) {
    std::string_view line(line_raw);
    if (first) {
      first = false;
      const size_t sp = line.find(' ');
      const size_t sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
      if (sp2 != std::string_view::npos) reason = std::string_view(head).substr(sp2 + 1, line.size() - sp2 - 1);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    response.headers[CanonicalHeaderKey(line.substr(0, colon))].push_back(strings::TrimSpace(line.substr(colon + 1)));
  }
  response.status_text = StatusText(response.status, reason);
  outcome.got_header = true;
  if (auto err = handler.OnHeader(response)) {
    outcome.error = err;
    outcome.from_handler = true;
    finish();
    return outcome;
  }

  // The body, as it arrives.
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    // Ask what has arrived first, so a read never waits for a full buffer.
    if (!run_step([&] { return WinHttpQueryDataAvailable(req.get(), nullptr); })) return outcome;
    const DWORD available = std::min<DWORD>(ex.step_bytes, static_cast<DWORD>(buffer.size()));
    if (available == 0) break;
    if (!run_step([&] { return WinHttpReadData(req.get(), buffer.data(), available, nullptr); })) return outcome;
    const DWORD n = ex.step_bytes;
    if (n == 0) break;
    last_progress = Clock::now();
    if (auto err = handler.OnBody(std::string_view(buffer.data(), n))) {
      outcome.error = err;
      outcome.from_handler = true;
      finish();
      return outcome;
    }
  }
  finish();
  return outcome;
}

}  // namespace

std::unique_ptr<Transport> NewTransport(TransportOptions options) {
  return std::make_unique<WinHttpTransport>(std::move(options));
}

}  // namespace output
