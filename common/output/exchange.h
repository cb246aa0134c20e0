// The part of one HTTP exchange that does not depend on the HTTP library:
// what is checked and decided before a backend sends anything (URL, proxy,
// header fields, credentials from the URL), how an answer's head is read,
// where a redirect leads, and the one text for each kind of failure. The
// backends (transport_posix.cpp, transport_windows.cpp) only move bytes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/error.h"
#include "common/output/header.h"
#include "common/output/transport.h"

namespace output {

// Where the request goes and through what.
struct Route {
  URLParts target;
  std::optional<URLParts> proxy;  // none: a direct connection
  std::string proxy_user;         // decoded from the proxy address
  std::string proxy_password;
};

// A request the backend may send as it stands: URL without credentials,
// header fields checked, the URL's credentials as an Authorization field.
struct Prepared {
  Request request;
  std::string url;  // the request's URL without user information
  Route route;
};

// Checks everything that can be known before sending. An error here means
// nothing was sent.
std::pair<Prepared, base::Error> Prepare(const Request& request);

// A header field that would change the message's framing (CR, LF or NUL
// anywhere, an empty or non-token name) is refused; the error names the
// field, never its value, which may be a secret.
base::Error CheckHeaderField(std::string_view name, std::string_view value);

// "%41b" -> "Ab"; a malformed escape is kept as it stands.
std::string PercentDecode(std::string_view text);

// Reads a response head: a status line, then "Name: value" lines separated
// by CRLF (or LF). Names become canonical; the first line may be missing its
// reason phrase.
Response ParseHead(std::string_view head);

// True for the answers that are followed when they carry a Location.
bool IsFollowedRedirect(int status);

// The absolute URL a Location value points to, seen from base_url.
std::optional<std::string> ResolveReference(std::string_view base_url, std::string_view location);

// True for the fields that describe the message rather than its sender
// (User-Agent, Content-Type, Content-Length, Accept, Expect): they follow a
// redirect anywhere. Every other field (credentials, the identity headers,
// whatever an endpoint's configuration added) is bound to the origin
// (scheme, host and port) the request was made for.
bool FollowsAnyRedirect(std::string_view name);

// The request for the next hop of a redirect to to_url: POST becomes a GET
// without a body on 301, 302 and 303; on a move to another origin the
// origin-bound fields stay behind. A request that carries origin-bound
// fields refuses a move from https to http (an error, nothing is sent).
std::pair<Request, base::Error> Redirected(const Request& request, int status, std::string_view to_url);

// What comes after the head of an answer to `request`: no request and no
// error when this answer is the final one; the next hop's request when it
// is a redirect to follow; or the error that ends the exchange (more than
// options.max_redirects hops, a refused move, a scheme we do not speak).
struct NextHop {
  std::optional<Request> request;
  base::Error error;
};
NextHop FollowRedirect(const Request& request, const Response& head, int redirects_so_far,
                       const TransportOptions& options);

// What went wrong in a backend, in words that do not depend on the backend.
enum class Failure {
  kTimeout,    // the whole exchange's time limit passed
  kStall,      // no byte arrived for the stall limit
  kRedirects,  // more redirects than allowed
  kVerify,     // the server's certificate was refused; detail says why
  kHandshake,  // the TLS handshake broke off
  kOther,      // connection and protocol failures; detail says what
};

base::Error FailureError(Failure kind, std::string_view detail, const TransportOptions& options, bool got_header);

// One HTTP library. NewTransport puts the shared checks in front of it.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Outcome Exchange(const Prepared& prepared, ResponseHandler& handler) = 0;
};

std::unique_ptr<Backend> NewBackend(const TransportOptions& options);

}  // namespace output
