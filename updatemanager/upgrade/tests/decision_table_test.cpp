// Every outcome of one upgrade run, row by row, on a real installation folder
// with a fake service manager, process table, server and clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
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

// The installation every row starts from: one file the package replaces, one it leaves alone and
// one outside bin. Merged with kPackage it gives five files, with bin/quillmar.exe holding the
// package's content.
const Tree kInstalled = {
    {"bin/quillmar.exe", "old agent"},
    {"bin/agent.dll", "old library"},
    {"conf/assetinfo.conf", "identity"},
};
// Shares only bin/quillmar.exe with kInstalled and adds two files, so a restore may leave those
// two behind while the kRestored check still passes.
const Tree kPackage = {
    {"bin/quillmar.exe", "new agent"},
    {"bin/added.dll", "only in the new package"},
    {"bin/installer.exe", "installer"},
};

// How the home folder must look after the run; logs and patch are left out of the comparison.
enum class Install {
  kUntouched,  // exactly as before the run
  kUpgraded,   // the package copied over what was there
  kRestored,   // every earlier file as before; files only the package added may stay
};
// kKept: patch/1234 still exists. kMovedAside: only the folder under patch/failedupgrade exists,
// holding the zip. kNone: neither exists.
enum class DownloadFolder { kNone, kKept, kMovedAside };

// Everything one run touches. The row's arrange step changes it after the test body's defaults and
// before the engine is built.
struct World {
  World() {
    // These are the seven fakes that derive from Noting, so their events land interleaved in call
    // order; agentName and control note nothing.
    for (Noting* fake : std::initializer_list<Noting*>{&journal, &bootStart, &clock, &services, &processes, &files, &server}) {
      fake->timeline = &timeline;
    }
  }
  Timeline timeline;
  FakeJournal journal;
  FakeBootStart bootStart;
  upgrade::RunControl control;
  FakeAgentName agentName;
  FakeClock clock;
  FakeServices services;
  FakeProcesses processes;
  FaultyFileOps files;
  FakeServer server;
  // The context handed to Run; Confirmed cancels it while the engine waits.
  base::Context ctx;
  // Shared with the engine, so settings made before NewUpgradeAgent are the ones the run reads.
  std::shared_ptr<config::Config> conf = std::make_shared<config::Config>();
};

// One line of the timeline per entry; an entry ending in " xN" stands for N
// equal lines.
using Steps = std::vector<std::string>;

// One decision-table row. The defaults describe a failed run that leaves everything as it was:
// false status, no download folder, no backup and an untouched installation.
struct Row {
  const char* name;
  std::function<void(World&)> arrange;
  Steps timeline;  // what the fakes were asked, in order
  // The status of the last report the server receives.
  bool status = false;
  std::string message;
  std::string error;  // the error's full text; "" when the run succeeds
  DownloadFolder folder = DownloadFolder::kNone;
  // When true, patch/1234/backup must hold exactly kInstalled and extracted exactly kPackage.
  bool backup = false;
  Install install = Install::kUntouched;
  // Rows that reach the wait for the new agent's confirmation.
  bool successReportFirst = false;
  std::string logged;  // a line the run must write, when given
};

// The report expected before the wait in rows where successReportFirst is set.
const char kSuccess[] = "Successfully upgraded to 1234";

// The new agent's stop request reaches the run while it waits.
void Confirmed(World& w) {
  // FakeClock::WaitCancelled runs this before the base clock looks at ctx, so the same wait sees
  // the cancellation. The lambda captures w by reference, and World outlives the run.
  w.clock.duringWait = [&w] { w.ctx.Cancel(); };
}

