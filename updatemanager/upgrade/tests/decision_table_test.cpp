// Every outcome of one upgrade run, row by row, on a real installation folder
// with a fake service manager, process table, server and clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "common/base/paths.h"
#include "common/registry/memory.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "updatemanager/upgrade/tests/fakes.h"
#include "updatemanager/upgrade/tests/tree.h"
#include "updatemanager/upgrade/upgrade.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace upgrade_fakes;

const Tree kInstalled = {
    {"bin/quillmar.exe", "old agent"},
    {"bin/agent.dll", "old library"},
    {"conf/assetinfo.conf", "identity"},
};
const Tree kPackage = {
    {"bin/quillmar.exe", "new agent"},
    {"bin/added.dll", "only in the new package"},
    {"bin/installer.exe", "installer"},
};

enum class Install {
  kUntouched,  // exactly as before the run
  kUpgraded,   // the package copied over what was there
  kRestored,   // every earlier file as before; files only the package added may stay
};
enum class DownloadFolder { kNone, kKept, kMovedAside };

struct World {
  FakeJournal journal;
  FakeBootStart bootStart;
  upgrade::RunControl control;
  FakeAgentName agentName;
  FakeClock clock;
  FakeServices services;
  FakeProcesses processes;
  FaultyFileOps files;
  FakeServer server;
  base::Context ctx;
  std::shared_ptr<config::Config> conf = std::make_shared<config::Config>();
};

struct Row {
  const char* name;
  std::function<void(World&)> arrange;
  bool status;
  std::string message;
  std::string error;  // the error's full text; "" when the run succeeds
  DownloadFolder folder;
  bool backup;
  Install install;
  std::vector<std::string> serviceRequests;
  std::vector<std::string> installerTasks;
  std::vector<std::chrono::nanoseconds> pauses;
  // Rows that reach the wait for the new agent's confirmation.
  bool successReportFirst = false;
  std::chrono::nanoseconds wait = 900s;
  std::string logged = "";  // a line the run must write, when given
};

const char kSuccess[] = "Successfully upgraded to 1234";

// The new agent's stop request reaches the run while it waits.
void Confirmed(World& w) {
  w.clock.duringWait = [&w] { w.ctx.Cancel(); };
}

