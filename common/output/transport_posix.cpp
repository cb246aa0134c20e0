// The transport on libcurl (with OpenSSL).
#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "common/base/strings.h"
#include "common/base/text.h"
#include "common/output/proxy.h"
#include "common/output/transport.h"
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

bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one exchange, reached from curl's callbacks.
struct Exchange {
  ResponseHandler* handler = nullptr;
  const TransportOptions* options = nullptr;
  Response current;
  bool final_header = false;
  base::Error handler_error;
  base::Error tls_error;
  curl_off_t received = 0;
  Clock::time_point last_progress = Clock::now();
  bool stalled = false;

  // A complete header block has arrived: the final answer unless curl goes
  // on to follow it.
  bool HeaderDone() {
    const int s = current.status;
    if (s < 200) return true;  // an interim answer (100 Continue); the real one follows
    if (IsFollowedRedirect(s) && current.headers.count("Location") != 0) return true;
    final_header = true;
    if (auto err = handler->OnHeader(current)) {
      handler_error = err;
      return false;
    }
    return true;
  }
};

size_t OnHeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    ex->current = Response{};
    const size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    const size_t sp2 = rest.find(' ');
    const std::string code(rest.substr(0, sp2));
    ex->current.status = std::atoi(code.c_str());
    ex->current.status_text =
        StatusText(ex->current.status, sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1));
    return len;
  }
  if (line.empty()) return ex->HeaderDone() ? len : 0;
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    ex->current.headers[CanonicalHeaderKey(line.substr(0, colon))].push_back(
        strings::TrimSpace(line.substr(colon + 1)));
  }
  return len;
}

size_t OnBodyBytes(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (!ex->final_header) return size * n;  // not ours to deliver
  if (auto err = ex->handler->OnBody(std::string_view(data, size * n))) {
    ex->handler_error = err;
    return 0;
  }
  return size * n;
}

int OnProgress(void* user, curl_off_t dlnow, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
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
  auto* ex = static_cast<Exchange*>(user);
  if (auto err = tls::ApplyToOpenSSL(*ex->options->tls, ssl_ctx)) {
    ex->tls_error = err;
    return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(TransportOptions options) : options_(std::move(options)) { GlobalInit(); }

  Outcome RoundTrip(const Request& request, ResponseHandler& handler) override {
    Outcome outcome;
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) {
      outcome.error = base::Error::New("could not create a curl handle");
      return outcome;
    }
    CURL* c = easy.get();
    Exchange ex;
    ex.handler = &handler;
    ex.options = &options_;
    char errbuf[CURL_ERROR_SIZE] = {};

    const auto target = ParseURL(request.url);
    if (!target) {
      outcome.error = base::Error::New("invalid URL");
      return outcome;
    }
    auto [proxy, proxy_err] = ProxyForURL(*target);
    if (proxy_err) {
      outcome.error = base::Error::Wrap("proxyconnect: ", proxy_err);
      return outcome;
    }

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (request.method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      // POST keeps curl's own rules for redirects (it becomes GET after 301,
      // 302 and 303); other methods are named explicitly.
      if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // curl adds "Accept: */*" and, for larger bodies, "Expect: 100-continue":
    // an empty value suppresses each unless the caller sends its own.
    std::unique_ptr<curl_slist, ListFree> list;
    auto add = [&list](const std::string& line) {
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (next != nullptr) {
        (void)list.release();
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
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (options_.timeout.count() > 0) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeout).count();
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(ms > 0 ? ms : 1));
    }
    if (options_.stall.count() > 0) {
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    }

    // The proxy decision is ours (both letter cases of the variables, the
    // NO_PROXY rules); curl's own reading of the environment is turned off.
    const std::string proxy_url =
        proxy ? text::Sprintf("%s://%s%s:%d", proxy->scheme, proxy->userinfo.empty() ? "" : proxy->userinfo + "@",
                              proxy->host.find(':') != std::string::npos ? "[" + proxy->host + "]" : proxy->host,
                              proxy->port)
              : std::string();
    curl_easy_setopt(c, CURLOPT_PROXY, proxy_url.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");

    if (options_.tls) {
      if (options_.tls->InsecureSkipVerify) {
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
      }
      if (options_.tls->RootCAs) {
        // The configured roots replace the system's: nothing else is loaded.
        curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
      }
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &ex);
    }

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBodyBytes);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK && !ex.final_header && !ex.handler_error) {
      // A redirect answer curl did not follow (no further request was made).
      ex.final_header = true;
      if (auto err = handler.OnHeader(ex.current)) ex.handler_error = err;
    }
    outcome.got_header = ex.final_header;
    if (ex.handler_error) {
      outcome.from_handler = true;
      outcome.error = ex.handler_error;
      return outcome;
    }
    if (rc == CURLE_OK) return outcome;

    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        outcome.error = base::Error::New(TimeoutReason(options_.timeout, ex.final_header));
        break;
      case CURLE_ABORTED_BY_CALLBACK:
        outcome.error = base::Error::New(ex.stalled ? StallReason(options_.stall) : detail);
        break;
      case CURLE_TOO_MANY_REDIRECTS:
        outcome.error = base::Error::New(RedirectReason(options_.max_redirects));
        break;
      case CURLE_PEER_FAILED_VERIFICATION:
        outcome.error = base::Error::New(std::string(kVerifyReason) + detail);
        break;
      default:
        outcome.error = ex.tls_error ? ex.tls_error : base::Error::New(detail);
    }
    return outcome;
  }

 private:
  TransportOptions options_;
};

}  // namespace

std::unique_ptr<Transport> NewTransport(TransportOptions options) {
  return std::make_unique<CurlTransport>(std::move(options));
}

}  // namespace output
