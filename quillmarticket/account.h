// The account that runs the program, as a ticket names its sender.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/base/error.h"

namespace quillmarticket {

struct Account {
  std::string login;      // DOMAIN\name (on Linux: host\name)
  std::string full_name;  // may be empty when the account records none
};

// What the system says about the running account, one question each.
struct AccountFacts {
  // DOMAIN\name, or the reason it is unknown.
  std::function<std::pair<std::string, base::Error>()> login;
  // This machine's name: an account of that "domain" is a local account.
  std::function<std::string()> computer_name;
  // The directory's display name of the account, if the directory gives one.
  std::function<std::optional<std::string>()> display_name;
  // The full name recorded for user in the account database of domain (the
  // machine's own database for an empty domain), if it can be read.
  std::function<std::optional<std::string>(const std::string& domain, const std::string& user)> recorded_full_name;
};

// A domain account is named by the directory's display name, else by the
// full name its domain records; a local account by the full name the
// machine records. A domain account is never looked up in the machine's own
// database, where its bare name may belong to someone else. Failing those,
// the bare account name.
std::pair<Account, base::Error> ResolveAccount(const AccountFacts& facts);

// Windows: ResolveAccount over the running process's account.
// Linux: the passwd entry of the effective user, its full name being the
// first field of the comment (GECOS).
std::pair<Account, base::Error> LookupAccount();

}  // namespace quillmarticket
