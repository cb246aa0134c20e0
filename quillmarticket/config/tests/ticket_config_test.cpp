#include "quillmarticket/config/ticket_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/strings.h"
#include "build_settings.h"
#include "common/registry/domain.h"

namespace {

using namespace std::chrono_literals;

struct Result {
  std::shared_ptr<config::Config> conf;
  std::string printed;
};

Result Load(const std::string& text) {
  ::testing::internal::CaptureStdout();
  auto [err, conf] = config::GetPatchConfiguration(text);
  Result r{conf, ::testing::internal::GetCapturedStdout()};
  EXPECT_FALSE(err);
  return r;
}

TEST(TicketConfig, BuiltInTemplate) {
  const std::string& tmpl = config::TicketTemplate();
  for (const std::string& line : strings::Split(tmpl, "\n")) {
    if (line.empty()) continue;  // after the final line end
    EXPECT_EQ(line.back(), '\r') << line;
    if (line.find(" = ") != std::string::npos && line[0] != '#' && line.find("# ") == std::string::npos) {
      EXPECT_EQ(line.substr(0, 2), "  ") << line;
    }
  }
  auto [values, err] = registry::ReadDomainInfo(nullptr, registry::domainvalues(), [](const std::string&) {});
  const Result r = Load(registry::SubstitutePlaceholders(tmpl, values));
  EXPECT_EQ(r.conf->Ticket->URL, std::string(settings::kProdUsRmmUrl) + "/rmm-web/rmmagent/createTicket");
  EXPECT_EQ(r.conf->Ticket->Timeout.Span(), 5s);
  EXPECT_EQ(r.conf->Ticket->Method, "POST");
  EXPECT_NE(r.conf->TenentInfo, nullptr);
  // The commented-out local url is a " = " line too, so it lands in the map
  // under the key "# url"; only "url" is used.
  EXPECT_EQ(r.printed.rfind("I! ReadFileInfo: map[# url:http://localhost:8080/rmm-web/rmmagent/createTicket "
                            "Content-Type:application/json method:POST timeout:5s url:",
                            0),
            0u)
      << r.printed;
  EXPECT_NE(r.printed.find("I! config.Ticket &{" + std::string(settings::kProdUsRmmUrl) +
                           "/rmm-web/rmmagent/createTicket {5s} POST   map[] {   false   } <nil> 0}\n"),
            std::string::npos)
      << r.printed;
}

// The printed lines that report a problem ("E! ..."), in order.
std::vector<std::string> ErrorLines(const std::string& printed) {
  std::vector<std::string> lines;
  for (const std::string& line : strings::Split(printed, "\n"))
    if (line.starts_with("E! ")) lines.push_back(line);
  return lines;
}

TEST(TicketConfig, MissingAndBadKeysKeepDefaults) {
  struct Case {
    const char* text;
    std::chrono::nanoseconds timeout;
    std::vector<std::string> errors;  // every "E! " line printed
  } cases[] = {
      {"  url = \"u\"\n  method = \"PUT\"\n", 300s, {}},
      {"  url = \"u\"\n  timeout = \"10\"\n  method = \"PUT\"\n", 300s,
       {"E! error while parsing timeout ticket.conf file"}},
      {"  timeout = \"1m\"\n  method = \"PUT\"\n", 60s, {"E! cannot find the the url field in ticket.conf file"}},
      {"  url = \"u\"\n", 300s, {"E! cannot find the the method field in ticket.conf file"}},
      {"", 300s,
       {"E! cannot find the the url field in ticket.conf file",
        "E! cannot find the the method field in ticket.conf file"}},
  };
  for (const auto& c : cases) {
    const Result r = Load(c.text);
    EXPECT_EQ(r.conf->Ticket->Timeout.Span(), c.timeout) << c.text;
    EXPECT_EQ(ErrorLines(r.printed), c.errors) << r.printed;
  }
}

}  // namespace
