// Which name a ticket's sender gets, from what the system answers.
#include "quillmarticket/account.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using quillmarticket::AccountFacts;

TEST(ResolveAccount, DomainAccountsAreNamedByTheirDomainNeverByTheLocalDatabase) {
  // Full names each account database records, by (domain, user); the
  // machine's own database under the empty domain.
  const std::map<std::pair<std::string, std::string>, std::string> recorded = {
      {{"", "jane"}, "Local Jane"},
      {{"", "svc"}, ""},
      {{"CORP", "jane"}, "Jane Corp"},
  };
  struct Case {
    std::string login;
    std::optional<std::string> display;
    std::string full;
  };
  const Case cases[] = {
      {"PC1\\jane", std::nullopt, "Local Jane"},              // local account: the machine's database
      {"pc1\\jane", "Directory Jane", "Local Jane"},          // the machine's name in another case is still local
      {"PC1\\svc", std::nullopt, ""},                         // a recorded empty full name stays empty
      {"PC1\\ghost", std::nullopt, "ghost"},                  // nothing recorded: the bare name
      {"CORP\\jane", "Jane Directory", "Jane Directory"},     // the directory's display name first
      {"CORP\\jane", "", "Jane Corp"},                        // then the domain's own record
      {"CORP\\jane", std::nullopt, "Jane Corp"},
      {"OTHER\\jane", std::nullopt, "jane"},                  // never the local Jane of the same bare name
      {"jane", std::nullopt, "Local Jane"},                   // no domain part: local
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    AccountFacts facts{
        [&] { return std::pair<std::string, base::Error>(c.login, {}); },
        [] { return std::string("PC1"); },
        [&] { return c.display; },
        [&](const std::string& domain, const std::string& user) -> std::optional<std::string> {
          auto it = recorded.find({domain, user});
          if (it == recorded.end()) return std::nullopt;
          return it->second;
        },
    };
    auto [account, err] = quillmarticket::ResolveAccount(facts);
    ASSERT_FALSE(err);
    EXPECT_EQ(account.login, c.login);
    EXPECT_EQ(account.full_name, c.full);
  }
}

TEST(ResolveAccount, AnUnknownLoginIsAnError) {
  AccountFacts facts{[] { return std::pair<std::string, base::Error>("", base::Error::New("user: no token")); },
                     [] { return std::string("PC1"); }, [] { return std::optional<std::string>(); },
                     [](const std::string&, const std::string&) { return std::optional<std::string>("x"); }};
  auto [account, err] = quillmarticket::ResolveAccount(facts);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "user: no token");
}

}  // namespace