// The pieces joined into one timeline, each " xN" entry written out N times.
Steps Join(std::initializer_list<Steps> pieces) {
  // Each counted entry is expanded in place. For example, "sleep 3s x44" becomes 44 lines of
  // "sleep 3s", while "list" stays as one line.
  Steps out;
  for (const Steps& piece : pieces) {
    for (const std::string& entry : piece) {
      // Only the last " x" is taken, so a name with an earlier " x" in it still works.
      const size_t x = entry.rfind(" x");
      // At least one character must follow " x", and all of them must be digits. An entry ending
      // in a bare " x" is kept as it stands.
      const bool counted = x != std::string::npos && x + 2 < entry.size() &&
                           entry.find_first_not_of("0123456789", x + 2) == std::string::npos;
      const int n = counted ? std::stoi(entry.substr(x + 2)) : 1;
      out.insert(out.end(), n, counted ? entry.substr(0, x) : entry);
    }
  }
  return out;
}

// Pieces many rows share.
// The download folder made anew and private.
const Steps kFolderMade = {"patch information", "journal read: none", "mkdir home", "removeall download",
                           "mkdir private download"};
// Folder setup, then the download, the extracted folder and the unzip. "removeall download" comes
// before the private mkdir, so no leftover content survives into the new folder.
const Steps kFetched = Join({kFolderMade, {"download", "mkdir extracted", "unzip"}});
// Of the three running processes, only pids 11 and 12 get a kill here.
const Steps kAgentQuieted = {"journal stopping-agent", "boot start automatic", "stop", "list", "kill 11", "kill 12"};
// Three copies, one for each file of kInstalled; logs/upgrade.log and patch/updateVersion.conf are
// not copied.
const Steps kBackedUp = {"journal backing-up", "mkdir backup x3", "copy home > backup x2", "mkdir backup",
                         "copy home > backup"};
// One copy per package file, bracketed by the two installer tasks under the names the engine
// passes.
const Steps kPackageInstalled = {"journal installing", "installer preupgrade", "mkdir home x2", "copy extracted > home x3",
                          "installer postupgrde"};
// The success report goes out before the patch file is removed and before the 900s wait, which is
// the ShutdownTimeOut set in the test body.
const Steps kStartedAndAnnounced = {"journal starting-agent", "start", "journal awaiting-confirmation", "report true",
                                    "remove patch", "wait 900s"};
// The restore is bracketed by the revert tasks and copies the three backed-up files back.
const Steps kRestored = {"list", "installer prerevert", "mkdir home x2", "copy backup > home x2", "mkdir home",
                         "copy backup > home", "installer postrevert"};
// Failed downloads are renamed under failedupgrade instead of deleted.
const Steps kSetAside = {"mkdir failedupgrade", "rename download > failedupgrade"};
// Endings differ. Before the agent is touched, boot start is left alone. A failure sets manual
// boot start and removes the patch file. A confirmed run sets manual and reports true, with no
// remove because kStartedAndAnnounced already did it.
const Steps kSettledBeforeTheAgent = {"journal remove", "remove patch", "report false"};
const Steps kSettledFailed = {"journal remove", "boot start manual", "remove patch", "report false"};
const Steps kSettledConfirmed = {"journal remove", "boot start manual", "report true"};

