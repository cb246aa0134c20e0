// A run cut at any point ends applied or rolled back: the journal of each
// phase, recovery at the next start, the stop request that waits for the
// files to settle, and the installer that never ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/base/paths.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "updatemanager/upgrade/tests/fakes.h"
#include "updatemanager/upgrade/tests/tree.h"
#include "updatemanager/upgrade/upgrade.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace upgrade_fakes;
using upgrade::Phase;

const Tree kOld = {{"bin/quillmar.exe", "old agent"}, {"conf/a.conf", "old conf"}};
const Tree kPackage = {{"bin/quillmar.exe", "new agent"}, {"bin/installer.exe", "installer"}};

// An installation at home, version file 1234, the package on offer.
class Recovery : public ::testing::Test, protected FakeBench {
 protected:
  Recovery() {
    home = dir.path() / "Quill Mar";
    WriteTree(home, kOld);
    WriteTree(home, {{"patch/updateVersion.conf", "1234"}});
    up.Config->HomeFolder = paths::ToUtf8(home);
    up.Config->Version = 1234;
    up.Config->IsUpgrade = true;
    up.Config->ShutdownTimeOut.Duration = std::chrono::nanoseconds(900s).count();
    processes.running = {{11, "quillmar.exe", {}}};
    server.package = kPackage;
  }

  // What a run cut in phase leaves: the backup (complete from kInstalling
  // on), the package extracted, the installation mixed when the install had
  // begun, the agent stopped, and the journal.
  void CutIn(Phase phase) {
    const fs::path download = home / "patch" / "1234";
    WriteTree(download / "extracted", kPackage);
    WriteTree(download / "backup", phase == Phase::kBackingUp ? Tree{{"bin/quillmar.exe", "old agent"}} : kOld);
    if (phase >= Phase::kInstalling) WriteTree(home, {{"bin/quillmar.exe", "new agent"}});
    services.state = phase == Phase::kAwaitingConfirmation ? winservice::kStateRunning : winservice::kStateStopped;
    upgrade::JournalRecord r;
    r.phase = phase;
    r.version = 1234;
    r.download = paths::ToUtf8(download);
    r.backup = paths::ToUtf8(download / "backup");
    r.extracted = paths::ToUtf8(download / "extracted");
    r.deadline = 1700000900;
    journal.stored = r;
    up.Config->Version = 0;  // the next start has not read the version file yet
  }

  // The old installation and fresh fakes, then a run cut in phase: one row
  // of a table of cuts.
  void CutAfresh(Phase phase) {
    fs::remove_all(home);
    WriteTree(home, kOld);
    journal = FakeJournal();
    services = FakeServices();
    processes = FakeProcesses();
    server.reports.clear();
    bootStart.settings.clear();
    CutIn(phase);
  }

  Tree Installed() const { return ReadTree(home, {"logs", "patch"}); }

  testing_support::TempDir dir;
  testing_support::ScopedLogCapture log;
  fs::path home;
  base::Context ctx;
};

