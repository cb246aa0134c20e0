// The backend on libcurl (with OpenSSL). URL, proxy and header decisions are
// made in front of it (exchange.cpp). Redirects are followed here, one
// transfer per hop on the same handle (so connections are reused), with the
// shared rules of exchange.h: curl itself would send every field to any
// host a Location names.
#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "common/base/text.h"
#include "common/output/exchange.h"
#include "common/platform/env.h"
#include "common/tls/openssl_glue.h"

namespace output {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one exchange, reached from curl's callbacks.
struct CurlState {
  ResponseHandler* handler = nullptr;
  const TransportOptions* options = nullptr;
  const Request* request = nullptr;  // the current hop's
  int redirects = 0;                 // hops followed so far
  std::string head;                  // the header block being received
  bool final_header = false;
  NextHop next;  // set when the current hop's answer is a redirect
  base::Error handler_error;
  base::Error tls_error;
  curl_off_t received = 0;
  Clock::time_point last_progress = Clock::now();
  bool stalled = false;

  void StartHop(const Request& hop) {
    request = &hop;
    head.clear();
    next = NextHop();
    received = 0;
    last_progress = Clock::now();
  }

  // A complete header block has arrived: the final answer, unless it is a
  // redirect to follow (its body is then read and dropped) or one that ends
  // the exchange (the transfer stops).
  bool HeaderDone() {
    const Response current = ParseHead(head);
    head.clear();
    if (current.status < 200) return true;  // an interim answer (100 Continue); the real one follows
    next = FollowRedirect(*request, current, redirects, *options);
    if (next.error) return false;
    if (next.request) return true;
    final_header = true;
    if (auto err = handler->OnHeader(current)) {
      handler_error = err;
      return false;
    }
    return true;
  }
};

size_t OnHeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<CurlState*>(user);
  const size_t len = size * n;
  const std::string_view line(data, len);
  if (line == "\r\n" || line == "\n") return ex->HeaderDone() ? len : 0;
  ex->head.append(line);
  return len;
}

size_t OnBodyBytes(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<CurlState*>(user);
  if (!ex->final_header) return size * n;  // not ours to deliver
  if (auto err = ex->handler->OnBody(std::string_view(data, size * n))) {
    ex->handler_error = err;
    return 0;
  }
  return size * n;
}

int OnProgress(void* user, curl_off_t dlnow, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<CurlState*>(user);
  const auto now = Clock::now();
  if (dlnow != ex->received) {
    ex->received = dlnow;
    ex->last_progress = now;
    return 0;
  }
  if (now - ex->last_progress >= ex->options->stall) {
    ex->stalled = true;
    return 1;
  }
  return 0;
}

CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  auto* ex = static_cast<CurlState*>(user);
  if (auto err = tls::ApplyToOpenSSL(*ex->options->tls, ssl_ctx)) {
    ex->tls_error = err;
    return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

class CurlBackend : public Backend {
 public:
  explicit CurlBackend(TransportOptions options) : options_(std::move(options)) { GlobalInit(); }

  Outcome Exchange(const Prepared& prepared, ResponseHandler& handler) override {
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return Outcome{false, false, base::Error::New("could not create a curl handle")};
    CURL* c = easy.get();
    CurlState ex;
    ex.handler = &handler;
    ex.options = &options_;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    SetStallCheck(c, ex);
    const std::string proxy_url = SetProxy(c, prepared.route);
    SetTLS(c, ex);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBodyBytes);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);

    const auto deadline = options_.timeout.count() > 0 ? Clock::now() + options_.timeout : Clock::time_point::max();
    Request hop = prepared.request;
    for (;; ++ex.redirects) {
      ex.StartHop(hop);
      errbuf[0] = '\0';
      const CURLcode rc = Transfer(c, hop, deadline);
      if (ex.handler_error) return Outcome{ex.final_header, true, ex.handler_error};
      if (ex.next.error) return Outcome{false, false, ex.next.error};
      if (rc != CURLE_OK) return Outcome{ex.final_header, false, Failed(rc, errbuf, ex)};
      if (!ex.next.request) return Outcome{ex.final_header, false, {}};
      hop = std::move(*ex.next.request);
    }
  }

 private:
  // One hop: the request as it stands, within what is left of the time limit.
  CURLcode Transfer(CURL* c, const Request& request, Clock::time_point deadline) const {
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    SetMethod(c, request);
    const auto list = HeaderList(request);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return CURLE_OPERATION_TIMEDOUT;
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    return curl_easy_perform(c);
  }

  static void SetMethod(CURL* c, const Request& request) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    if (request.method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
      return;
    }
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // curl adds "Accept: */*" and, for larger bodies, "Expect: 100-continue":
  // an empty value suppresses each unless the caller sends its own. A field
  // with an empty value is written "Name;", which curl sends as "Name:".
  static std::unique_ptr<curl_slist, ListFree> HeaderList(const Request& request) {
    std::unique_ptr<curl_slist, ListFree> list;
    auto add = [&list](const std::string& line) {
      if (curl_slist* next = curl_slist_append(list.get(), line.c_str())) {
        (void)list.release();  // now owned by next
        list.reset(next);
      }
    };
    bool has_accept = false, has_expect = false;
    for (const auto& [name, value] : request.headers) {
      has_accept = has_accept || name == "Accept";
      has_expect = has_expect || name == "Expect";
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_accept) add("Accept:");
    if (!has_expect) add("Expect:");
    return list;
  }

  void SetStallCheck(CURL* c, CurlState& ex) const {
    if (options_.stall.count() > 0) {
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    }
  }

  // The proxy decision is the front's; curl's own reading of the
  // environment is turned off. Returns the proxy URL, which must outlive the
  // exchange.
  static std::string SetProxy(CURL* c, const Route& route) {
    std::string url;
    if (route.proxy) {
      const auto& p = *route.proxy;
      url = text::Sprintf("%s://%s:%d", p.scheme, p.host.find(':') != std::string::npos ? "[" + p.host + "]" : p.host,
                          p.port);
      if (!route.proxy_user.empty() || !route.proxy_password.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, route.proxy_user.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, route.proxy_password.c_str());
      }
    }
    curl_easy_setopt(c, CURLOPT_PROXY, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    return url;
  }

  void SetTLS(CURL* c, CurlState& ex) const {
    const tls::Config* settings = options_.tls.get();
    if (settings == nullptr || !settings->RootCAs) {
      // The system's roots: the bundle curl was built with, unless the
      // OpenSSL convention SSL_CERT_FILE / SSL_CERT_DIR names another.
      if (auto file = platform::LookupEnv("SSL_CERT_FILE"); file && !file->empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, file->c_str());
      }
      if (auto dir = platform::LookupEnv("SSL_CERT_DIR"); dir && !dir->empty()) {
        curl_easy_setopt(c, CURLOPT_CAPATH, dir->c_str());
      }
    }
    if (settings == nullptr) return;
    if (settings->InsecureSkipVerify) {
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (settings->RootCAs) {
      // The configured roots replace the system's: nothing else is loaded.
      curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &ex);
  }

  base::Error Failed(CURLcode rc, const char* errbuf, const CurlState& ex) const {
    const std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        return FailureError(Failure::kTimeout, detail, options_, ex.final_header);
      case CURLE_ABORTED_BY_CALLBACK:
        return FailureError(ex.stalled ? Failure::kStall : Failure::kOther, detail, options_, ex.final_header);
      case CURLE_PEER_FAILED_VERIFICATION:
        return FailureError(Failure::kVerify, detail, options_, ex.final_header);
      case CURLE_SSL_CONNECT_ERROR:
        if (!ex.tls_error) return FailureError(Failure::kHandshake, detail, options_, ex.final_header);
        break;
      default:
        break;
    }
    return ex.tls_error ? ex.tls_error : FailureError(Failure::kOther, detail, options_, ex.final_header);
  }

  TransportOptions options_;
};

}  // namespace

std::unique_ptr<Backend> NewBackend(const TransportOptions& options) { return std::make_unique<CurlBackend>(options); }

}  // namespace output
