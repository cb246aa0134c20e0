// The upgrade engine: one upgrade run over the loaded configuration, acting
// through the service manager, the process table, the file layer and the
// server it is given.
//
// This folder holds the engine and nothing else: the run and its steps
// (upgrade_run.cpp), the agent's service and processes (agent_control.cpp),
// the installation's files (install.cpp), the patch conversation and the
// package download, the seams the engine acts through (seams.h) with their
// system implementations (system_deps.cpp), and the few per-system choices
// (upgrade_<system>.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "common/base/context.h"
#include "common/base/error.h"
#include "updatemanager/config/config.h"
#include "updatemanager/output/http.h"
#include "updatemanager/upgrade/journal.h"
#include "updatemanager/upgrade/seams.h"

namespace upgrade {

// The longest an installer task may take (a build setting): past it the
// installer and its children are ended and the task counts as failed.
inline constexpr std::chrono::minutes kInstallerTimeLimit{TOVRIN_INSTALLER_TIME_LIMIT_MINUTES};

// Name tables of the copies: values repeat the keys.
using NameTable = std::map<std::string, std::string>;
// Folders skipped at the top level of every copy.
const NameTable& IgnoreFolder();
// The updater's own executable, skipped at every depth by the restore copy.
const NameTable& IgnoreFiles();
const NameTable& IgnoreFilesMacOS();

// A download folder seen by the pruning.
struct FileInfo {
  std::string Name;
  std::int64_t LastModified = 0;
};

// What a step of the run ends with: on failure the error and the message the
// final report carries to the server.
struct [[nodiscard]] StepOutcome {
  base::Error err;
  std::string message;
  // The machine shuts down during the wait: no report, and the journal stays
  // for the next start to decide.
  bool deferred = false;

  bool failed() const { return static_cast<bool>(err); }
};

// The folders of one run, all fixed by the installation and the version.
struct RunFolders {
  std::string version;   // the target version, as it names the folders
  std::string home;      // the installation
  std::string download;  // HOME/patch/<version>: package, extraction, backup
  std::string extracted;
  std::string backup;
};

RunFolders FoldersFor(const config::Config& conf);

class UpGrade {
 public:
  UpGrade(std::shared_ptr<config::Config> config, Deps deps);

  std::shared_ptr<config::Config> Config;

  // Finishes a run that a journal says was cut: rollback or confirmation,
  // then its report. Error when the installation could not be restored; the
  // journal then stays and no ordinary run may follow.
  base::Error Recover();
  // As Recover when the configuration or the identity could not be loaded:
  // the installation is put right all the same; its report, which needs
  // both, is kept in the journal and sent by the first Recover after.
  base::Error RecoverWithoutReport();
  // The whole run and its final report; the report's delivery error.
  base::Error Run(base::Context& ctx);
  // The steps of the run in order; the first failure ends it.
  StepOutcome StartUpgrade(base::Context& ctx);
  base::Error SendPatchStatus(bool status, const std::string& stausmsg);
  void DeleteVersionFile();
  std::pair<base::Error, std::string> movetoFailedUpgrade(const std::string& oldLocation);
  // Waits for the new agent's stop request (its confirmation); rolls back
  // when none came within interval.
  base::Error waitTillAgentRequestStop(base::Context& ctx, std::chrono::nanoseconds interval);

  // The agent's service and processes.
  base::Error StartService();
  base::Error StopService();
  // Kills every agent and tray process: the number whose kill failed, or -1
  // when the process list was not obtained.
  int terminateSystemTrayAndProcess();
  int killProcess();
  // (killed, error, output of the kill command).
  std::tuple<bool, base::Error, std::string> TerminateProcess(std::uint32_t pid);

