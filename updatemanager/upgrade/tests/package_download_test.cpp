// Package download and MD5 check against the mock management server.
#include "updatemanager/upgrade/package_download.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/base/files.h"
#include "common/base/paths.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "updatemanager/upgrade/tests/mock_rmm.h"

namespace {

using testing_support::HeaderValues;
using testing_support::MockRmm;
using testing_support::TestServer;

// Each test downloads into its own temporary folder, and srv() from ServerTest hosts the mock
// management server that serves the packages.
class PackageDownload : public testing_support::ServerTest {
 protected:
  testing_support::TempDir dir;
};

// "abc": a package body with a well-known MD5 sum.
constexpr const char* kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";

// Only the exact lowercase sum passes. Every other case counts as a mismatch: an uppercase copy,
// an empty sum, and the right sum with a leading space. So the sum is compared as an exact string.
// A path the server lacks fails as a download error instead.
TEST_F(PackageDownload, Outcomes) {
  MockRmm rmm(srv(), "download");
  rmm.Package("p.zip", "abc");
  // The time is fixed because the package is named after its seconds, so the expected file is
  // patch_1700000123.zip.
  const auto now = std::chrono::sys_seconds{std::chrono::seconds{1700000123}};
  struct Case {
    std::string url;
    std::string md5;
    std::string error;  // empty: success
    std::string message;
  } cases[] = {
      {rmm.Base() + "/packages/p.zip", kAbcMd5, "", ""},
      {rmm.Base() + "/packages/p.zip", "900150983CD24FB0D6963F7D28E17F72", "Md5Sum mismatches",
       "Md5Sum mismatches with the file downloaded"},
      {rmm.Base() + "/packages/p.zip", "", "Md5Sum mismatches", "Md5Sum mismatches with the file downloaded"},
      {rmm.Base() + "/packages/p.zip", std::string(" ") + kAbcMd5, "Md5Sum mismatches",
       "Md5Sum mismatches with the file downloaded"},
      {rmm.Base() + "/packages/missing.zip", kAbcMd5, "Error while downloading file", "Error while downloading file"},
  };
  for (const auto& c : cases) {
    // The previous case's file is removed first, so no case finds an earlier download at the same
    // name.
    std::filesystem::remove(paths::FromUtf8(dir.Child("patch_1700000123.zip")));
    // The details are {action, version, url, md5}, and the third returned value is the message the
    // caller would report, which stays empty on success.
    auto [err, package, message] = upgrade::downloadFile(paths::ToUtf8(dir.path()), {"", 1, c.url, c.md5}, now);
    EXPECT_EQ(message, c.message) << c.md5;
    if (c.error.empty()) {
      ASSERT_FALSE(err) << err.Text();
      ASSERT_TRUE(package);
      EXPECT_EQ(package->path, dir.Child("patch_1700000123.zip"));
      // The size is read through the returned file and must be three bytes, the length of "abc".
      EXPECT_EQ(package->file.Size(), 3u);
    } else {
      EXPECT_EQ(err.Message(), c.error) << c.md5;
      EXPECT_FALSE(package);
    }
  }
}

// The package is fetched with a plain GET: no identity headers, no headers
// of the configuration, no body.
TEST_F(PackageDownload, PlainGetOfTheAddress) {
  MockRmm rmm(srv(), "download-plain");
  rmm.Package("p.zip", "abc");
  // The query string is sent as part of the address, yet the mock records the request under the
  // path /packages/p.zip alone.
  const std::string url = rmm.Base() + "/packages/p.zip?v=1";
  ASSERT_FALSE(std::get<0>(upgrade::downloadFile(paths::ToUtf8(dir.path()), {"upgrade", 7, url, kAbcMd5},
                                                 std::chrono::system_clock::now())));
  const auto received = rmm.Received("/packages/p.zip");
  ASSERT_EQ(received.size(), 1u);
  const auto& r = received.at(0);
  EXPECT_EQ(r.at("method"), "GET");
  // Both spellings of each identity header are checked, and none may appear in any capitalisation.
  // These are the headers the patch conversations do send.
  for (const char* name :
       {"App-Acc", "Asset-Token", "Asset-Id", "app-acc", "asset-token", "asset-id", "Content-Type"}) {
    EXPECT_EQ(HeaderValues(r, name), std::vector<std::string>{}) << name;
  }
  EXPECT_EQ(r.at("body"), "");
}

// A file whose sum does not match stays where it was downloaded, for the
// caller to move away with the download folder.
TEST_F(PackageDownload, MismatchingFileIsKept) {
  MockRmm rmm(srv(), "download-kept");
  // The body "abd" differs by one byte from the "abc" whose sum is offered.
  rmm.Package("p.zip", "abd");
  const auto now = std::chrono::sys_seconds{std::chrono::seconds{1700000456}};
  auto [err, package, message] =
      upgrade::downloadFile(paths::ToUtf8(dir.path()), {"", 1, rmm.Base() + "/packages/p.zip", kAbcMd5}, now);
  EXPECT_EQ(err.Text(), "Md5Sum mismatches");
  EXPECT_FALSE(package);
  // The failed check leaves the downloaded bytes on disk under the time-based name.
  EXPECT_EQ(files::ReadFile(dir.Child("patch_1700000456.zip")).first, "abd");
}

// A download that reaches no server is logged with the request's error.
TEST_F(PackageDownload, TransportFailureIsLogged) {
  testing_support::ScopedLogCapture log;
  // Nothing is expected to listen on port 1 of loopback, so the request fails before any HTTP
  // status arrives.
  const std::string url = "http://127.0.0.1:1/packages/p.zip";
  auto [err, package, message] =
      upgrade::downloadFile(paths::ToUtf8(dir.path()), {"", 1, url, kAbcMd5}, std::chrono::system_clock::now());
  EXPECT_EQ(err.Message(), "Error while downloading file");
  ASSERT_TRUE(err.Cause());
  EXPECT_EQ(message, "Error while downloading file");
  // The logged line carries the cause's own text, so the log and the returned error agree. Each
  // captured record ends in |.
  EXPECT_EQ(log.text(), "E! [http] DownloadFile get url " + err.Cause().Text() + "|");
  // Only the prefix Get "url": is fixed; the transport's wording after it is not checked.
  EXPECT_TRUE(err.Cause().Text().starts_with("Get \"" + url + "\": ")) << err.Cause().Text();
}

TEST_F(PackageDownload, BadStatusIsTheCause) {
  MockRmm rmm(srv(), "download-404");
  auto [err, package, message] = upgrade::downloadFile(
      paths::ToUtf8(dir.path()), {"", 1, rmm.Base() + "/packages/none.zip", kAbcMd5}, std::chrono::system_clock::now());
  EXPECT_EQ(err.Message(), "Error while downloading file");
  // A 404 is no transport failure, and the cause names the status line instead.
  EXPECT_EQ(err.Cause().Text(), "bad status: while downloading file 404 Not Found");
  EXPECT_EQ(message, "Error while downloading file");
}

TEST_F(PackageDownload, UnwritableFolderFailsTheDownload) {
  MockRmm rmm(srv(), "download-nofolder");
  rmm.Package("p.zip", "abc");
  auto [err, package, message] = upgrade::downloadFile(
      dir.Child("no/such/folder"), {"", 1, rmm.Base() + "/packages/p.zip", kAbcMd5}, std::chrono::system_clock::now());
  EXPECT_EQ(err.Message(), "Error while downloading file");
  EXPECT_TRUE(err.Cause());
  EXPECT_EQ(message, "Error while downloading file");
}

}  // namespace
