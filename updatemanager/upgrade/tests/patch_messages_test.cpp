/*
 * These tests check the message layer with no server involved. They cover the JSON bodies built
 * from a configuration, the lenient decoding of the patch answer into UpdateDetails, and the text
 * form used in logs. Each test passes values straight in and compares whole strings, so key order,
 * spacing and escaping are all part of what is checked.
 */
#include "updatemanager/upgrade/patch_messages.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// Only Version and the asset id are set, since they are the only configuration values the bodies
// carry.
config::Config ConfigWith(std::int64_t version, std::int64_t asset_id) {
  config::Config c;
  c.Version = version;
  c.TenentInfo = std::make_shared<config::TenentDetails>();
  c.TenentInfo->AssetId = asset_id;
  return c;
}

TEST(PatchBodies, CompactInFixedOrder) {
  EXPECT_EQ(upgrade::GetUpdateJson(ConfigWith(1234, 7)), R"({"os":"windows","osarch":"amd64","version":1234})");
  // The time is 999 ms past a second, and the body shows 1700000000: the fraction is dropped, not
  // rounded.
  const auto t = sys_seconds{seconds{1700000000}} + milliseconds{999};
  EXPECT_EQ(upgrade::GetStatusJson(ConfigWith(1234, 77), true, "Successfully upgraded to 1234", t),
            R"({"assetId":77,"message":"Successfully upgraded to 1234","status":true,"time":1700000000,"version":1234})");
  // The quote and newline in the message come out escaped. Version -1 and asset id 0 pass through
  // unchanged.
  EXPECT_EQ(upgrade::GetStatusJson(ConfigWith(-1, 0), false, "say \"no\"\n", t),
            R"({"assetId":0,"message":"say \"no\"\n","status":false,"time":1700000000,"version":-1})");
}

// Member names match in any case, and unknown members are skipped. A wrong type, a fraction or an
// overflow sets the error, but members decoded without trouble are kept, as mdsum m shows. Text
// that is not a JSON object fails with empty details, except null, which is no error.
TEST(DecodeUpdateDetails, Table) {
  struct Case {
    const char* body;
    config::UpdateDetails want;
    bool error;
  } cases[] = {
      {R"({"action":"upgrade","version":1234,"downloadurl":"http://h/p.zip","mdsum":"abc"})",
       {"upgrade", 1234, "http://h/p.zip", "abc"}, false},
      {R"({"ACTION":"a","Version":5,"DownloadURL":"u","MdSum":"m","extra":[1,{}]})", {"a", 5, "u", "m"}, false},
      {R"({"version":-1})", {"", -1, "", ""}, false},
      {R"({"version":0,"downloadurl":"u"})", {"", 0, "u", ""}, false},
      {R"({"downloadurl":"u"})", {"", 0, "u", ""}, false},
      {R"({"version":"1234","downloadurl":"u","mdsum":"m"})", {"", 0, "u", "m"}, true},
      {R"({"version":12.5,"mdsum":"m"})", {"", 0, "", "m"}, true},
      {R"({"version":99999999999999999999,"mdsum":"m"})", {"", 0, "", "m"}, true},
      {R"({"version":null,"mdsum":7})", {"", 0, "", ""}, true},
      {"<html>Bad gateway</html>", {}, true},
      {"", {}, true},
      {"[1,2]", {}, true},
      {"null", {}, false},
      // Members in the order written: of two spellings of one name, the later wins.
      {R"({"version":5,"Version":0})", {"", 0, "", ""}, false},
      {R"({"Version":0,"version":5})", {"", 5, "", ""}, false},
      {R"({"mdsum":"a","downloadurl":"u","MDSUM":"b"})", {"", 0, "u", "b"}, false},
      // Bytes that are not UTF-8 are replaced; the rest still decodes.
      {"{\"mdsum\":\"a\xFF\xFEz\",\"version\":7}", {"", 7, "", "a\xEF\xBF\xBD\xEF\xBF\xBDz"}, false},
      {"{\"note\xC0\":\"\xE2\x82\",\"downloadurl\":\"u\xED\xA0\x80\",\"version\":8}",
       {"", 8, "u\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""}, false},
  };
  for (const auto& c : cases) {
    auto [got, err] = upgrade::DecodeUpdateDetails(c.body);
    // The comparison goes through ToText, so one string shows every field of a difference.
    EXPECT_EQ(upgrade::ToText(got), upgrade::ToText(c.want)) << c.body;
    EXPECT_EQ(static_cast<bool>(err), c.error) << c.body << " " << err.Text();
  }
}

TEST(DecodeUpdateDetails, WrongTypeErrorNamesMemberAndType) {
  auto [got, err] = upgrade::DecodeUpdateDetails(R"({"version":"1234"})");
  EXPECT_EQ(err.Text(), "json: cannot unmarshal string into Go struct field UpdateDetails.version of type int64");
}

TEST(UpdateDetailsText, FieldOrder) {
  EXPECT_EQ(upgrade::ToText({"upgrade", 12, "http://x/y.zip", "d41d8cd98f00b204e9800998ecf8427e"}),
            "{upgrade 12 http://x/y.zip d41d8cd98f00b204e9800998ecf8427e}");
  // A password inside the URL is masked as *** while the user name stays.
  EXPECT_EQ(upgrade::ToText({"upgrade", 12, "http://u:pw@x/y.zip", "d41d8cd98f00b204e9800998ecf8427e"}),
            "{upgrade 12 http://u:***@x/y.zip d41d8cd98f00b204e9800998ecf8427e}")
      << "the log line shows no password";
}

}  // namespace
