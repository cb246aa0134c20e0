// The record's rules that need no server.
#include "common/output/record.h"

#include <gtest/gtest.h>

namespace {

// The shared record alone; each program's request operation is tested in its
// own folder against the test server.
class Record : public output::HTTPRecord {
 public:
  using HTTPRecord::Send;
  using HTTPRecord::Variant;
};

// With no table yet, the given shared table is adopted as is. With one present, only keys missing
// from it are added, into that same object. Existing values are kept, and keys differing only in
// case count as different.
TEST(SetHTTPHeader, AdoptsTheTableOrAddsOnlyMissingKeys) {
  Record r;
  auto identity = std::make_shared<output::HeaderTable>(output::HeaderTable{{"asset-token", "from-identity"}});
  r.SetHTTPHeader(identity);
  EXPECT_EQ(r.Headers, identity) << "the same table, not a copy";

  auto configured = std::make_shared<output::HeaderTable>(output::HeaderTable{{"asset-token", "configured"}});
  Record r2;
  r2.Headers = configured;
  r2.SetHTTPHeader(std::make_shared<output::HeaderTable>(
      output::HeaderTable{{"asset-token", "from-identity"}, {"Asset-Token", "other-case"}, {"app-acc", "7"}}));
  EXPECT_EQ(*configured, (output::HeaderTable{{"asset-token", "configured"}, {"Asset-Token", "other-case"}, {"app-acc", "7"}}))
      << "added entries land in the configuration's own table; keys compare exactly";
}

// An empty method becomes POST and any other is upper-cased. Only POST and PUT are accepted;
// otherwise the error names the URL in brackets and the method, and no client is made.
TEST(Connect, MethodAndTimeLimit) {
  struct Case {
    std::string method;
    std::string want_method;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "POST", ""},
      {"put", "PUT", ""},
      {"Post", "POST", ""},
      {"GET", "GET", "invalid method [http://h/x] GET"},
      {"delete", "DELETE", "invalid method [http://h/x] DELETE"},
  };
  for (const auto& c : cases) {
    Record r;
    r.URL = "http://h/x";
    r.Method = c.method;
    const auto err = r.Connect();
    EXPECT_EQ(r.Method, c.want_method);
    EXPECT_EQ(err ? err.Text() : "", c.error);
    EXPECT_EQ(r.HasClient(), c.error.empty());
  }
  // An unset time limit is given a default by Connect, while one already set is kept.
  Record unset;
  ASSERT_FALSE(unset.Connect());
  EXPECT_EQ(unset.Timeout.Duration, 5'000'000'000LL);
  Record set;
  set.Timeout.Duration = 7;
  ASSERT_FALSE(set.Connect());
  EXPECT_EQ(set.Timeout.Duration, 7);
}

// Both failures come from Send itself: with no client it names the URL, and an unsupported scheme
// passes Connect but fails in the `Post "URL"` form.
TEST(Send, WithoutClientOrWithABadURLFailsBeforeSending) {
  Record r;
  r.URL = "http://127.0.0.1:9/x";
  auto a = r.Send(Record::Variant{"agent"}, "body");
  EXPECT_EQ(a.send_error.Text(), "no HTTP client for [http://127.0.0.1:9/x]: Connect was not called or failed");

  Record bad;
  bad.URL = "ftp://host/x";
  ASSERT_FALSE(bad.Connect());
  EXPECT_EQ(bad.Send(Record::Variant{"agent"}, "").send_error.Text(), "Post \"ftp://host/x\": unsupported protocol scheme \"ftp\"");
}

// Configured names that match a default without regard to case replace its value in that place.
// New names are appended, and all take canonical form.
TEST(RequestHeaders, ConfiguredNamesReplaceDefaultsInCanonicalForm) {
  const output::HeaderTable configured = {{"content-type", "application/json"}, {"HOST", "h.test"}, {"app-acc", "1"}};
  const auto lines = output::RequestHeaders(
      {{"User-Agent", "quillmarupdater"}, {"Content-Type", "text/plain; charset=utf-8"}}, &configured);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"User-Agent", "quillmarupdater"}, {"Content-Type", "application/json"}, {"Host", "h.test"}, {"App-Acc", "1"}};
  EXPECT_EQ(lines, want);
}

}  // namespace
