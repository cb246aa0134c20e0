// One upgrade run: from the patch information to the final report.
#include <chrono>

#include "common/base/log.h"
#include "common/base/paths.h"
#include "common/base/text.h"
#include "updatemanager/upgrade/upgrade.h"

namespace upgrade {
namespace {

using namespace std::chrono_literals;

constexpr int kFolderMode = 0755;
constexpr auto kKillRetryPause = 15s;
constexpr std::chrono::nanoseconds kDefaultShutdownTimeout = 15min;

const char kStoppedEarly[] = "Upgrade stopped on request before the agent was stopped";
const char kNoJournal[] = "Error while writing the upgrade journal";

}  // namespace

UpGrade::UpGrade(std::shared_ptr<config::Config> config, Deps deps) : Config(std::move(config)), deps_(deps) {}

UpGrade NewUpgradeAgent(std::shared_ptr<config::Config> config, Deps deps) { return UpGrade(std::move(config), deps); }

base::Error UpGrade::SendPatchStatus(bool status, const std::string& stausmsg) {
  return deps_.server.SendPatchStatus(status, stausmsg);
}

base::Error UpGrade::Run(base::Context& ctx) {
  logging::Logger& log = logging::Std();
  const StepOutcome outcome = StartUpgrade(ctx);
  if (outcome.deferred) {
    log.Info("I! [upgrade] the machine is shutting down during the wait: the journal is kept for the next start");
    return {};
  }
  if (outcome.failed()) log.Info("E! [upgrade] error in Run while getting error message ", outcome.err);
  settle();
  DeleteVersionFile();
  const bool status = !outcome.failed();
  base::Error send_err = SendPatchStatus(status, outcome.message);
  log.Infof("E! [upgrade] error in Run while sending patch status  %v status %v \n", send_err, status);
  return send_err;
}

RunFolders FoldersFor(const config::Config& conf) {
  RunFolders f;
  f.version = std::to_string(conf.Version);
  f.home = conf.HomeFolder;
  f.download = paths::Join(f.home, "patch", f.version);
  f.extracted = paths::Join(f.download, "extracted");
  f.backup = paths::Join(f.download, "backup");
  return f;
}

StepOutcome UpGrade::StartUpgrade(base::Context& ctx) {
  if (!Config->IsUpgrade) logging::Std().Info("I! [upgrade] in StartUpgrade Coming for revert");
  folders_ = FoldersFor(*Config);
  for (StepOutcome (UpGrade::*step)() : {&UpGrade::fetchPatchInformation, &UpGrade::prepareDownloadFolder,
                                         &UpGrade::fetchPackage, &UpGrade::extractPackage}) {
    if (StepOutcome outcome = (this->*step)(); outcome.failed()) return outcome;
  }
  // Up to here nothing has changed: a stop request ends the run now.
  if (ctx.Cancelled()) return {base::Error::New(kStoppedEarly), kStoppedEarly};
  // From here the agent may be down and its files mixed until the run's end:
  // each step is journaled before it begins.
  for (StepOutcome (UpGrade::*step)() : {&UpGrade::quietAgent, &UpGrade::backUp, &UpGrade::install,
                                         &UpGrade::startAgent}) {
    if (StepOutcome outcome = (this->*step)(); outcome.failed()) return outcome;
  }
  // A stop that arrived while the installation changed came from no new agent.
  const bool stoppedWhileChanging = ctx.Cancelled();
  announceUpgrade();
  return awaitConfirmation(ctx, stoppedWhileChanging);
}

base::Error UpGrade::record(Phase phase, std::int64_t deadline) {
  JournalRecord r;
  r.phase = phase;
  r.version = Config->Version;
  r.download = folders_.download;
  r.backup = folders_.backup;
  r.extracted = folders_.extracted;
  r.deadline = deadline;
  base::Error err = deps_.journal.Write(r);
  if (err) logging::Std().Info("E! [upgrade] unable to write the upgrade journal ", err);
  return err;
}

void UpGrade::settle() {
  if (base::Error err = deps_.journal.Remove()) logging::Std().Info("E! [upgrade] unable to remove the journal ", err);
  release();
}

void UpGrade::release() {
  if (journaled_) {
    if (base::Error err = deps_.bootStart.SetAutomatic(false)) {
      logging::Std().Info("E! [upgrade] unable to set the updater back to manual start ", err);
    }
    journaled_ = false;
  }
  deps_.control.SetChangingFiles(false);
}

StepOutcome UpGrade::fetchPatchInformation() {
  logging::Std().Info("calling getPatchInformation");
  auto [info_err, details] = deps_.server.PatchInformation();
  if (info_err) return {info_err, "Unable to Fetch the patch information"};
  if (!details || details->Version == -1 || details->Version == 0) {
    return {base::Error::New("version download is not available "),
            "Download is not available or version " + folders_.version};
  }
  details_ = details;
  return {};
}

StepOutcome UpGrade::prepareDownloadFolder() {
  logging::Logger& log = logging::Std();
  log.Info("I! [upgrade] in StartUpgrade calling downLoadFolder");
  // A journal names a backup that may be the only copy of the installation.
  if (auto [pending, err] = deps_.journal.Read(); pending || err) {
    return {base::Error::New("an interrupted upgrade is not recovered yet"), "Error while Creating Download Folder"};
  }
  // What runs as the updater comes from here: patch may be changed by no one
  // else, and the version's folder is made anew, never taken over.
  const std::string patch = paths::Dir(folders_.download);
  base::Error err = deps_.files.MakeDirs(patch, kFolderMode);
  if (!err) err = deps_.files.CheckTrustedDir(patch);
  if (!err) err = deps_.files.RemoveAll(folders_.download);
  log.Info("I! [upgrade] in StartUpgrade  Download Folder location is ", folders_.download);
  if (!err) err = deps_.files.MakePrivateDir(folders_.download);
  if (err) {
    log.Info("E! [upgrade] refusing the download folder: ", err);
    return {err, "Error while Creating Download Folder"};
  }
  return {};
}

void UpGrade::setAside() { (void)movetoFailedUpgrade(folders_.download); }

StepOutcome UpGrade::fetchPackage() {
  auto [down_err, package, down_message] = deps_.server.DownloadFile(folders_.download, *details_);
  if (down_err) {
    setAside();
    return {down_err, down_message};
  }
  logging::Std().Info("I! [upgrade] in StartUpgrade Download File is ", package);
  package_ = package;
  return {};
}

StepOutcome UpGrade::extractPackage() {
  if (base::Error err = deps_.files.MakeDirs(folders_.extracted, kFolderMode)) {
    return {err, "Error while creating extracted folder"};
  }
  auto [written, unzip_err] = deps_.server.Unzip(package_, folders_.extracted);
  logging::Std().Info("Extracted Files are ", written);
  if (unzip_err) {
    setAside();
    return {unzip_err, "Error while extracting zip folder"};
  }
  return {};
}

StepOutcome UpGrade::quietAgent() {
  logging::Logger& log = logging::Std();
  // Without a journal a cut run could not be repaired: the agent stays untouched.
  if (base::Error err = record(Phase::kStoppingAgent)) return {err, kNoJournal};
  journaled_ = true;
  deps_.control.SetChangingFiles(true);
  if (base::Error err = deps_.bootStart.SetAutomatic(true)) {
    log.Info("E! [upgrade] unable to set the updater to start at boot ", err);
  }
  if (StopService()) log.Info("E! Unable to stop the service going to terminate the process and upgrade now");
  const int failed = terminateSystemTrayAndProcess();
  if (failed == 0) return {};
  log.Info("E! [upgrade] unable to terminate all the exe running trying once again", failed);
  deps_.clock.Sleep(kKillRetryPause);
  const int failed_again = terminateSystemTrayAndProcess();
  log.Info("E! [upgrade] Retried once agin and now the failed count is ", failed_again);
  if (failed_again <= 0) return {};
  (void)StartService();  // the agent was stopped above; its start logs its own trouble
  const char kText[] = "Unable to terminate all Quillmar process hence rolling back";
  return {base::Error::New(kText), kText};
}

StepOutcome UpGrade::backUp() {
  (void)record(Phase::kBackingUp);  // the previous record leads the next start to the same repair
  if (base::Error err = BackupFolder(folders_.backup, folders_.home)) {
    setAside();
    // Nothing of the installation has changed yet: the agent, stopped
    // before, is started again rather than left down.
    (void)StartService();  // its start logs its own trouble
    return {err, "Error while taking Folder backup"};
  }
  return {};
}

StepOutcome UpGrade::install() {
  const RunFolders& f = folders_;
  if (base::Error err = record(Phase::kInstalling)) {
    // A cut install could not be rolled back at the next start: install nothing.
    (void)StartService();  // its start logs its own trouble
    return {err, kNoJournal};
  }
  base::Error err = UpgradeAgent(f.extracted, f.home, f.download);
  if (!err) return {};
  if (base::Error rb_err = RollBack(f.backup, f.home, f.extracted, f.download)) {
    return {base::Error::Wrap("Upgrage agent Roll Back  Fails", rb_err), "Error while rollback of agent upgrade failure"};
  }
  return {err, "Agent upgrade failed and reverted to previous version"};
}

StepOutcome UpGrade::startAgent() {
  const RunFolders& f = folders_;
  (void)record(Phase::kStartingAgent);  // the installing record leads to the same repair
  if (!StartService()) return {};
  if (base::Error rb_err = RollBack(f.backup, f.home, f.extracted, f.download)) {
    return {base::Error::Wrap("Error while rolling back", rb_err),
            "Error in starting Service after rollback in ServiceStart failuare"};
  }
  return {base::Error::New("Error while starting upgrade service"),
          "Error in starting Service in the upgrade and rolling back to older version"};
}

std::chrono::nanoseconds UpGrade::confirmationWait() const {
  std::chrono::nanoseconds interval = Config->ShutdownTimeOut.Span();
  if (interval > 0ns) return interval;
  // A timer of zero would roll back every upgrade before the new agent
  // could confirm itself.
  logging::Std().Infof("E! [upgrade] shutdown_timeout %v is not positive: waiting the default %v", interval,
                       kDefaultShutdownTimeout);
  return kDefaultShutdownTimeout;
}

// The new agent runs: the server hears of the upgrade now, before the wait
// for the agent's confirmation.
void UpGrade::announceUpgrade() {
  const auto deadline = deps_.clock.WallNow() + confirmationWait();
  (void)record(Phase::kAwaitingConfirmation,
               std::chrono::duration_cast<std::chrono::seconds>(deadline.time_since_epoch()).count());
  // While waiting the run changes nothing: a stop may end it at once.
  deps_.control.SetChangingFiles(false);
  if (base::Error err = SendPatchStatus(true, "Successfully upgraded to " + folders_.version)) {
    logging::Std().Info("E! [upgrade] SendPatchStatus failed: ", err);
  }
  DeleteVersionFile();
}

StepOutcome UpGrade::awaitConfirmation(base::Context& ctx, bool stoppedWhileChanging) {
  const std::chrono::nanoseconds interval = confirmationWait();
  base::Error err;
  if (stoppedWhileChanging) {
    logging::Std().Info("E! [upgrade] a stop request arrived while the installation changed: rolling back");
    err = rollBackUnconfirmed();
  } else {
    err = waitTillAgentRequestStop(ctx, interval);
  }
  if (!err && deps_.control.ShuttingDown()) return {base::Error(), "", true};
  if (!err) return {};
  if (rollbackErr_) {
    return {base::Error::Wrap("Agent shutdown fails", err),
            "Rollback to previous version failed after service didn't communicate "};
  }
  return {base::Error::Wrap("Agent shutdown fails", err),
          "Rolled back to previous version since service didn't communicate "};
}

base::Error UpGrade::waitTillAgentRequestStop(base::Context& ctx, std::chrono::nanoseconds interval) {
  logging::Logger& log = logging::Std();
  log.Info("I! [upgrade] waitTillAgentRequestStop is started");
  log.Info("I! [upgrade] waitTillAgentRequestStop going to wait for ", interval);
  if (deps_.clock.WaitCancelled(ctx, interval)) return {};
  return rollBackUnconfirmed();
}

base::Error UpGrade::rollBackUnconfirmed() {
  logging::Std().Info("waitTillAgentRequestStop initiating rollback");
  const RunFolders& f = folders_;
  deps_.control.SetChangingFiles(true);
  // Each step logs its own trouble; the rollback is the report.
  (void)StopService();
  (void)terminateSystemTrayAndProcess();
  if (base::Error rb_err = RollBack(f.backup, f.home, f.extracted, f.download)) {
    return base::Error::Wrap("Agent Stop not called for configured time and rollback failed: ", rb_err);
  }
  return base::Error::New("Agent Stop not called for configured time and rolled back to previous version");
}

void UpGrade::DeleteVersionFile() {
  logging::Logger& log = logging::Std();
  const std::string patch_folder = paths::Join(Config->HomeFolder, "patch");
  const std::string version_file = paths::Join(patch_folder, "updateVersion.conf");
  log.Info("I! [upgrade] DeleteVersionFile updFile = ", version_file);
  if (exists(version_file).first) {
    if (base::Error err = deps_.files.Remove(version_file)) {
      log.Info("E! [upgrade] unable to Remove updFile in DeleteVersionFile ", version_file, err);
    }
  } else {
    log.Info("I! [upgrade] ", version_file, " already deleted");
  }
  if (base::Error err = deletePatchFolders(patch_folder)) log.Info("E! [tovrin] deletePatchFolders ", err);
  pruneFailedUpgrades(paths::Join(patch_folder, "failedupgrade"));
}

std::pair<base::Error, std::string> UpGrade::movetoFailedUpgrade(const std::string& oldLocation) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(deps_.clock.WallNow().time_since_epoch()).count();
  const std::string target =
      paths::Join(Config->HomeFolder, "patch", "failedupgrade", std::to_string(Config->Version), std::to_string(seconds));
  logging::Std().Info("I! [upgrade]  movetoFailedUpgrade Download Folder location is ", target);
  if (base::Error err = deps_.files.MakeDirs(paths::Dir(target), kFolderMode)) {
    return {err, "Error Moving failed Upgrade Files"};
  }
  if (base::Error err = deps_.files.Rename(oldLocation, target)) return {err, "Error while renaming files"};
  return {base::Error(), ""};
}

}  // namespace upgrade
