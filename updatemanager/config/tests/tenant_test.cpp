/*
 * Tests GetTenantInfo against temporary assetinfo.conf files. The cases are sealed identities,
 * enc_type and service-name fallbacks, a file with no [tenent] table, file and table errors with
 * their log lines, and each step of the decryption chain failing. The fixture silences plainlog
 * and clears registry memory before and after each test, and it gives the Config a fresh tenant
 * record. Load writes the file, registers it under "assetinfoPath" and calls GetTenantInfo, so the
 * fallback reading sees the same file that was loaded.
 */
#include <gtest/gtest.h>

#include "common/base/log.h"
#include "common/base/plainlog.h"
#include "updatemanager/config/config.h"
#include "common/registry/memory.h"
#include "tools/sealidentity/seal.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"

namespace {

// Drops every message, so key derivation and sealing add nothing to the captured log.
const security::Diagnostics kQuiet{[](const std::string&) {}, [](const std::string&) {}, nullptr};

// The machine key of an encryption type, as the programs derive it.
std::string KeyFor(const std::string& enc_type) { return security::GetKey(enc_type, kQuiet).first; }

// Keeps only the first element of Encrypt's result; an encryption error goes unchecked here.
std::string Sealed(const std::string& plain, const std::string& key) { return security::Encrypt(plain, key).first; }

struct TenantInfo : ::testing::Test {
  TenantInfo() {
    // SetSink returns the sink it replaces, which the destructor restores.
    previous_plain = plainlog::SetSink([](std::string_view) {});
    // Clearing memory keeps values left by other tests from satisfying the Memory checks.
    registry::ClearMemory();
    // GetTenantInfo dereferences TenentInfo, so a record must exist before any Load.
    conf.TenentInfo = std::make_shared<config::TenentDetails>();
  }
  ~TenantInfo() override {
    plainlog::SetSink(previous_plain);
    registry::ClearMemory();
  }
  // Writes assetinfo.conf, points "assetinfoPath" at it and loads it.
  base::Error Load(const std::string& content) {
    path = dir.Write("assetinfo.conf", content);
    // Needed because the fallback reading takes its path from memory, not from GetTenantInfo's
    // argument.
    registry::AddMemory("assetinfoPath", path);
    return conf.GetTenantInfo(path);
  }
  std::string SealedFile(const std::string& enc_type, const std::string& extra = "") {
    // Fixed identity values with a non-ASCII token; extra is appended after the sealed text.
    seal::Identity id;
    id.tenant_id = "4242";
    id.asset_id = "77";
    id.asset_token = "tok\xC3\xA9n";
    id.enc_type = enc_type;
    return seal::SealIdentity(id, kQuiet).first + extra;
  }
  std::string Memory(const std::string& key) {
    const std::optional<std::string> v = registry::GetMemoryText(key);
    // "<absent>" tells a missing key apart from a published empty value.
    return v ? *v : "<absent>";
  }

