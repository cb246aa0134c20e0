// Header names and tables of HTTP messages, and the URL pieces the clients
// need.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace output {

// An answer's header: canonical name -> values in the order received.
using Header = std::map<std::string, std::vector<std::string>>;

// A request's configured headers: name -> value.
using HeaderTable = std::map<std::string, std::string>;

// True for a valid header field name: one or more token characters.
bool ValidHeaderName(std::string_view name);

// "content-type" -> "Content-Type": each dash-separated word starts with a
// capital and continues in lower case. A name holding a character that is
// not allowed in header names is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// "200 OK", "404 Not Found": code and reason phrase; the standard phrase is
// used when the server sent none.
std::string StatusText(int code, std::string_view reason);

struct URLParts {
  std::string scheme;    // lower case
  std::string userinfo;  // before '@', still percent-encoded
  std::string host;      // lower case, without brackets for IPv6
  int port = 0;          // explicit or the scheme's default
  std::string path;      // path and query, "/" when empty
};

// Splits an absolute URL; nullopt when it has no scheme or host, or a bad port.
std::optional<URLParts> ParseURL(std::string_view url);

std::string Base64Encode(std::string_view bytes);

}  // namespace output
