/*
 * Reads just enough of an address to know its scheme and host, and answers whether it is http or
 * https, or the program's own document. NavigationGuard lets one own-document navigation pass
 * after each ExpectOwnLoad. Every other navigation is either refused or, when the person chose it
 * and OpensInBrowser accepts it, handed to the browser.
 */
#include "quillmarticket/window/page_policy.h"

#include <algorithm>
#include <cctype>

namespace window {
namespace {

// The scheme in lower case, or empty when the text has none.
std::string_view::size_type SchemeEnd(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string_view::npos;
  const bool valid = std::all_of(url.begin(), url.begin() + colon, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  return valid ? colon : std::string_view::npos;
}

bool HasScheme(std::string_view url, std::string_view scheme) {
  const auto end = SchemeEnd(url);
  if (end != scheme.size()) return false;
  return std::equal(scheme.begin(), scheme.end(), url.begin(), [](char want, char got) {
    return want == std::tolower(static_cast<unsigned char>(got));
  });
}

}  // namespace

bool OpensInBrowser(std::string_view url) {
  if (!HasScheme(url, "https") && !HasScheme(url, "http")) return false;
  // A host is required, and nothing that a shell could read as more than
  // one argument or a command.
  const auto rest = url.substr(SchemeEnd(url) + 1);
  if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/') return false;
  // Spaces, control characters, quotes and DEL are refused anywhere in the address.
  return std::none_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\x7f';
  });
}

bool IsOwnDocument(std::string_view url) {
  // HasScheme places the colon at index 4, so substr(5) starts just after "data:".
  return url == "about:blank" || (HasScheme(url, "data") && url.substr(5).starts_with("text/html"));
}

Navigation NavigationGuard::Decide(std::string_view url, bool by_user) {
  if (own_load_pending_ && IsOwnDocument(url)) {
    // The flag is spent on the first matching navigation, so a later about:blank is refused until
    // the next ExpectOwnLoad.
    own_load_pending_ = false;
    return Navigation::kAllow;
  }
  return by_user && OpensInBrowser(url) ? Navigation::kOpenInBrowser : Navigation::kRefuse;
}

Navigation NavigationGuard::DecideNewWindow(std::string_view url, bool by_user) {
  // New windows get no own-document exception: at most a person's http or https link is sent to
  // the browser.
  return by_user && OpensInBrowser(url) ? Navigation::kOpenInBrowser : Navigation::kRefuse;
}

}  // namespace window
