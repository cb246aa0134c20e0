#include "quillmarticket/account.h"

#include <algorithm>
#include <cctype>

namespace quillmarticket {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::pair<Account, base::Error> ResolveAccount(const AccountFacts& facts) {
  auto [login, err] = facts.login();
  if (err) return {{}, err};
  const size_t slash = login.find('\\');
  const std::string domain = slash == std::string::npos ? std::string() : login.substr(0, slash);
  const std::string bare = slash == std::string::npos ? login : login.substr(slash + 1);
  const bool local = domain.empty() || SameName(domain, facts.computer_name());

  std::optional<std::string> full;
  if (!local) {
    full = facts.display_name();
    if (full && full->empty()) full.reset();
  }
  if (!full) full = facts.recorded_full_name(local ? std::string() : domain, bare);
  return {Account{login, full ? *full : bare}, {}};
}

}  // namespace quillmarticket
