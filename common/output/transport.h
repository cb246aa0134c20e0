// The output room: the HTTP client of both programs.
//
//   transport.h   one exchange (request, answer streamed to a handler) on
//                 the platform's HTTP library: libcurl with OpenSSL
//                 (transport_posix.cpp) or WinHTTP (transport_windows.cpp)
//   exchange.h    what both backends share, decided before and between the
//                 hops: URL and header checks, the proxy, where a redirect
//                 leads and which fields may follow it, the failure texts
//   proxy.h       the proxy from the standard environment variables
//   header.h      header names, status texts, URL pieces and their redacted
//                 form for messages
//   record.h      the request record both programs configure (URL, method,
//                 headers, TLS files, time limit); each program adds its own
//                 request operation in its own folder
//   proxy_relay_windows.h
//                 a local relay that speaks TLS to an https:// proxy, which
//                 WinHTTP cannot do
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/output/header.h"
#include "common/tls/settings.h"

namespace output {

struct Request {
  std::string method;  // "POST", "PUT", "GET"
  std::string url;
  // Sent in this order, names as given; a "Host" entry replaces the host
  // taken from the URL.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;
};

struct Response {
  int status = 0;
  std::string status_text;  // "404 Not Found"
  Header headers;           // canonical names
};

// Receives the final answer (after redirects) as it arrives. An error from
// either call stops the exchange and becomes its result unchanged.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  virtual base::Error OnHeader(const Response& response) = 0;
  virtual base::Error OnBody(std::string_view chunk) = 0;
};

struct TransportOptions {
  std::shared_ptr<const tls::Config> tls;  // none: the platform's defaults
  std::chrono::nanoseconds timeout{0};     // whole exchange; 0 means none
  std::chrono::nanoseconds stall{0};       // longest wait for the next byte; 0 means none
  int max_redirects = 10;
};

struct Outcome {
  bool got_header = false;    // OnHeader was called: a failure is one of the body
  bool from_handler = false;  // the error came from the handler, unchanged
  base::Error error;          // a transport failure, finished: `Post "URL": reason`
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual Outcome RoundTrip(const Request& request, ResponseHandler& handler) = 0;
};

std::unique_ptr<Transport> NewTransport(TransportOptions options);

// The error of a failed exchange: `Post "URL": reason`, the URL's password
// hidden.
base::Error ExchangeError(std::string_view method, std::string_view url, const base::Error& reason);

}  // namespace output
