// The account that runs the program, as a ticket names its sender.
#pragma once

#include <string>
#include <utility>

#include "common/base/error.h"

namespace quillmarticket {

struct Account {
  std::string login;      // DOMAIN\name (on Linux: host\name)
  std::string full_name;  // may be empty when the account records none
};

// Windows: the directory's display name on a domain member, else the full
// name recorded for the local account, else the bare account name.
// Linux: the passwd entry of the effective user, its full name being the
// first field of the comment (GECOS).
std::pair<Account, base::Error> LookupAccount();

}  // namespace quillmarticket
