#include "updatemanager/config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/base/log.h"
#include "common/base/text.h"
#include "build_settings.h"
#include "updatemanager/config/toml_loader.h"
#include "common/platform/env.h"
#include "common/registry/domain.h"
#include "common/testing/log_capture.h"

namespace {

using namespace std::chrono_literals;

struct ConfigFixture : ::testing::Test {
  testing_support::ScopedLogCapture log;
};

std::string ProdUsTemplate() {
  auto [values, err] = registry::ReadDomainInfo(nullptr, registry::domainvalues(), [](const std::string&) {});
  return registry::SubstitutePlaceholders(config::EmbeddedTemplate(), values);
}

TEST_F(ConfigFixture, BuiltInTemplate) {
  const std::string& tmpl = config::EmbeddedTemplate();
  EXPECT_NE(tmpl.find("\r\n"), std::string::npos);
  EXPECT_EQ(tmpl.find("\r\n"), tmpl.find('\n') - 1);  // every line ends in CRLF

  auto [err, conf] = config::GetPatchConfiguration("localquillmarcache.conf", ProdUsTemplate());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(conf->DownloadRetries, 3);
  EXPECT_EQ(conf->ShutdownTimeOut.Span(), 900s);
  EXPECT_EQ(conf->LogPusherUrl, std::string(settings::kProdUsRmmLambdaUrl) + "/sync");
  for (const auto& ep : {conf->PatchInfo, conf->PatchStatus}) {
    EXPECT_EQ(ep->Timeout.Span(), 10s);
    EXPECT_EQ(ep->Method, "POST");
    EXPECT_EQ(ep->TLSCert, "../conf/quillmarcer.pem");
    EXPECT_FALSE(ep->InsecureSkipVerify);
    EXPECT_EQ(ep->Headers, (std::map<std::string, std::string>{{"Content-Type", "application/json"}}));
  }
  EXPECT_EQ(conf->PatchInfo->URL, std::string(settings::kProdUsRmmUrl) + "/rmm-web/rmmagent/getpatch");
  EXPECT_EQ(conf->PatchStatus->URL, std::string(settings::kProdUsRmmUrl) + "/rmm-web/rmmagent/patchstatus");
  ASSERT_NE(conf->TenentInfo, nullptr);
  EXPECT_EQ(log.text(), "");
}

TEST_F(ConfigFixture, UnreplacedPlaceholdersStay) {
  auto [err, conf] = config::GetPatchConfiguration("x", config::EmbeddedTemplate());
  ASSERT_FALSE(err);
  EXPECT_EQ(conf->LogPusherUrl, "RMM_LAMBDA_URL/sync");
  EXPECT_EQ(conf->PatchInfo->URL, "RMM_URL/rmm-web/rmmagent/getpatch");
}

TEST_F(ConfigFixture, Defaults) {
  struct Case {
    const char* text;
    std::string log_pusher;
    std::chrono::nanoseconds info_timeout;
  } cases[] = {
      {"", std::string(settings::kProdUsRmmLambdaUrl) + "/sync", 300s},
      {"[upgrade]\nshutdown_timeout = 60\n", std::string(settings::kProdUsRmmLambdaUrl) + "/sync", 300s},
      {"[upgrade]\nlog_pusher_url = \"http://l/sync\"\n[patchinfo]\ntimeout = 1.5\n", "http://l/sync", 1s},
      {"[upgrade]\nlogpusherurl = \"http://l\"\n[other]\nx = 1\n", "http://l", 300s},
  };
  for (const auto& c : cases) {
    auto [err, conf] = config::GetPatchConfiguration("n", c.text);
    ASSERT_FALSE(err) << c.text << err.Text();
    EXPECT_EQ(conf->LogPusherUrl, c.log_pusher);
    EXPECT_EQ(conf->PatchInfo->Timeout.Span(), c.info_timeout);
    EXPECT_EQ(conf->PatchInfo->URL, "http://127.0.0.1:80");
    EXPECT_EQ(conf->PatchInfo->Method, "POST");
  }
}

TEST_F(ConfigFixture, Errors) {
  struct Case {
    const char* text;
    const char* error;
    const char* logged;
  } cases[] = {
      {"[patchinfo]\nurl = \"u\"\nnosuch = 1\n",
       "Error parsing n, field corresponding to `nosuch' is not defined in config.ConnectProp",
       "E! Could not parse [patchinfo] config\n"},
      {"[patchstatus]\nURL = \"declared keys match exactly\"\n",
       "Error parsing n, field corresponding to `URL' is not defined in config.ConnectProp",
       "E! Could not parse [patchstatus] config\n"},
      {"[upgrade]\nversion = 5\n", "Error parsing n, field corresponding to `version' is not defined in config.Config",
       ""},  // the [upgrade] section has no failure line of its own
      {"[patchinfo]\nurl = 5\n", "Error parsing n, line 2: config.ConnectProp.URL: cannot decode TOML integer into string",
       "E! Could not parse [patchinfo] config\n"},
      {"[upgrade]\ndownload_retries = \"3\"\n",
       "Error parsing n, line 2: config.Config.DownloadRetries: cannot decode TOML string into int64", ""},
      {"[patchinfo.headers]\nX = 1\n",
       "Error parsing n, line 1: config.ConnectProp.Headers: cannot decode TOML table into map[string]string",
       "E! Could not parse [patchinfo] config\n"},
      {"upgrade = 1\n", "n: invalid configuration", ""},
  };
  for (const auto& c : cases) {
    log.clear();
    auto [err, conf] = config::GetPatchConfiguration("n", c.text);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(conf, nullptr);
    // Exactly the section's failure line, and nothing for the others.
    EXPECT_EQ(log.text(), c.logged[0] == '\0' ? std::string() : std::string(c.logged) + "|") << c.text;
  }
}

// Durations are decoded from the value's text as it stands in the document,
// whatever TOML type the value has.
TEST_F(ConfigFixture, DurationsFromTheTextAsWritten) {
  struct Case {
    const char* value;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"\"10s\"", 10s},
      {"'10'", 10s},  // literal string: quotes trimmed, then whole seconds
      {"'''10s'''", 10s},
      {"\"10\"", 0s},              // basic string without a unit
      {"\"\"\"10s\"\"\"", 0s},     // multi-line string: not one quoted literal
      {"0x384", 0s},               // hexadecimal: not a decimal number
      {"0o1604", 0s},
      {"1_000", 0s},  // digit separators: not a decimal number
      {"900", 900s},
      {"+900", 900s},
      {"1.5", 1s},
      {"1e3", 1000s},
      {"inf", 0s},
      {"true", 0s},
      {"\"1m30s\" # trailing comment", 90s},
      {"\"-9223372036854775808ns\"", std::chrono::nanoseconds(INT64_MIN)},
      {"\"9223372036854775807ns\"", std::chrono::nanoseconds(INT64_MAX)},
      {"\"5\\u00b5s\"", 5us},  // a quoted literal's escapes are decoded (a bare U+00B5 is refused)
  };
  for (const auto& c : cases) {
    // The value alone on its line, and after a line with a two-byte
    // character and CRLF line ends, where character and byte columns differ.
    for (const char* layout : {"[patchinfo]\ntimeout = %s\n", "[patchinfo]\r\nurl = \"\xD4\x80\" \r\n  timeout=%s\r\n"}) {
      const std::string text = text::Sprintf(layout, c.value);
      auto [err, conf] = config::GetPatchConfiguration("n", text);
      ASSERT_FALSE(err) << text << err.Text();
      EXPECT_EQ(conf->PatchInfo->Timeout.Span(), c.want) << text;
    }
  }
  auto [err, conf] = config::GetPatchConfiguration(
      "n", "[patchinfo]\ntimeout = { a = 1 }\n[upgrade]\nshutdown_timeout = [\"1s\"]\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(conf->PatchInfo->Timeout.Span(), 0s);
  EXPECT_EQ(conf->ShutdownTimeOut.Span(), 0s);
}

TEST_F(ConfigFixture, SyntaxErrorNamesTheSource) {
  auto [err, conf] = config::GetPatchConfiguration("localquillmarcache.conf", "[upgrade\n");
  EXPECT_EQ(err.Text().rfind("Error parsing localquillmarcache.conf, toml: line 1", 0), 0u) << err.Text();
  EXPECT_EQ(conf, nullptr);
}

TEST(ParseConfig, EnvironmentReferences) {
  platform::SetEnv("QM_TEST_URL", "http://h/\"q\"\\b");
  platform::SetEnv("QM_TEST_EMPTY", "");
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"u = \"$QM_TEST_URL\"", "u = \"http://h/\\\"q\\\"\\\\b\""},
      {"u = \"${QM_TEST_URL}\"", "u = \"http://h/\\\"q\\\"\\\\b\""},
      {"u = \"${QM_TEST_EMPTY}x\"", "u = \"x\""},
      {"u = \"$QM_TEST_UNDEFINED_VAR ${QM_TEST_UNDEFINED_VAR}\"",
       "u = \"$QM_TEST_UNDEFINED_VAR ${QM_TEST_UNDEFINED_VAR}\""},
      {"u = \"${QM_TEST_EMPTY\"", "u = \"${QM_TEST_EMPTY\""},  // unclosed brace: no reference
      {"cost = \"$ 5\"", "cost = \"$ 5\""},
  };
  for (const auto& c : cases) EXPECT_EQ(config::ExpandEnvReferences(c.in), c.want) << c.in;
}