  testing_support::TempDir dir;
  testing_support::ScopedLogCapture log;
  plainlog::Sink previous_plain;
  config::Config conf;
  std::string path;
};

TEST_F(TenantInfo, SealedFileDecryptsAndPublishesNames) {
  // Type 2 is skipped when GetMacAddr returns an empty first value.
  for (const char* enc_type : {"1", "2"}) {
    if (std::string(enc_type) == "2" && security::GetMacAddr().first.empty()) continue;  // no adapter here
    // Cleared per iteration so the second run cannot pass on the first run's values; Load adds
    // "assetinfoPath" again.
    registry::ClearMemory();
    ASSERT_FALSE(Load(SealedFile(enc_type))) << enc_type;
    EXPECT_EQ(conf.TenentInfo->TenentId, 4242);
    EXPECT_EQ(conf.TenentInfo->AssetId, 77);
    EXPECT_EQ(conf.TenentInfo->SecKey, "tok\xC3\xA9n");
    EXPECT_EQ(Memory("enc_type"), enc_type);
    EXPECT_EQ(Memory("windowsservice_name"), "QuillMar Agent");
    EXPECT_EQ(Memory("windowsservice_displayname"), "QuillMar Agent");
    EXPECT_EQ(Memory("windowsservice_name_tovrin"), "QuillMar RMM Updater");
    EXPECT_EQ(Memory("windowsservice_displayname_tovrin"), "QuillMar RMM Updater");
  }
  // A successful load logs nothing.
  EXPECT_EQ(log.text(), "");
}

TEST_F(TenantInfo, EncTypeAndServiceNameFallbacks) {
  // The ids are sealed directly with the type-1 key instead of through SealIdentity, so the file
  // can omit encseckey_id.
  const std::string key = KeyFor("1");
  const std::string body = "encasset_id = \"" + Sealed("5", key) + "\"\nenctenent_id = \"" + Sealed("6", key) + "\"\n";
  // enc_type only above the table, " 1 " trimmed; a blank name stays blank
  // because the key = value reading has the same line with an empty value.
  ASSERT_FALSE(Load("enc_type = \" 1 \"\n[tenent]\n" + body +
                    "windowsservice_name = \"  \"\nwindowsservice_name_tovrin = \"Upd\"\n"));
  // The table has no enc_type, so " 1 " comes from the key = value reading and is trimmed to "1".
  EXPECT_EQ(conf.TenentInfo->EncType, "1");
  EXPECT_EQ(conf.TenentInfo->AssetId, 5);
  EXPECT_EQ(conf.TenentInfo->SecKey, "");  // no encseckey_id: no token, no error
  // Blank because the file holds windowsservice_name with an empty value, which beats the default.
  EXPECT_EQ(Memory("windowsservice_name"), "");
  EXPECT_EQ(Memory("windowsservice_name_tovrin"), "Upd");
  // Absent from the file, so this name takes the updater default.
  EXPECT_EQ(Memory("windowsservice_displayname_tovrin"), "QuillMar RMM Updater");

  registry::ClearMemory();
  // A fresh record is needed because fills only touch empty fields, and values from the first load
  // would otherwise remain.
  conf.TenentInfo = std::make_shared<config::TenentDetails>();
  // Here enc_type sits inside the table and is trimmed before it is published.
  ASSERT_FALSE(Load("[tenent]\nenc_type = \" 1 \"\n" + body));
  EXPECT_EQ(Memory("enc_type"), "1");
}

TEST_F(TenantInfo, WithoutTenentTableNothingIsFilled) {
  // Success with a default record and no published keys.
  ASSERT_FALSE(Load("[other]\nx = 1\n"));
  EXPECT_EQ(conf.TenentInfo->TenentId, 0);
  EXPECT_EQ(conf.TenentInfo->AssetId, 0);
  EXPECT_EQ(Memory("windowsservice_name"), "<absent>");
  EXPECT_EQ(Memory("enc_type"), "<absent>");
}

TEST_F(TenantInfo, FileAndTableErrors) {
  struct Case {
    std::string content;
    std::string error;  // with PATH for the file's path
    std::string logged;
  } cases[] = {
      {"tenent = 5\n", "PATH: invalid configuration", ""},
      {"[tenent\n", "Error parsing PATH, toml: line 1", ""},
      {"[tenent]\nbogus = \"x\"\n",
       "Error parsing PATH, field corresponding to `bogus' is not defined in config.TenentDetails",
       "E! [updatemanager] Could not parse [tenent] config : field corresponding to `bogus' is not defined in "
       "config.TenentDetails|"},
      {"[tenent]\nenc_type = 1\n", "Error parsing PATH, line 2: config.TenentDetails.EncType: cannot decode TOML",
       "E! [updatemanager] Could not parse [tenent] config : line 2: config.TenentDetails.EncType: cannot decode TOML "
       "integer into string|"},
  };
  // Each case checks the error's prefix, with PATH replaced by the real file path.
  for (const auto& c : cases) {
    log.clear();
    const base::Error err = Load(c.content);
    std::string want = c.error;
    // rfind(want, 0) == 0 tests that the error text starts with want.
    want.replace(want.find("PATH"), 4, path);
    EXPECT_EQ(err.Text().rfind(want, 0), 0u) << err.Text();
    // Only a table that fails to decode is logged; a file that is no TOML or
    // has no table is reported by the caller alone.
    EXPECT_EQ(log.text(), c.logged) << c.content;
  }
  // A missing file fails in loadConfig, before parsing, with the "Error loading" prefix.
  const base::Error missing = conf.GetTenantInfo(dir.Child("absent.conf"));
  EXPECT_EQ(missing.Text().rfind("Error loading " + dir.Child("absent.conf") + ", open ", 0), 0u) << missing.Text();
}

// Each case breaks one step of the chain. The expected AssetId is 1 when the asset step passed and
// 0 when it failed, which shows the asset id is handled before the tenant id and the token.
TEST_F(TenantInfo, DecryptionChainFailures) {
  const std::string key = KeyFor("1");
  // Any key other than the derived one makes authentication fail.
  const std::string other_key = "00112233445566778899aabbccddeeff";
  struct Case {
    std::string asset, tenent, token;
    std::string error;
    std::string logged;
    std::int64_t asset_id;
  } cases[] = {
      {Sealed("1", other_key), Sealed("2", key), "", "Error in decrypting tenent assetIdcipher: message authentication failed",
       "E! Tampered [tenent] assetId info\n|", 0},
      {Sealed("12a", key), Sealed("2", key), "", "Error parsing tenent assetIdstrconv.ParseInt: parsing \"12a\": invalid syntax",
       "E! Tampered [tenent] assetId info\n|", 0},
      {Sealed("1", key), Sealed("2", other_key), "", "Error parsing tenent tenentIdcipher: message authentication failed",
       "E! Tampered [tenent]  tenentId info\n|", 1},
      {Sealed("1", key), Sealed(" 2", key), "", "Error parsing tenent tenentIdstrconv.ParseInt: parsing \" 2\": invalid syntax",
       "E! Tampered [tenent]  tenentId info\n|", 1},
      {Sealed("1", key), Sealed("2", key), Sealed("t", other_key),
       "Error parsing tenent SecKeycipher: message authentication failed", "E! Tampered [tenent]  SecKey info\n|", 1},
  };
  for (const auto& c : cases) {
    log.clear();
    conf.TenentInfo = std::make_shared<config::TenentDetails>();
    std::string file = "[tenent]\nenc_type = \"1\"\nencasset_id = \"" + c.asset + "\"\nenctenent_id = \"" + c.tenent + "\"\n";
    // A token is written only when the case has one; a missing token is no error.
    if (!c.token.empty()) file += "encseckey_id = \"" + c.token + "\"\n";
    EXPECT_EQ(Load(file).Text(), c.error);
    // Searched for rather than compared, since the decryption may log other lines around this one.
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    EXPECT_EQ(conf.TenentInfo->AssetId, c.asset_id);
    // Absent enc_type shows that nothing is published after a decryption failure.
    EXPECT_EQ(Memory("enc_type"), "<absent>");  // nothing published after a failure
  }
}

}  // namespace