// A row names only what differs from the defaults; GCC would warn of every
// member a designated initialiser leaves to its default.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
std::vector<Row> Rows() {
  // Worked number for the free-space row: 64 MiB + 20 bytes are offered, and the message asks for
  // 64 MiB + 28, where 28 is the size of kInstalled's three files (9 + 11 + 8).
  return {
      {.name = "patch information fails",
       .arrange = [](World& w) { w.server.infoErr = base::Error::New("Error while fetching Updater Information"); },
       .timeline = Join({{"patch information"}, kSettledBeforeTheAgent}),
       .message = "Unable to Fetch the patch information",
       .error = "Error while fetching Updater Information"},
      {.name = "answer version -1",
       .arrange = [](World& w) { w.server.answerVersion = -1; },
       .timeline = Join({{"patch information"}, kSettledBeforeTheAgent}),
       .message = "Download is not available or version 1234",
       .error = "version download is not available "},
      {.name = "answer version 0 (also an answer that did not decode)",
       .arrange = [](World& w) { w.server.answerVersion = 0; },
       .timeline = Join({{"patch information"}, kSettledBeforeTheAgent}),
       .message = "Download is not available or version 1234",
       .error = "version download is not available "},
      {.name = "download folder cannot be created",
       .arrange = [](World& w) { w.files.faults = {{"mkdir", "patch/1234"}}; },
       .timeline = Join({kFolderMade, kSettledBeforeTheAgent}),
       .message = "Error while Creating Download Folder",
       .error = "mkdir *: injected fault"},
      {.name = "leftover download folder: its contents go before it is used again",
       .arrange =
           [](World& w) {
             // Stale entries in backup and extracted. Because the row expects those folders to
             // equal kInstalled and kPackage exactly, stale.dll and stale.exe must be gone.
             WriteTree(paths::FromUtf8(w.conf->HomeFolder) / "patch" / "1234",
                       {{"backup/bin/quillmar.exe", "stale backup"},
                        {"backup/bin/stale.dll", "only in the stale backup"},
                        {"extracted/bin/quillmar.exe", "stale package"},
                        {"extracted/bin/stale.exe", "only in the stale package"},
                        {"patch_1600000000.zip", "stale zip"}});
             Confirmed(w);
           },
       .timeline = Join({kFetched, kAgentQuieted, kBackedUp, kPackageInstalled, kStartedAndAnnounced, kSettledConfirmed}),
       .status = true,
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kUpgraded,
       .successReportFirst = true},
      {.name = "download fails",
       .arrange =
           [](World& w) {
             // The expected error text shows the wrapped message and its cause joined with nothing
             // between them.
             w.server.downloadErr = base::Error::Wrap("Error while downloading file", base::Error::New("bad status: 404"));
             // This text, not the error, becomes the report's message.
             w.server.downloadMessage = "Error while downloading file";
           },
       .timeline = Join({kFolderMade, {"download"}, kSetAside, kSettledBeforeTheAgent}),
       .message = "Error while downloading file",
       .error = "Error while downloading filebad status: 404",
       .folder = DownloadFolder::kMovedAside},
      {.name = "MD5 sum cannot be computed",
       .arrange =
           [](World& w) {
             // Error text and report message differ in case, and the row checks each one
             // separately.
             w.server.downloadErr = base::Error::New("Error while checking MD5Sum");
             w.server.downloadMessage = "Error while checking Md5Sum";
           },
       .timeline = Join({kFolderMade, {"download"}, kSetAside, kSettledBeforeTheAgent}),
       .message = "Error while checking Md5Sum",
       .error = "Error while checking MD5Sum",
       .folder = DownloadFolder::kMovedAside},
      {.name = "MD5 sum differs",
       .arrange =
           [](World& w) {
             // Same split: a short error text and a longer report message.
             w.server.downloadErr = base::Error::New("Md5Sum mismatches");
             w.server.downloadMessage = "Md5Sum mismatches with the file downloaded";
           },
       .timeline = Join({kFolderMade, {"download"}, kSetAside, kSettledBeforeTheAgent}),
       .message = "Md5Sum mismatches with the file downloaded",
       .error = "Md5Sum mismatches",
       .folder = DownloadFolder::kMovedAside},
      {.name = "extracted folder cannot be created",
       .arrange = [](World& w) { w.files.faults = {{"mkdir", "extracted"}}; },
       .timeline = Join({kFolderMade, {"download", "mkdir extracted"},
                         kSettledBeforeTheAgent}),
       .message = "Error while creating extracted folder",
       .error = "mkdir *: injected fault",
       .folder = DownloadFolder::kKept},
      {.name = "extraction fails",
       .arrange = [](World& w) { w.server.unzipErr = base::Error::New("x/../../y is an illegal filepath"); },
       .timeline = Join({kFetched, kSetAside, kSettledBeforeTheAgent}),
       .message = "Error while extracting zip folder",
       .error = "x/../../y is an illegal filepath",
       .folder = DownloadFolder::kMovedAside},
      {.name = "agent service stays stop pending: logged, the run goes on",
       .arrange =
           [](World& w) {
             // The service is already stop pending, so no stop request is expected. Instead come
             // 44 three-second sleeps before the kills, then one more sleep and list.
             w.services.state = winservice::kStateStopPending;
             Confirmed(w);
           },
       .timeline = Join({kFetched,
                         {"journal stopping-agent", "boot start automatic", "sleep 3s x44", "list", "kill 11",
                          "kill 12", "sleep 3s", "list"},
                         kBackedUp, kPackageInstalled, kStartedAndAnnounced, kSettledConfirmed}),
       .status = true,
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kUpgraded,
       .successReportFirst = true,
       .logged = "E! Unable to stop the service going to terminate the process and upgrade now"},
      {.name = "first process list fails, the second finds the agent",
       .arrange =
           [](World& w) {
             // The first List fails, and the engine sleeps 15s before listing again.
             w.processes.failLists = 1;
             Confirmed(w);
           },
       .timeline = Join({kFetched,
                         {"journal stopping-agent", "boot start automatic", "stop", "list fails", "sleep 15s", "list",
                          "kill 11", "kill 12"},
                         kBackedUp, kPackageInstalled, kStartedAndAnnounced, kSettledConfirmed}),
       .status = true,
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kUpgraded,
       .successReportFirst = true},
      {.name = "both process lists fail: nothing known to kill, the run goes on",
       .arrange =
           [](World& w) {
             // Both lists fail, so nothing is killed and the run carries on to the backup.
             w.processes.failLists = 2;
             Confirmed(w);
           },
       .timeline = Join({kFetched,
                         {"journal stopping-agent", "boot start automatic", "stop", "list fails", "sleep 15s",
                          "list fails"},
                         kBackedUp, kPackageInstalled, kStartedAndAnnounced, kSettledConfirmed}),
       .status = true,
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kUpgraded,
       .successReportFirst = true},
      {.name = "an agent process survives both kills",
       .arrange = [](World& w) { w.processes.unkillable = {11}; },
       .timeline = Join({kFetched, kAgentQuieted, {"sleep 15s", "list", "kill 11", "start"}, kSettledFailed}),
       .message = "Unable to terminate all Quillmar process hence rolling back",
       .error = "Unable to terminate all Quillmar process hence rolling back",
       .folder = DownloadFolder::kKept},
      {.name = "backup fails half-way: set aside, agent started again",
       .arrange = [](World& w) { w.files.faults = {{"copy-to", "backup/bin/agent.dll"}}; },
       .timeline = Join({kFetched, kAgentQuieted, kBackedUp, kSetAside,
                         {"start", "journal remove", "boot start manual", "remove patch", "removeall failedupgrade",
                          "report false"}}),
       .message = "Error while taking Folder backup",
       .error = "*incomplete: 1 entries failed, the first: copy-to *: injected fault",
       .folder = DownloadFolder::kMovedAside},
      {.name = "too little room for the backup and a margin: no copy, set aside, agent started again",
       .arrange = [](World& w) { w.files.freeBytes = (64ull << 20) + 20; },
       .timeline = Join({kFetched, kAgentQuieted, {"journal backing-up", "mkdir backup"}, kSetAside,
                         {"start", "journal remove", "boot start manual", "remove patch", "removeall failedupgrade",
                          "report false"}}),
       .message = "Error while taking Folder backup",
       .error = "not enough free space for the backup in *: 67108884 bytes free, 67108892 needed",
       .folder = DownloadFolder::kMovedAside},
      {.name = "installer fails, rollback succeeds",
       .arrange = [](World& w) { w.processes.installerExit = {{"preupgrade", 3}}; },
       .timeline = Join({kFetched, kAgentQuieted, kBackedUp, {"journal installing", "installer preupgrade"}, kRestored,
                         {"start"}, kSettledFailed}),
       .message = "Agent upgrade failed and reverted to previous version",
       .error = "PreUprade Invokation failed",
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kRestored},
      {.name = "install copy fails half-way, rollback succeeds",
       .arrange = [](World& w) { w.files.faults = {{"copy-from", "extracted/bin/quillmar.exe"}}; },
       .timeline = Join({kFetched, kAgentQuieted, kBackedUp,
                         {"journal installing", "installer preupgrade", "mkdir home x2", "copy extracted > home x3"},
                         kRestored, {"start"}, kSettledFailed}),
       .message = "Agent upgrade failed and reverted to previous version",
       .error = "*incomplete: 1 entries failed, the first: copy-from *: injected fault",
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kRestored},
      {.name = "install fails, rollback fails",
       .arrange =
           [](World& w) {
             // The failing post-upgrade task comes after all three package copies, so the
             // installation stays upgraded when the restore fails.
             w.processes.installerExit = {{"postupgrde", 1}};
             // Reading the backup folder always fails. The timeline shows the restore tried three
             // times, with 10s sleeps between tries.
             w.files.faults = {{"readdir", "backup"}};
           },
       .timeline = Join({kFetched, kAgentQuieted, kBackedUp, kPackageInstalled,
                         {"list", "installer prerevert", "mkdir home"},
                         // the restore is tried twice more, the agent quieted again before each
                         {"sleep 10s", "list", "mkdir home", "sleep 10s", "list", "mkdir home"},
                         {"installer postrevert", "start"}, kSettledFailed}),
       .message = "Error while rollback of agent upgrade failure",
       .error = "Upgrage agent Roll Back  FailsError while Rollback the Folder",
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kUpgraded},
      {.name = "agent start fails, rollback succeeds",
       .arrange = [](World& w) { w.services.failStatusAt = {2}; },
       .timeline = Join({kFetched, kAgentQuieted, kBackedUp, kPackageInstalled, {"journal starting-agent", "status fails"},
                         kRestored, {"start"}, kSettledFailed}),
       .message = "Error in starting Service in the upgrade and rolling back to older version",
       .error = "Error while starting upgrade service",
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kRestored},
      {.name = "agent start fails, rollback fails",
       .arrange = [](World& w) { w.services.failStatusAt = {2, 3, 4}; },
       .timeline = Join({kFetched, kAgentQuieted, kBackedUp, kPackageInstalled, {"journal starting-agent", "status fails x2"},
                         kRestored, {"status fails"}, kSettledFailed}),
       .message = "Error in starting Service after rollback in ServiceStart failuare",
       .error = "Error while rolling backError in Rollback the service",
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kRestored},
      {.name = "no confirmation: rolled back after the wait",
       .arrange = [](World&) {},
       .timeline = Join({kFetched, kAgentQuieted, kBackedUp, kPackageInstalled, kStartedAndAnnounced, {"stop", "list"},
                         kRestored, {"start", "journal remove", "boot start manual", "report false"}}),
       .message = "Rolled back to previous version since service didn't communicate ",
       .error = "Agent shutdown failsAgent Stop not called for configured time and rolled back to previous version",
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kRestored,
       .successReportFirst = true,
       .logged = "waitTillAgentRequestStop initiating rollback"},
      {.name = "confirmation arrives",
       .arrange = Confirmed,
       .timeline = Join({kFetched, kAgentQuieted, kBackedUp, kPackageInstalled, kStartedAndAnnounced, kSettledConfirmed}),
       .status = true,
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kUpgraded,
       .successReportFirst = true,
       .logged = "I! [upgrade] * already deleted"},
      {.name = "a revert takes the same road",
       .arrange =
           [](World& w) {
             // A revert follows the same timeline; only the logged line tells it apart.
             w.conf->IsUpgrade = false;
             Confirmed(w);
           },
       .timeline = Join({kFetched, kAgentQuieted, kBackedUp, kPackageInstalled, kStartedAndAnnounced, kSettledConfirmed}),
       .status = true,
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kUpgraded,
       .successReportFirst = true,
       .logged = "I! [upgrade] in StartUpgrade Coming for revert"},
      {.name = "a shutdown_timeout of zero waits the default 15 minutes",
       .arrange = [](World& w) { w.conf->ShutdownTimeOut.Duration = 0; },
       .timeline = Join({kFetched, kAgentQuieted, kBackedUp, kPackageInstalled, kStartedAndAnnounced, {"stop", "list"},
                         kRestored, {"start", "journal remove", "boot start manual", "report false"}}),
       .message = "Rolled back to previous version since service didn't communicate ",
       .error = "Agent shutdown failsAgent Stop not called for configured time and rolled back to previous version",
       .folder = DownloadFolder::kKept,
       .backup = true,
       .install = Install::kRestored,
       .successReportFirst = true,
       .logged = "E! [upgrade] shutdown_timeout 0s is not positive: waiting the default 15m0s"},
  };
}

