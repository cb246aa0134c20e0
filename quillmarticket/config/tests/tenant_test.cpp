#include <gtest/gtest.h>

#include "quillmarticket/config/ticket_config.h"
#include "tools/sealidentity/seal.h"
#include "common/security/machine_key.h"
#include "common/testing/temp_dir.h"

namespace {

const security::Diagnostics kQuiet{[](const std::string&) {}, [](const std::string&) {}, nullptr};

struct Loaded {
  base::Error err;
  std::string printed;
  std::shared_ptr<config::TenentDetails> tenent;
};

Loaded Load(const std::string& path) {
  config::Config conf;
  conf.TenentInfo = std::make_shared<config::TenentDetails>();
  ::testing::internal::CaptureStdout();
  base::Error err = conf.GetTenantInfo(path);
  return {err, ::testing::internal::GetCapturedStdout(), conf.TenentInfo};
}

TEST(WindowTenantInfo, SealedFileRoundTrips) {
  testing_support::TempDir dir;
  seal::Identity id;
  id.tenant_id = "-9";
  id.asset_id = "9223372036854775807";
  id.asset_token = "T0ken";
  id.enc_type = "1";
  // The window program reads only key = value lines: enc_type may stand
  // anywhere in the file.
  const std::string path = dir.Write("assetinfo.conf", seal::SealIdentity(id, kQuiet).first);
  const Loaded r = Load(path);
  ASSERT_FALSE(r.err) << r.err.Text() << r.printed;
  EXPECT_EQ(r.tenent->TenentId, -9);
  EXPECT_EQ(r.tenent->AssetId, INT64_MAX);
  EXPECT_EQ(r.tenent->SecKey, "T0ken");
  EXPECT_EQ(r.printed.rfind("inside GetTenantInfo " + path + "\nI! ReadFileInfo: map[enc_type:1 encasset_id:", 0), 0u)
      << r.printed;
  EXPECT_EQ(r.printed.find("T0ken"), std::string::npos);  // the token is never printed
}

TEST(WindowTenantInfo, MissingFileReportsEachFieldThenFailsTheChain) {
  testing_support::TempDir dir;
  const std::string path = dir.Child("assetinfo.conf");
  const Loaded r = Load(path);
  const std::string expected_start =
      "inside GetTenantInfo " + path + "\n" +  //
      "E! File Not Exists : " + path + "\n" +   // from the line reader
      "E! [quillmarticket] Unable to get assetinfo.  " + path + " - File Not Found\n" +
      "I! ReadFileInfo: map[]\n"
      "E! cannot find the the encasset_id(assetId) field in assetinfo.conf file\n"
      "E! cannot find the the enctenent_id(tenentId) field in assetinfo.conf file\n"
      "E! cannot find the the encseckey_id(securityKey) field in assetinfo.conf file\n";
  EXPECT_EQ(r.printed.substr(0, expected_start.size()), expected_start);
  EXPECT_EQ(r.err.Text().rfind("Error in decrypting tenent assetId", 0), 0u) << r.err.Text();
  EXPECT_NE(r.printed.find("E! Tampered [tenent] assetId info\n"), std::string::npos);
}

TEST(WindowTenantInfo, FileFromAnotherMachine) {
  testing_support::TempDir dir;
  const std::string other = security::Encrypt("1", "00112233445566778899aabbccddeeff").first;
  const Loaded r = Load(dir.Write("assetinfo.conf", "[tenent]\nenc_type = \"1\"\nencasset_id = \"" + other +
                                                       "\"\nenctenent_id = \"" + other + "\"\n"));
  EXPECT_EQ(r.err.Text(), "Error in decrypting tenent assetIdcipher: message authentication failed");
}

// Each "Tampered" report is one line on standard output, the last one
// printed, with no empty line after it.
TEST(WindowTenantInfo, TamperedReportsAreOneLineEach) {
  testing_support::TempDir dir;
  const std::string key = security::GetKey("1", kQuiet).first;
  const std::string other_key = "00112233445566778899aabbccddeeff";
  const auto sealed = [](const std::string& plain, const std::string& k) { return security::Encrypt(plain, k).first; };
  const struct {
    std::string asset, tenent, token;
    std::string last_line;
  } cases[] = {
      {sealed("1", other_key), sealed("2", key), "", "E! Tampered [tenent] assetId info"},
      {sealed("1", key), sealed("2", other_key), "", "E! Tampered [tenent]  tenentId info"},
      {sealed("1", key), sealed("2", key), sealed("t", other_key), "E! Tampered [tenent]  SecKey info"},
  };
  for (const auto& c : cases) {
    std::string file = "enc_type = 1\nencasset_id = " + c.asset + "\nenctenent_id = " + c.tenent + "\n";
    if (!c.token.empty()) file += "encseckey_id = " + c.token + "\n";
    const Loaded r = Load(dir.Write("assetinfo.conf", file));
    ASSERT_TRUE(r.err);
    EXPECT_TRUE(r.printed.ends_with(c.last_line + "\n")) << r.printed;
    EXPECT_FALSE(r.printed.ends_with("\n\n")) << r.printed;
  }
}

}  // namespace