// Characters the TOML reader cannot classify as white space or not are
// refused wherever they stand; other non-ASCII text is kept.
TEST(ParseConfig, CharactersTheReaderCannotClassify) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  } cases[] = {
      {"u = \"\xE2\x82\xAC \xE4\xB8\xAD\" # \xF0\x9F\x98\x80\nl = '\xD4\x80'\n", ""},
      // The ideographic space is known to the reader, which reports it itself.
      {"u = 1\n\xE3\x80\x80" "u2 = 1\n",
       "toml: line 2, column 1: Error while parsing root table: expected space or tab, saw '\\u3000'"},
      {"\xC3\xA9 = 1\n", "toml: line 1: character U+00E9 is not allowed here"},
      {"a = 1\nb = \"x\" \xEF\xBB\xB5\n", "toml: line 2: character U+FEF5 is not allowed here"},
      {"m = \"\"\"\nx \\\n  \xE2\xB1\xAE\"\"\"\n", "toml: line 3: character U+2C6E is not allowed here"},
      // Inside strings and comments too: the reader's own scan decides where
      // it tests, and a quote inside a bare value opens no string.
      {"u = \"caf\xC3\xA9\"\n", "toml: line 1: character U+00E9 is not allowed here"},
      {"t = \"5\xC2\xB5s\"\n", "toml: line 1: character U+00B5 is not allowed here"},
      {"# caf\xC3\xA9\n", "toml: line 1: character U+00E9 is not allowed here"},
      {"u =0\"x\xCE\xBCs\"\n", "toml: line 1: character U+03BC is not allowed here"},
      {"url =0.\"$z\\\"x\" \xEF\xB9\xBF\n", "toml: line 1: character U+FE7F is not allowed here"},
      // The first and last of each range the reader cannot classify.
      {"\xC2\xA1", "toml: line 1: character U+00A1 is not allowed here"},
      {"\xD2\x99", "toml: line 1: character U+0499 is not allowed here"},
      {"\xE2\xB1\x9E", "toml: line 1: character U+2C5E is not allowed here"},
      {"\xE3\x81\x97", "toml: line 1: character U+3057 is not allowed here"},
      {"\xEF\xAC\xA6", "toml: line 1: character U+FB26 is not allowed here"},
      {"\xEF\xBB\xBE", "toml: line 1: character U+FEFE is not allowed here"},
  };
  for (const auto& c : cases) {
    auto [doc, err] = config::parseConfig(c.text);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.text << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.error) << c.text;
    }
  }
}

TEST(ParseConfig, ByteOrderMarkIsDropped) {
  auto [with_bom, err1] = config::parseConfig("\xEF\xBB\xBF[upgrade]\ndownload_retries = 3\n");
  auto [without, err2] = config::parseConfig("[upgrade]\ndownload_retries = 3\n");
  ASSERT_FALSE(err1) << err1.Text();
  ASSERT_FALSE(err2);
  EXPECT_EQ(with_bom.table, without.table);
}

}  // namespace