#pragma GCC diagnostic pop

// "*" stands for any text, so rows need not spell out temporary paths.
bool Matches(const std::string& pattern, const std::string& text) {
  // The pattern is split at each '*'. For example, "mkdir *: injected fault" gives "mkdir " and ":
  // injected fault".
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t star = pattern.find('*', start);
    parts.push_back(pattern.substr(start, star - start));
    if (star == std::string::npos) break;
    start = star + 1;
  }
  // Without a star, the text must match exactly.
  if (parts.size() == 1) return text == pattern;
  if (text.compare(0, parts.front().size(), parts.front()) != 0) return false;
  size_t pos = parts.front().size();
  // Middle parts are found left to right, each at its first place after the previous part.
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    pos = text.find(parts[i], pos);
    if (pos == std::string::npos) return false;
    pos += parts[i].size();
  }
  const std::string& last = parts.back();
  // The length guard stops the suffix from overlapping text already matched. For example, "ab*ba"
  // does not match "aba": the prefix ends at 2 and "ba" would need 4 characters.
  return text.size() >= pos + last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0;
}

// Gives EveryRow a fixture; it carries no state of its own.
class DecisionTable : public ::testing::Test {};

TEST_F(DecisionTable, EveryRow) {
  // Each row gets a fresh folder and a fresh World, so no row sees another's files or fakes.
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    testing_support::TempDir dir;
    // The folder name contains a space, so path quoting is exercised in every row.
    const fs::path home = dir.path() / "Quill Mar";
    WriteTree(home, kInstalled);
    // Extra files outside kInstalled: the log must survive, and updateVersion.conf must be gone
    // after every row.
    WriteTree(home, {{"logs/upgrade.log", "old lines"}, {"patch/updateVersion.conf", "1234"}});

    World w;
    w.conf->HomeFolder = paths::ToUtf8(home);
    w.conf->Version = 1234;
    w.conf->IsUpgrade = true;
    // ShutdownTimeOut holds a nanosecond count, so 900s is stored as 900000000000.
    w.conf->ShutdownTimeOut.Duration = std::chrono::nanoseconds(900s).count();
    // Three processes are listed, but the expected timelines only ever kill 11 and 12.
    w.processes.running = {{11, "quillmar.exe", {}}, {12, "quillmarticket.exe", {}}, {13, "quillmar2.exe", {}}};
    w.server.package = kPackage;
    w.files.home = paths::ToUtf8(home);
    // Arrange runs last, so rows override the defaults set above.
    row.arrange(w);

    // Capture begins before the engine is built, so every line the run writes is seen.
    testing_support::ScopedLogCapture log;
    upgrade::UpGrade up = upgrade::NewUpgradeAgent(w.conf, {w.agentName, w.services, w.processes, w.files, w.server, w.clock, w.journal, w.bootStart, w.control});
    // Run returns false in every row, the successful ones included.
    EXPECT_FALSE(up.Run(w.ctx));

    // The error is read back from this log line. It must be absent when the row expects success.
    const std::string kErrorLine = "E! [upgrade] error in Run while getting error message ";
    const size_t at = log.text().find(kErrorLine);
    if (row.error.empty()) {
      EXPECT_EQ(at, std::string::npos) << log.text();
    } else {
      ASSERT_NE(at, std::string::npos) << log.text();
      const size_t from = at + kErrorLine.size() + 1;  // the literal's blank, then the joining one
      // Log lines appear separated by '|'. When no '|' follows, the substring runs to the end of
      // the text.
      const std::string err = log.text().substr(from, log.text().find('|', from) - from);
      EXPECT_TRUE(Matches(row.error, err)) << err;
    }
    if (!row.logged.empty()) {
      // Wrapping the line in '|' forces a whole-line match. The leading '|' on the text lets the
      // first line match too.
      EXPECT_TRUE(Matches("*|" + row.logged + "|*", "|" + log.text())) << log.text();
    }

    std::vector<std::pair<bool, std::string>> reports;
    // Rows that reach the wait expect two reports, success first, then the final one.
    if (row.successReportFirst) reports.push_back({true, kSuccess});
    reports.push_back({row.status, row.message});
    EXPECT_EQ(w.server.reports, reports);
    EXPECT_FALSE(fs::exists(home / "patch" / "updateVersion.conf"));
    // Compared exactly, so an extra or reordered call on any fake fails the row.
    EXPECT_EQ(w.timeline.Events(), row.timeline);

    const fs::path download = home / "patch" / "1234";
    // The set-aside location the rows expect, matching the number in the fake server's zip name.
    const fs::path failed = home / "patch" / "failedupgrade" / "1234" / "1700000000";
    EXPECT_EQ(fs::exists(download), row.folder == DownloadFolder::kKept);
    EXPECT_EQ(fs::exists(failed), row.folder == DownloadFolder::kMovedAside);
    if (row.folder == DownloadFolder::kMovedAside) {
      EXPECT_TRUE(fs::exists(failed / "patch_1700000000.zip"));
    }
    // Besides existence, the backup and extracted trees are checked as exact copies when kept.
    EXPECT_EQ(fs::exists(download / "backup"), row.backup);
    if (row.backup) {
      EXPECT_EQ(ReadTree(download / "backup"), kInstalled);
      EXPECT_EQ(ReadTree(download / "extracted"), kPackage);
    }

    // Package files overwrite installed ones of the same name, and the rest are kept.
    Tree upgraded = kInstalled;
    for (const auto& [name, content] : kPackage) upgraded[name] = content;
    // logs and patch are skipped, so the download folder and log do not count as installation
    // files.
    const Tree now = ReadTree(home, {"logs", "patch"});
    switch (row.install) {
      case Install::kUntouched:
        EXPECT_EQ(now, kInstalled);
        break;
      case Install::kUpgraded:
        EXPECT_EQ(now, upgraded);
        break;
      case Install::kRestored:
        // Each earlier file must hold its old content; a missing one shows as "<missing>".
        for (const auto& [name, content] : kInstalled) EXPECT_EQ(now.count(name) ? now.at(name) : "<missing>", content) << name;
        // Any other file may only be one the package brought.
        for (const auto& [name, content] : now) EXPECT_TRUE(kInstalled.count(name) || kPackage.count(name)) << name;
        break;
    }
    EXPECT_TRUE(fs::exists(home / "logs" / "upgrade.log"));

    // If the engine asked for any service status, it asked only under the agent's name.
    EXPECT_EQ(w.services.names, (w.services.statusCalls ? std::set<std::string>{"QuillMar Agent"} : std::set<std::string>{}));
  }
}

}  // namespace
