#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/base/text.h"
#include "quillmarticket/account.h"

namespace quillmarticket {

std::pair<Account, base::Error> LookupAccount() {
  const uid_t uid = geteuid();
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0) return {{}, base::Error::New(text::Sprintf("user: lookup userid %d: %s", uid, std::strerror(rc)))};
  if (found == nullptr) return {{}, base::Error::New(text::Sprintf("user: unknown userid %d", uid))};

  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
  Account account;
  account.login = std::string(host) + "\\" + entry.pw_name;
  std::string gecos = entry.pw_gecos ? entry.pw_gecos : "";
  account.full_name = gecos.substr(0, gecos.find(','));
  return {std::move(account), {}};
}

}  // namespace quillmarticket
