// The package steps of whole runs on the system's own server seam, against
// the mock management server: the package is read through one handle from
// its MD5 check to its extraction, and what the server hears when it cannot
// be read. The agent's service, processes, journal and clock are fakes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/base/paths.h"
#include "common/security/hex.h"
#include "common/security/md5.h"
#include "common/testing/file_hold.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "updatemanager/unzip/tests/zip_writer.h"
#include "updatemanager/upgrade/seams.h"
#include "updatemanager/upgrade/tests/fakes.h"
#include "updatemanager/upgrade/tests/mock_rmm.h"
#include "updatemanager/upgrade/tests/tree.h"
#include "updatemanager/upgrade/upgrade.h"

namespace {

namespace fs = std::filesystem;
using namespace upgrade_fakes;
using testing_support::MockRmm;

std::string Md5Of(const std::string& bytes) {
  auto [md5, err] = security::Md5::New();
  EXPECT_FALSE(err);
  EXPECT_FALSE(md5.Update(bytes.data(), bytes.size()));
  return security::HexEncode(md5.Sum().first);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The real file layer, with a hook right after the download folder is made
// (before the download) and one right before the extracted folder is made
// (after the MD5 check, before the extraction).
class HookedFileOps : public FaultyFileOps {
 public:
  base::Error MakePrivateDir(const std::string& path) override {
    base::Error err = FaultyFileOps::MakePrivateDir(path);
    if (!err && afterDownloadFolder) afterDownloadFolder(path);
    return err;
  }
  base::Error MakeDirs(const std::string& path, int mode) override {
    if (paths::FromUtf8(path).filename() == "extracted" && beforeExtraction) beforeExtraction();
    return FaultyFileOps::MakeDirs(path, mode);
  }

  std::function<void(const std::string&)> afterDownloadFolder;
  std::function<void()> beforeExtraction;
};

class PackageRun : public testing_support::ServerTest {
 protected:
  // A run of version 1234 in a fresh HOME, whose patch answer offers the
  // package at the mock server with the MD5 sum of offered.
  void Run(const std::string& scenario, const std::string& offered) {
    rmm = std::make_unique<MockRmm>(srv(), scenario);
    rmm->Package("p.zip", offered);
    rmm->Answer("getpatch", 200,
                {{"Action", "upgrade"},
                 {"VERSION", 1234},
                 {"downloadurl", rmm->Base() + "/packages/p.zip"},
                 {"mdsum", Md5Of(offered)}});
    auto conf = std::make_shared<config::Config>();
    for (auto* ep : {&conf->PatchInfo, &conf->PatchStatus}) {
      *ep = config::NewConnectProp();
      (*ep)->Timeout.Duration = 10'000'000'000LL;
      (*ep)->Headers = {{"Content-Type", "application/json"}};
    }
    conf->PatchInfo->URL = rmm->Base() + "/rmm-web/rmmagent/getpatch";
    conf->PatchStatus->URL = rmm->Base() + "/rmm-web/rmmagent/patchstatus";
    conf->TenentInfo = std::make_shared<config::TenentDetails>();
    conf->TenentInfo->TenentId = 4242;
    conf->TenentInfo->AssetId = 77;
    conf->TenentInfo->SecKey = "tok-1";
    conf->Version = 1234;
    conf->IsUpgrade = true;
    conf->HomeFolder = paths::ToUtf8(home());
    processes.running = {{11, "quillmar.exe", {}}};
    server = upgrade::NewHttpServer(conf, clock);
    upgrade::UpGrade up = upgrade::NewUpgradeAgent(
        conf, {agentName, services, processes, files, *server, clock, journal, bootStart, control});
    (void)up.Run(ctx);
  }

  // The status reports the mock server received, as (status, message).
  std::vector<std::pair<bool, std::string>> Reports() const {
    std::vector<std::pair<bool, std::string>> out;
    for (const auto& r : rmm->Received("/rmm-web/rmmagent/patchstatus")) {
      const auto body = nlohmann::json::parse(r.at("body").get<std::string>());
      out.emplace_back(body.at("status").get<bool>(), body.at("message").get<std::string>());
    }
    return out;
  }

  fs::path home() const { return dir.path() / "home"; }
  fs::path downloadFolder() const { return home() / "patch" / "1234"; }
  // The name the package gets: the fake clock's seconds.
  fs::path packagePath() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.WallNow().time_since_epoch());
    return downloadFolder() / ("patch_" + std::to_string(seconds.count()) + ".zip");
  }