std::vector<Row> Rows() {
  const std::vector<std::chrono::nanoseconds> none;
  const std::vector<std::string> stop_start = {"stop", "start"};
  const std::vector<std::string> up = {"preupgrade", "postupgrde"};
  const std::vector<std::string> up_and_back = {"preupgrade", "postupgrde", "prerevert", "postrevert"};
  return {
      {"patch information fails", [](World& w) { w.server.infoErr = base::Error::New("Error while fetching Updater Information"); },
       false, "Unable to Fetch the patch information", "Error while fetching Updater Information", DownloadFolder::kNone,
       false, Install::kUntouched, {}, {}, none},
      {"answer version -1", [](World& w) { w.server.answerVersion = -1; }, false,
       "Download is not available or version 1234", "version download is not available ", DownloadFolder::kNone, false,
       Install::kUntouched, {}, {}, none},
      {"answer version 0 (also an answer that did not decode)", [](World& w) { w.server.answerVersion = 0; }, false,
       "Download is not available or version 1234", "version download is not available ", DownloadFolder::kNone, false,
       Install::kUntouched, {}, {}, none},
      {"download folder cannot be created", [](World& w) { w.files.faults = {{"mkdir", "patch/1234"}}; }, false,
       "Error while Creating Download Folder", "mkdir *: injected fault", DownloadFolder::kNone, false,
       Install::kUntouched, {}, {}, none},
      {"download fails",
       [](World& w) {
         w.server.downloadErr = base::Error::Wrap("Error while downloading file", base::Error::New("bad status: 404"));
         w.server.downloadMessage = "Error while downloading file";
       },
       false, "Error while downloading file", "Error while downloading filebad status: 404", DownloadFolder::kMovedAside,
       false, Install::kUntouched, {}, {}, none},
      {"MD5 sum cannot be computed",
       [](World& w) {
         w.server.downloadErr = base::Error::New("Error while checking MD5Sum");
         w.server.downloadMessage = "Error while checking Md5Sum";
       },
       false, "Error while checking Md5Sum", "Error while checking MD5Sum", DownloadFolder::kMovedAside, false,
       Install::kUntouched, {}, {}, none},
      {"MD5 sum differs",
       [](World& w) {
         w.server.downloadErr = base::Error::New("Md5Sum mismatches");
         w.server.downloadMessage = "Md5Sum mismatches with the file downloaded";
       },
       false, "Md5Sum mismatches with the file downloaded", "Md5Sum mismatches", DownloadFolder::kMovedAside, false,
       Install::kUntouched, {}, {}, none},
      {"extracted folder cannot be created", [](World& w) { w.files.faults = {{"mkdir", "extracted"}}; }, false,
       "Error while creating extracted folder", "mkdir *: injected fault", DownloadFolder::kKept, false,
       Install::kUntouched, {}, {}, none},
      {"extraction fails", [](World& w) { w.server.unzipErr = base::Error::New("x/../../y is an illegal filepath"); },
       false, "Error while extracting zip folder", "x/../../y is an illegal filepath", DownloadFolder::kMovedAside, false,
       Install::kUntouched, {}, {}, none},
      {"agent service stays stop pending: logged, the run goes on",
       [](World& w) {
         w.services.state = winservice::kStateStopPending;
         w.services.refuseStarts = 0;
         Confirmed(w);
       },
       true, "", "", DownloadFolder::kKept, true, Install::kUpgraded, {"start"}, up,
       std::vector<std::chrono::nanoseconds>(45, 3s), true, 900s,
       "E! Unable to stop the service going to terminate the process and upgrade now"},
      {"first process list fails, the second finds nothing",
       [](World& w) {
         w.processes.failLists = 1;
         Confirmed(w);
       },
       true, "", "", DownloadFolder::kKept, true, Install::kUpgraded, stop_start, up, {15s}, true},
      {"an agent process survives both kills",
       [](World& w) { w.processes.unkillable = {11}; }, false,
       "Unable to terminate all Quillmar process hence rolling back",
       "Unable to terminate all Quillmar process hence rolling back", DownloadFolder::kKept, false, Install::kUntouched,
       stop_start, {}, {15s}},
      {"backup fails half-way: set aside, agent started again",
       [](World& w) { w.files.faults = {{"copy-to", "backup/bin/agent.dll"}}; }, false, "Error while taking Folder backup",
       "*incomplete: 1 entries failed, the first: copy-to *: injected fault", DownloadFolder::kMovedAside, false,
       Install::kUntouched, stop_start, {}, none},
      {"too little room for the backup and a margin: no copy, set aside, agent started again",
       [](World& w) { w.files.freeBytes = (64ull << 20) + 20; }, false, "Error while taking Folder backup",
       "not enough free space for the backup in *: 67108884 bytes free, 67108892 needed", DownloadFolder::kMovedAside, false,
       Install::kUntouched, stop_start, {}, none},
      {"installer fails, rollback succeeds",
       [](World& w) { w.processes.installerExit = {{"preupgrade", 3}}; }, false,
       "Agent upgrade failed and reverted to previous version", "PreUprade Invokation failed", DownloadFolder::kKept,
       true, Install::kRestored, {"stop", "start"}, {"preupgrade", "prerevert", "postrevert"}, none},
      {"install copy fails half-way, rollback succeeds",
       [](World& w) { w.files.faults = {{"copy-from", "extracted/bin/quillmar.exe"}}; }, false,
       "Agent upgrade failed and reverted to previous version",
       "*incomplete: 1 entries failed, the first: copy-from *: injected fault", DownloadFolder::kKept, true,
       Install::kRestored, {"stop", "start"}, {"preupgrade", "prerevert", "postrevert"}, none},
      {"install fails, rollback fails",
       [](World& w) {
         w.processes.installerExit = {{"postupgrde", 1}};
         w.files.faults = {{"readdir", "backup"}};
       },
       false, "Error while rollback of agent upgrade failure", "Upgrage agent Roll Back  FailsError while Rollback the Folder",
       DownloadFolder::kKept, true, Install::kUpgraded, stop_start, up_and_back, none},
      {"agent start fails, rollback succeeds", [](World& w) { w.services.failStatusAt = {2}; }, false,
       "Error in starting Service in the upgrade and rolling back to older version", "Error while starting upgrade service",
       DownloadFolder::kKept, true, Install::kRestored, stop_start, up_and_back, none},
      {"agent start fails, rollback fails", [](World& w) { w.services.failStatusAt = {2, 3, 4}; }, false,
       "Error in starting Service after rollback in ServiceStart failuare",
       "Error while rolling backError in Rollback the service", DownloadFolder::kKept, true, Install::kRestored, {"stop"},
       up_and_back, none},
      {"no confirmation: rolled back after the wait", [](World&) {}, false,
       "Rolled back to previous version since service didn't communicate ",
       "Agent shutdown failsAgent Stop not called for configured time and rolled back to previous version",
       DownloadFolder::kKept, true, Install::kRestored, {"stop", "start", "stop", "start"}, up_and_back, none, true, 900s,
       "waitTillAgentRequestStop initiating rollback"},
      {"confirmation arrives", Confirmed, true, "", "", DownloadFolder::kKept, true, Install::kUpgraded, stop_start, up,
       none, true, 900s, "I! [upgrade] * already deleted"},
      {"a revert takes the same road",
       [](World& w) {
         w.conf->IsUpgrade = false;
         Confirmed(w);
       },
       true, "", "", DownloadFolder::kKept, true, Install::kUpgraded, stop_start, up, none, true, 900s,
       "I! [upgrade] in StartUpgrade Coming for revert"},
      {"a shutdown_timeout of zero waits the default 15 minutes",
       [](World& w) { w.conf->ShutdownTimeOut.Duration = 0; }, false,
       "Rolled back to previous version since service didn't communicate ",
       "Agent shutdown failsAgent Stop not called for configured time and rolled back to previous version",
       DownloadFolder::kKept, true, Install::kRestored, {"stop", "start", "stop", "start"}, up_and_back, none, true, 15min,
       "E! [upgrade] shutdown_timeout 0s is not positive: waiting the default 15m0s"},
  };
}

