// The HTTP request record both programs build per request: fields, header
// merging, preparation of the client, and the request steps they share.
// Each program adds its own request operation in its own folder.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/base/error.h"
#include "common/config/duration.h"
#include "common/output/header.h"
#include "common/output/transport.h"
#include "common/tls/client_config.h"

namespace output {

// The TLS file settings are embedded: their fields read as the record's own.
class HTTPRecord : public tls::ClientConfig {
 public:
  std::string URL;
  config::Duration Timeout;  // whole exchange; 0 means unset (5 s after Connect)
  std::string Method;        // empty means POST
  std::shared_ptr<HeaderTable> Headers;  // may be absent; may be shared with the configuration
  std::vector<std::string> Scopes;       // carried
  std::string ContentEncoding;           // carried; bodies are sent as they are

  // Merges headers into the table: without a table the given one becomes it
  // (shared, not copied); otherwise only keys not yet present (compared
  // exactly) are added, so configured values win.
  void SetHTTPHeader(std::shared_ptr<HeaderTable> headers);

  // Checks the method (POST or PUT, upper-cased in place), defaults the time
  // limit and prepares the client. On error the record keeps no client.
  base::Error Connect();

  // A client with the record's TLS settings, the proxy from the environment,
  // the time limit over the whole exchange and at most 10 redirects.
  std::pair<std::shared_ptr<Transport>, base::Error> createClient();

  bool HasClient() const { return client_ != nullptr; }

 protected:
  // What the two programs' requests differ in.
  struct Variant {
    std::string_view user_agent = {};
    bool basic_auth = false;
    std::string_view username = {};
    std::string_view password = {};
  };
  struct Answer {
    base::Error send_error;  // nothing usable arrived
    int status = 0;
    std::string status_text;
    Header headers;
    std::string body;
    base::Error read_error;  // the body broke off (`Post "URL": reason`); body holds what arrived
  };
  // Builds the request (method, URL, body, defaults, configured headers),
  // sends it with the record's client and reads the whole answer.
  Answer Send(const Variant& variant, std::string_view body);
  // "when writing to [URL] received status code: N"
  base::Error StatusError(int status) const;
  // What a request operation returns for an answer that arrived: headers and
  // body, with the status error outside 2xx, or the read error when the body
  // broke off (a truncated answer is no success).
  std::tuple<Header, std::string, base::Error> Result(Answer answer) const;

 private:
  std::shared_ptr<Transport> client_;
};

// The header lines of a request: defaults first, then the configured table,
// each configured name (in canonical form) replacing a default of the same
// name. A configured host (any case) becomes the Host header.
std::vector<std::pair<std::string, std::string>> RequestHeaders(
    std::vector<std::pair<std::string, std::string>> defaults, const HeaderTable* configured);

}  // namespace output