  testing_support::TempDir dir;
  testing_support::ScopedLogCapture log;
  std::unique_ptr<MockRmm> rmm;
  // Kept past the run, so that a handle it left open would still be open.
  std::unique_ptr<upgrade::Server> server;
  FakeAgentName agentName;
  mutable FakeClock clock;
  FakeServices services;
  FakeProcesses processes;
  HookedFileOps files;
  FakeJournal journal;
  FakeBootStart bootStart;
  upgrade::RunControl control;
  base::Context ctx;
};

// Another archive is put at the package's path after its sum was checked:
// the extraction still reads the checked bytes. On Windows the package
// cannot even be replaced or written while the run holds it.
TEST_F(PackageRun, ExtractionReadsTheCheckedBytesWhateverIsPutAtThePath) {
  const std::string checked = ziptest::Build({{.name = "bin/quillmar.exe", .data = "checked agent"}});
  const std::string other = ziptest::Build({{.name = "bin/quillmar.exe", .data = "swapped agent"}});
  std::error_code swap_err;
  bool writable = false;
  files.beforeExtraction = [&] {
    const fs::path package = packagePath();
    ASSERT_EQ(ReadAll(package), checked);
    std::ofstream(dir.path() / "other.zip", std::ios::binary) << other;
    fs::rename(dir.path() / "other.zip", package, swap_err);
    writable = std::ofstream(package, std::ios::binary | std::ios::app).is_open();
  };
  // Stopped before the run starts: it ends after the extraction, before the
  // agent is touched, leaving the extracted folder to look at.
  ctx.Cancel();
  Run("swap", checked);

  EXPECT_EQ(ReadTree(downloadFolder() / "extracted"), (Tree{{"bin/quillmar.exe", "checked agent"}}));
  if (testing_support::OpenFileKeepsItsPath()) {
    EXPECT_TRUE(swap_err) << "the package was replaced while the run held it open";
    EXPECT_FALSE(writable) << "the package could be opened for writing while the run held it open";
    EXPECT_EQ(ReadAll(packagePath()), checked);
  } else {
    ASSERT_FALSE(swap_err) << swap_err.message();  // the swap happened: the extraction did not follow it
    EXPECT_TRUE(writable);
    EXPECT_EQ(ReadAll(packagePath()), other);
  }
  EXPECT_EQ(Reports(), (std::vector<std::pair<bool, std::string>>{
                           {false, "Upgrade stopped on request before the agent was stopped"}}));
  EXPECT_EQ(services.requests, std::vector<std::string>{});
  // The handle is closed once the extraction is over (on Windows it would
  // keep the package from being removed).
  std::error_code remove_err;
  EXPECT_TRUE(fs::remove(packagePath(), remove_err)) << remove_err.message();
}

// Something at the package's path keeps the MD5 step from reading it: on
// POSIX a link put there before the download (which the download writes
// through, and the check refuses), on Windows a writer holding the file open
// (whom the check, sharing with readers only, cannot open beside). The
// server hears the fixed text, and the agent is never touched.
TEST_F(PackageRun, PackageTheSumCannotReadIsReportedAsSuch) {
  const std::string offered = ziptest::Build({{.name = "bin/quillmar.exe", .data = "new agent"}});
  std::optional<testing_support::ReaderHold> hold;
  files.afterDownloadFolder = [&](const std::string&) { hold.emplace(packagePath()); };
  Run("unreadable", offered);
  hold.reset();

  EXPECT_EQ(Reports(), (std::vector<std::pair<bool, std::string>>{{false, "Error while checking Md5Sum"}}));
  EXPECT_NE(log.text().find("E! Error while getting MD5Sum for the file " + paths::ToUtf8(packagePath())),
            std::string::npos)
      << log.text();
  EXPECT_EQ(services.requests, std::vector<std::string>{});
  EXPECT_EQ(processes.installer, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(downloadFolder() / "extracted"));
}

}  // namespace