// "*" stands for any text, so rows need not spell out temporary paths.
bool Matches(const std::string& pattern, const std::string& text) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t star = pattern.find('*', start);
    parts.push_back(pattern.substr(start, star - start));
    if (star == std::string::npos) break;
    start = star + 1;
  }
  if (parts.size() == 1) return text == pattern;
  if (text.compare(0, parts.front().size(), parts.front()) != 0) return false;
  size_t pos = parts.front().size();
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    pos = text.find(parts[i], pos);
    if (pos == std::string::npos) return false;
    pos += parts[i].size();
  }
  const std::string& last = parts.back();
  return text.size() >= pos + last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0;
}

class DecisionTable : public ::testing::Test {};

TEST_F(DecisionTable, EveryRow) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    testing_support::TempDir dir;
    const fs::path home = dir.path() / "Quill Mar";
    WriteTree(home, kInstalled);
    WriteTree(home, {{"logs/upgrade.log", "old lines"}, {"patch/updateVersion.conf", "1234"}});

    World w;
    w.conf->HomeFolder = paths::ToUtf8(home);
    w.conf->Version = 1234;
    w.conf->IsUpgrade = true;
    w.conf->ShutdownTimeOut.Duration = std::chrono::nanoseconds(900s).count();
    w.processes.running = {{11, "quillmar.exe", {}}, {12, "quillmarticket.exe", {}}, {13, "quillmar2.exe", {}}};
    w.server.package = kPackage;
    row.arrange(w);

    testing_support::ScopedLogCapture log;
    upgrade::UpGrade up = upgrade::NewUpgradeAgent(w.conf, {w.agentName, w.services, w.processes, w.files, w.server, w.clock, w.journal, w.bootStart, w.control});
    EXPECT_FALSE(up.Run(w.ctx));

    const std::string kErrorLine = "E! [upgrade] error in Run while getting error message ";
    const size_t at = log.text().find(kErrorLine);
    if (row.error.empty()) {
      EXPECT_EQ(at, std::string::npos) << log.text();
    } else {
      ASSERT_NE(at, std::string::npos) << log.text();
      const size_t from = at + kErrorLine.size() + 1;  // the literal's blank, then the joining one
      const std::string err = log.text().substr(from, log.text().find('|', from) - from);
      EXPECT_TRUE(Matches(row.error, err)) << err;
    }
    if (!row.logged.empty()) {
      EXPECT_TRUE(Matches("*|" + row.logged + "|*", "|" + log.text())) << log.text();
    }

    std::vector<std::pair<bool, std::string>> reports;
    if (row.successReportFirst) reports.push_back({true, kSuccess});
    reports.push_back({row.status, row.message});
    EXPECT_EQ(w.server.reports, reports);
    EXPECT_FALSE(fs::exists(home / "patch" / "updateVersion.conf"));
    EXPECT_EQ(w.clock.waits, row.successReportFirst ? std::vector<std::chrono::nanoseconds>{row.wait}
                                                    : std::vector<std::chrono::nanoseconds>{});

    const fs::path download = home / "patch" / "1234";
    const fs::path failed = home / "patch" / "failedupgrade" / "1234" / "1700000000";
    EXPECT_EQ(fs::exists(download), row.folder == DownloadFolder::kKept);
    EXPECT_EQ(fs::exists(failed), row.folder == DownloadFolder::kMovedAside);
    if (row.folder == DownloadFolder::kMovedAside) {
      EXPECT_TRUE(fs::exists(failed / "patch_1700000000.zip"));
    }
    EXPECT_EQ(fs::exists(download / "backup"), row.backup);
    if (row.backup) {
      EXPECT_EQ(ReadTree(download / "backup"), kInstalled);
    }

    Tree upgraded = kInstalled;
    for (const auto& [name, content] : kPackage) upgraded[name] = content;
    const Tree now = ReadTree(home, {"logs", "patch"});
    switch (row.install) {
      case Install::kUntouched:
        EXPECT_EQ(now, kInstalled);
        break;
      case Install::kUpgraded:
        EXPECT_EQ(now, upgraded);
        break;
      case Install::kRestored:
        for (const auto& [name, content] : kInstalled) EXPECT_EQ(now.count(name) ? now.at(name) : "<missing>", content) << name;
        for (const auto& [name, content] : now) EXPECT_TRUE(kInstalled.count(name) || kPackage.count(name)) << name;
        break;
    }
    EXPECT_TRUE(fs::exists(home / "logs" / "upgrade.log"));

    EXPECT_EQ(w.services.requests, row.serviceRequests);
    EXPECT_EQ(w.processes.installer, row.installerTasks);
    EXPECT_EQ(w.clock.pauses, row.pauses);
    EXPECT_EQ(w.services.names, (w.services.statusCalls ? std::set<std::string>{"QuillMar Agent"} : std::set<std::string>{}));
  }
}

}  // namespace