  // The installation's files.
  base::Error BackupFolder(const std::string& backupFolder, const std::string& homeFolder);
  base::Error CopyFolder(const std::string& src, const std::string& dst, const NameTable* ignoreDir,
                         bool deleteIfExists, const NameTable* ignoreFiles);
  base::Error File(const std::string& src, const std::string& dst, bool deleIfExists);
  base::Error UpgradeAgent(const std::string& extractPath, const std::string& homeFolder,
                           const std::string& patchFolder);
  // True when the installer task failed.
  bool executeUpgradeDegradeTask(const std::string& patchDir, const std::string& productDir, const std::string& task,
                                 const std::string& extratedFolder);
  int executeCommand(const std::string& command, const std::vector<std::string>& arg);
  base::Error RollBack(const std::string& backupFolder, const std::string& homeFolder,
                       const std::string& extractPath, const std::string& patchFolder);
  // Stops the agent's service and kills its processes before a restore.
  void quietAgentForRollBack();
  // Copies the backup over the installation, stopping the agent again
  // between attempts.
  base::Error restoreBackup(const std::string& backupFolder, const std::string& homeFolder);
  void removeDir(const std::string& directory);
  base::Error deletePatchFolders(const std::string& path);
  // Keeps the two newest set-aside runs under failedupgrade, without their backups.
  void pruneFailedUpgrades(const std::string& failedFolder);
  // (present, error): absent without error when nothing is there.
  std::pair<bool, base::Error> exists(const std::string& path);

 private:
  // The steps of StartUpgrade.
  StepOutcome fetchPatchInformation();
  StepOutcome prepareDownloadFolder();
  StepOutcome fetchPackage();
  StepOutcome extractPackage();
  StepOutcome quietAgent();
  StepOutcome backUp();
  StepOutcome install();
  StepOutcome startAgent();
  void announceUpgrade();
  StepOutcome awaitConfirmation(base::Context& ctx, bool stoppedWhileChanging);
  std::chrono::nanoseconds confirmationWait() const;
  base::Error rollBackUnconfirmed();
  base::Error recover(bool report);
  StepOutcome recoverFrom(const JournalRecord& record);
  // Writes the journal for the run's folders; the error is logged too.
  base::Error record(Phase phase, std::int64_t deadline = 0);
  // The outcome is final: the journal goes, the updater returns to manual start.
  void settle();
  // The updater returns to manual start and no longer holds a stop back.
  void release();
  // Turns the journal of a cut run, now put right, into the report it owes.
  void oweReport(const JournalRecord& cut, const StepOutcome& outcome);
  // Sends the report a journal owes when report allows, then removes it.
  base::Error sendOwedReport(const JournalRecord& owed, bool report);
  // Sets the download folder aside for inspection; the move's own outcome is only logged.
  void setAside();

  // Error when the volume of backupFolder cannot hold the backup of homeFolder.
  base::Error checkBackupSpace(const std::string& backupFolder, const std::string& homeFolder);
  // Adds the sizes of the files below root to total, links and ignored top folders aside.
  base::Error treeBytes(const std::string& root, const NameTable* ignoreDir, std::uint64_t& total);

  // Copies one folder level; failures below it are logged and counted in
  // failed, the first one kept in first.
  base::Error copyTree(const std::string& src, const std::string& dst, const NameTable* ignoreDir,
                       bool deleteIfExists, const NameTable* ignoreFiles, int& failed, base::Error& first);

  Deps deps_;
  // Filled in by the steps of one run.
  RunFolders folders_;
  std::shared_ptr<config::UpdateDetails> details_;
  std::string package_;
  bool journaled_ = false;          // the journal was written and boot start set
  base::Error rollbackErr_;         // the last RollBack's outcome
  bool restoreIncomplete_ = false;  // a RollBack could not restore every file
};

UpGrade NewUpgradeAgent(std::shared_ptr<config::Config> config, Deps deps);

// A request record for one endpoint, carrying the identity headers; a
// configured header of the same name keeps its configured value.
output::HTTP getHTTPConf(const config::ConnectProp& action, std::int64_t tenentId, std::int64_t assetId,
                         const std::string& secKey);

// Asks the server which package belongs to the configured version. A body
// that does not decode is logged and read as far as it decoded.
std::pair<base::Error, std::shared_ptr<config::UpdateDetails>> getPatchInformation(const config::Config& conf);

// Sends the patch status report for conf, stamped with now. Error when the
// report was not delivered.
base::Error sendPatchStatus(const config::Config& conf, bool status, const std::string& stausmsg,
                            std::chrono::system_clock::time_point now);

}  // namespace upgrade