TEST_F(Recovery, EveryPhaseEndsWithTheAgentRunningOnOneWholeVersion) {
  struct Case {
    Phase phase;
    bool agentRunsAfterCut;  // only for the wait: the new agent was started
    Tree installed;
    std::vector<std::string> tasks;
    std::pair<bool, std::string> report;
  };
  const std::vector<std::string> revert = {"prerevert", "postrevert"};
  Tree upgraded = kOld;
  upgraded["bin/quillmar.exe"] = "new agent";
  const Case cases[] = {
      {Phase::kStoppingAgent, false, kOld, {}, {false, "Interrupted upgrade to 1234 rolled back to previous version"}},
      {Phase::kBackingUp, false, kOld, {}, {false, "Interrupted upgrade to 1234 rolled back to previous version"}},
      {Phase::kInstalling, false, kOld, revert, {false, "Interrupted upgrade to 1234 rolled back to previous version"}},
      {Phase::kStartingAgent, false, kOld, revert, {false, "Interrupted upgrade to 1234 rolled back to previous version"}},
      {Phase::kAwaitingConfirmation, true, upgraded, {}, {true, ""}},
      {Phase::kAwaitingConfirmation, false, kOld, revert,
       {false, "Rolled back to previous version since service didn't communicate "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(upgrade::PhaseName(c.phase)) + (c.agentRunsAfterCut ? " agent runs" : ""));
    CutAfresh(c.phase);
    if (c.phase == Phase::kAwaitingConfirmation) {
      if (c.agentRunsAfterCut) {
        WriteTree(home, {{"bin/quillmar.exe", "new agent"}});
      } else {
        services.state = winservice::kStateStopped;
      }
    }

    ASSERT_FALSE(up.Recover());

    EXPECT_EQ(Installed(), c.installed);
    EXPECT_EQ(services.state, winservice::kStateRunning) << "the agent runs";
    EXPECT_EQ(processes.installer, c.tasks);
    EXPECT_EQ(server.reports, (std::vector<std::pair<bool, std::string>>{c.report}));
    EXPECT_EQ(journal.stored, std::nullopt) << "the outcome is final";
    EXPECT_EQ(bootStart.settings, std::vector<bool>{false}) << "back to manual start";
    EXPECT_FALSE(control.ChangingFiles());
  }
}

// The configuration or the identity did not load: the installation is put
// right and the agent started all the same; the report waits in the journal
// for the first start that loads them, and the restore is not done twice.
TEST_F(Recovery, WithoutConfigurationTheReportWaitsForTheNextStartThatHasOne) {
  struct Case {
    Phase phase;
    Tree installed;
    std::vector<std::string> tasks;
    std::pair<bool, std::string> report;
  };
  Tree upgraded = kOld;
  upgraded["bin/quillmar.exe"] = "new agent";
  const Case cases[] = {
      {Phase::kInstalling, kOld, {"prerevert", "postrevert"},
       {false, "Interrupted upgrade to 1234 rolled back to previous version"}},
      {Phase::kAwaitingConfirmation, upgraded, {}, {true, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(upgrade::PhaseName(c.phase));
    CutAfresh(c.phase);
    if (c.phase == Phase::kAwaitingConfirmation) WriteTree(home, {{"bin/quillmar.exe", "new agent"}});
    const std::shared_ptr<config::Config> loaded = up.Config;
    up.Config = std::make_shared<config::Config>();  // nothing loaded but the installation's place
    up.Config->HomeFolder = paths::ToUtf8(home);

    ASSERT_FALSE(up.RecoverWithoutReport());

    EXPECT_EQ(Installed(), c.installed);
    EXPECT_EQ(services.state, winservice::kStateRunning);
    EXPECT_EQ(processes.installer, c.tasks);
    EXPECT_TRUE(server.reports.empty());
    ASSERT_TRUE(journal.stored.has_value());
    EXPECT_EQ(journal.stored->phase, Phase::kReportPending);
    EXPECT_EQ(bootStart.settings, std::vector<bool>{false}) << "nothing left to repair at boot";
    EXPECT_FALSE(control.ChangingFiles());
    EXPECT_NE(log.text().find("the outcome of the interrupted upgrade is reported at the next start"),
              std::string::npos);

    // Another start without a configuration: nothing is redone or sent.
    const std::vector<std::string> requests = services.requests;
    ASSERT_FALSE(up.RecoverWithoutReport());
    EXPECT_EQ(services.requests, requests);
    EXPECT_EQ(processes.installer, c.tasks);
    EXPECT_TRUE(server.reports.empty());
    ASSERT_TRUE(journal.stored.has_value());

    // The first start that loads it sends the report of the cut run, once.
    up.Config = loaded;
    up.Config->Version = 0;
    std::int64_t reportedVersion = 0;
    server.duringReport = [&] { reportedVersion = up.Config->Version; };
    ASSERT_FALSE(up.Recover());
    server.duringReport = nullptr;
    EXPECT_EQ(server.reports, (std::vector<std::pair<bool, std::string>>{c.report}));
    EXPECT_EQ(reportedVersion, 1234) << "the report names the interrupted version";
    EXPECT_EQ(up.Config->Version, 0) << "the version file is read afterwards";
    EXPECT_EQ(services.requests, requests);
    EXPECT_EQ(processes.installer, c.tasks);
    EXPECT_EQ(Installed(), c.installed);
    EXPECT_EQ(journal.stored, std::nullopt);
    ASSERT_FALSE(up.Recover());
    EXPECT_EQ(server.reports.size(), 1u);
  }
}

TEST_F(Recovery, NoJournalNoAction) {
  ASSERT_FALSE(up.Recover());
  EXPECT_TRUE(server.reports.empty());
  EXPECT_TRUE(services.requests.empty());
  EXPECT_TRUE(bootStart.settings.empty());
}

// A file that cannot be replaced (held open by another program, say): the
// revert tasks still run and the agent still starts; the error is reported,
// and the journal stays so that the next start tries again and no run
// empties the folder with the backup meanwhile.
TEST_F(Recovery, RestoreThatCannotReplaceOneFile) {
  CutIn(Phase::kInstalling);
  files.faults = {{"copy-to", "bin/quillmar.exe"}};
  const base::Error err = up.Recover();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("Error while Rollback the Folder"), std::string::npos) << err.Text();
  EXPECT_EQ(processes.installer, (std::vector<std::string>{"prerevert", "postrevert"}));
  EXPECT_EQ(services.requests, (std::vector<std::string>{"start"}));
  EXPECT_EQ(services.state, winservice::kStateRunning);
  EXPECT_EQ(server.reports,
            (std::vector<std::pair<bool, std::string>>{{false, "Interrupted upgrade to 1234 could not be rolled back"}}));
  ASSERT_TRUE(journal.stored.has_value());

  // The ordinary run refuses to empty the journaled folder.
  up.Config->Version = 1234;
  server.reports.clear();
  EXPECT_FALSE(up.Run(ctx));
  EXPECT_EQ(server.reports,
            (std::vector<std::pair<bool, std::string>>{{false, "Error while Creating Download Folder"}}));
  EXPECT_TRUE(fs::exists(home / "patch" / "1234" / "backup" / "conf" / "a.conf"));
}

TEST_F(Recovery, JournalFollowsEveryPhaseAndBootStartFollowsTheJournal) {
  clock.duringWait = [this] { ctx.Cancel(); };  // the new agent confirms
  EXPECT_FALSE(up.Run(ctx));
  EXPECT_EQ(journal.phases, (std::vector<Phase>{Phase::kStoppingAgent, Phase::kBackingUp, Phase::kInstalling,
                                                Phase::kStartingAgent, Phase::kAwaitingConfirmation}));
  EXPECT_EQ(journal.stored, std::nullopt);
  EXPECT_EQ(bootStart.settings, (std::vector<bool>{true, false}));
}

TEST_F(Recovery, WithoutAJournalTheAgentIsNotTouched) {
  journal.failWrites = true;
  EXPECT_FALSE(up.Run(ctx));
  EXPECT_TRUE(services.requests.empty());
  EXPECT_EQ(Installed(), kOld);
  EXPECT_EQ(server.reports,
            (std::vector<std::pair<bool, std::string>>{{false, "Error while writing the upgrade journal"}}));
}

// A stop request while the installer runs: the process is held (the run says
// it changes files), the install finishes, the agent starts, and the run
// rolls back at once instead of taking the stop as the new agent's
// confirmation: two reports.
TEST_F(Recovery, StopRequestInTheMiddleOfTheInstaller) {
  bool changingDuringInstaller = false;
  processes.duringTask["postupgrde"] = [&] {
    ctx.Cancel();
    changingDuringInstaller = control.ChangingFiles();
  };
  EXPECT_FALSE(up.Run(ctx));
  EXPECT_TRUE(changingDuringInstaller);
  EXPECT_EQ(processes.installer, (std::vector<std::string>{"preupgrade", "postupgrde", "prerevert", "postrevert"}));
  EXPECT_EQ(Installed(), (Tree{{"bin/quillmar.exe", "old agent"}, {"bin/installer.exe", "installer"},
                              {"conf/a.conf", "old conf"}}));
  EXPECT_EQ(server.reports, (std::vector<std::pair<bool, std::string>>{
                                {true, "Successfully upgraded to 1234"},
                                {false, "Rolled back to previous version since service didn't communicate "}}));
  EXPECT_TRUE(clock.Waits().empty()) << "no 15-minute wait for a confirmation that cannot come";
  EXPECT_FALSE(control.ChangingFiles());
  EXPECT_EQ(journal.stored, std::nullopt);
}

TEST_F(Recovery, StopRequestBeforeTheAgentIsStoppedEndsTheRunAtOnce) {
  ctx.Cancel();
  EXPECT_FALSE(up.Run(ctx));
  EXPECT_TRUE(services.requests.empty());
  EXPECT_TRUE(journal.phases.empty());
  EXPECT_EQ(server.reports, (std::vector<std::pair<bool, std::string>>{
                                {false, "Upgrade stopped on request before the agent was stopped"}}));
}

// A shutdown during the wait is no confirmation: no final report, the
// journal stays for the next start, and the updater still starts at boot.
TEST_F(Recovery, ShutdownDuringTheWaitLeavesTheJournal) {
  clock.duringWait = [this] {
    control.NoteShutdown();
    ctx.Cancel();
  };
  EXPECT_FALSE(up.Run(ctx));
  EXPECT_EQ(server.reports, (std::vector<std::pair<bool, std::string>>{{true, "Successfully upgraded to 1234"}}));
  ASSERT_TRUE(journal.stored.has_value());
  EXPECT_EQ(journal.stored->phase, Phase::kAwaitingConfirmation);
  EXPECT_EQ(journal.stored->deadline, 1700000000 + 900);
  EXPECT_EQ(bootStart.settings, std::vector<bool>{true});
}

TEST_F(Recovery, InstallerThatNeverEndsIsEndedAtItsLimitAndRolledBack) {
  processes.endless = {"postupgrde"};
  EXPECT_FALSE(up.Run(ctx));
  ASSERT_FALSE(processes.installerLimits.empty());
  EXPECT_EQ(processes.installerLimits[1], std::optional<std::chrono::nanoseconds>(30min));
  EXPECT_EQ(processes.installer, (std::vector<std::string>{"preupgrade", "postupgrde", "prerevert", "postrevert"}));
  EXPECT_EQ(Installed(), (Tree{{"bin/quillmar.exe", "old agent"}, {"bin/installer.exe", "installer"},
                              {"conf/a.conf", "old conf"}}));
  EXPECT_EQ(server.reports, (std::vector<std::pair<bool, std::string>>{
                                {false, "Agent upgrade failed and reverted to previous version"}}));
  EXPECT_EQ(services.state, winservice::kStateRunning);
}

// A start that failed all its attempts after the install is a failure:
// rolled back now, not a 15-minute wait for a confirmation that cannot come.
TEST_F(Recovery, AgentThatNeverStartsAfterTheInstallIsRolledBack) {
  services.refuseStarts = 3;
  EXPECT_FALSE(up.Run(ctx));
  EXPECT_TRUE(clock.Waits().empty());
  EXPECT_EQ(processes.installer, (std::vector<std::string>{"preupgrade", "postupgrde", "prerevert", "postrevert"}));
  EXPECT_EQ(server.reports.size(), 1u);
  EXPECT_FALSE(server.reports[0].first);
  EXPECT_EQ(Installed(), (Tree{{"bin/quillmar.exe", "old agent"}, {"bin/installer.exe", "installer"},
                              {"conf/a.conf", "old conf"}}));
}

}  // namespace
