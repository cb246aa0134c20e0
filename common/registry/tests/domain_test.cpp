/*
 * Tests the built-in domain table, ReadDomainInfo's choice of environment from serverkey values,
 * placeholder substitution in a template, and the shared memory map. The Domain helper clears the
 * collected diagnostics, reads against the built-in table and expects no error, so each case
 * checks both the values and that nothing was reported.
 */
#include "common/registry/domain.h"

#include <gtest/gtest.h>

#include "common/base/strings.h"
#include "build_settings.h"
#include "common/registry/memory.h"

namespace {

std::vector<std::string> g_reported;
void Collect(const std::string& m) { g_reported.push_back(m); }

// A null serverkey stands for having no serverkey values at all; the cases show it falls back to
// the same production US urls as an empty map.
registry::KeyValues Domain(const registry::KeyValues* serverkey) {
  g_reported.clear();
  auto [values, err] = registry::ReadDomainInfo(serverkey, registry::domainvalues(), Collect);
  EXPECT_FALSE(err);
  return values;
}

TEST(DomainValues, FourCrlfLinesWithoutFinalLineEnd) {
  const std::string& table = registry::domainvalues();
  const auto lines = strings::Split(table, "\r\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(table.back(), '\n');
  EXPECT_EQ(lines[0], "PROD_US :: RMM_URL = \"" + std::string(settings::kProdUsRmmUrl) + "\" ; RMM_LAMBDA_URL = \"" +
                          std::string(settings::kProdUsRmmLambdaUrl) + "\"");
  EXPECT_EQ(lines[3].substr(0, 10), "DEV_US :: ");
}

// Absent, empty or blank values give the PROD_US urls, STAGE with US gives STAGE_US, PRESTAGE and
// DEV both give the prestage urls, and the build version key is present and empty whenever
// serverkey lacks it.
TEST(ReadDomainInfo, EnvironmentSelection) {
  struct Case {
    std::optional<registry::KeyValues> serverkey;
    std::string_view rmm_url;
    std::string_view lambda_url;
  } cases[] = {
      {std::nullopt, settings::kProdUsRmmUrl, settings::kProdUsRmmLambdaUrl},
      {registry::KeyValues{}, settings::kProdUsRmmUrl, settings::kProdUsRmmLambdaUrl},
      {registry::KeyValues{{"server", "STAGE"}, {"location", "US"}}, settings::kStageUsRmmUrl,
       settings::kStageUsRmmLambdaUrl},
      {registry::KeyValues{{"server", "PRESTAGE"}}, settings::kPrestageUsRmmUrl, settings::kPrestageUsRmmLambdaUrl},
      {registry::KeyValues{{"server", "DEV"}}, settings::kPrestageUsRmmUrl, settings::kPrestageUsRmmLambdaUrl},
      {registry::KeyValues{{"server", ""}, {"location", ""}}, settings::kProdUsRmmUrl, settings::kProdUsRmmLambdaUrl},
  };
  for (const auto& c : cases) {
    const auto values = Domain(c.serverkey ? &*c.serverkey : nullptr);
    EXPECT_EQ(values.at("RMM_URL"), c.rmm_url);
    EXPECT_EQ(values.at("RMM_LAMBDA_URL"), c.lambda_url);
    EXPECT_EQ(values.at("RMM_AGENT_BUILD_VERSION"), "");
    EXPECT_TRUE(g_reported.empty());
  }
}

// A server and location naming no table line (PROD with EU), or differing only in case (prod),
// yield only the build version key, so substitution leaves the template's placeholders as written.
TEST(ReadDomainInfo, UnknownEnvironmentOrCaseKeepsPlaceholders) {
  for (const auto& serverkey : {registry::KeyValues{{"server", "PROD"}, {"location", "EU"}},
                                registry::KeyValues{{"server", "prod"}}}) {
    const auto values = Domain(&serverkey);
    EXPECT_EQ(values, (registry::KeyValues{{"RMM_AGENT_BUILD_VERSION", ""}}));
    const std::string tmpl = "url = \"RMM_URL/x\"\nlog = \"RMM_LAMBDA_URL/sync\"";
    EXPECT_EQ(registry::SubstitutePlaceholders(tmpl, values), tmpl);
  }
}

// The inline table shows the line rules: "junk" and the empty text after the final newline lack
// "::" and are reported, the part "broken" lacks " = " and is reported and skipped, a later
// PROD_US line replaces B from 2 to 3, and the build version is copied from serverkey.
TEST(ReadDomainInfo, TableLineRules) {
  registry::KeyValues serverkey{{"RMM_AGENT_BUILD_VERSION", "4.2"}};
  g_reported.clear();
  auto [values, err] = registry::ReadDomainInfo(
      &serverkey, "junk\nPROD_US :: A = \"1\" ; broken ; B = \"2\"\nPROD_US :: B = \"3\"\n", Collect);
  EXPECT_EQ(values, (registry::KeyValues{{"A", "1"}, {"B", "3"}, {"RMM_AGENT_BUILD_VERSION", "4.2"}}));
  EXPECT_EQ(g_reported, (std::vector<std::string>{
                            "E! length of conf is less then one after splitting with :: sign junk",
                            "E! length of conf is less then one after splitting with equal sign broken",
                            "E! length of conf is less then one after splitting with :: sign ",
                        }));
}

// Every occurrence is replaced, including those in comment lines and those followed directly by
// more text.
TEST(SubstitutePlaceholders, EveryOccurrenceCommentsIncluded) {
  const registry::KeyValues values{{"RMM_URL", "https://a"}, {"RMM_LAMBDA_URL", "https://l"},
                                   {"RMM_AGENT_BUILD_VERSION", "7"}};
  EXPECT_EQ(registry::SubstitutePlaceholders("# RMM_URL\nu = RMM_URL/x RMM_LAMBDA_URL/sync v=RMM_AGENT_BUILD_VERSION", values),
            "# https://a\nu = https://a/x https://l/sync v=7");
}

// Clears before and after so values from other tests cannot leak in or out; the second add
// replaces A with B, and a stored int64 is not text for GetMemoryText.
TEST(TovrinMemory, MixedTypes) {
  registry::ClearMemory();
  registry::AddMemory("customer_id", std::int64_t{42});
  registry::AddMemory("windowsservice_name", std::string("A"));
  registry::AddMemory("windowsservice_name", std::string("B"));
  EXPECT_EQ(std::any_cast<std::int64_t>(registry::GetMemory("customer_id")), 42);
  EXPECT_EQ(*registry::GetMemoryText("windowsservice_name"), "B");
  EXPECT_EQ(registry::GetMemoryText("customer_id"), std::nullopt);  // not text
  EXPECT_FALSE(registry::GetMemory("missing").has_value());
  registry::ClearMemory();
}

}  // namespace
