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

}  // namespace

UpGrade::UpGrade(std::shared_ptr<config::Config> config, Deps deps) : Config(std::move(config)), deps_(deps) {}

UpGrade NewUpgradeAgent(std::shared_ptr<config::Config> config, Deps deps) { return UpGrade(std::move(config), deps); }

base::Error UpGrade::SendPatchStatus(bool status, const std::string& stausmsg) {
  return deps_.server.SendPatchStatus(status, stausmsg);
}

base::Error UpGrade::Run(base::Context& ctx) {
  logging::Logger& log = logging::Std();
  auto [err, message] = StartUpgrade(ctx);
  if (err) log.Info("E! [upgrade] error in Run while getting error message ", err);
  DeleteVersionFile();
  const bool status = !err;
  base::Error send_err = SendPatchStatus(status, message);
  log.Infof("E! [upgrade] error in Run while sending patch status  %v status %v \n", send_err, status);
  return send_err;
}

std::pair<base::Error, std::string> UpGrade::StartUpgrade(base::Context& ctx) {
  logging::Logger& log = logging::Std();
  const config::Config& conf = *Config;
  const std::string version = std::to_string(conf.Version);
  const std::string& home = conf.HomeFolder;

  if (!conf.IsUpgrade) log.Info("I! [upgrade] in StartUpgrade Coming for revert");
  log.Info("calling getPatchInformation");
  auto [info_err, details] = deps_.server.PatchInformation();
  if (info_err) return {info_err, "Unable to Fetch the patch information"};
  if (!details || details->Version == -1 || details->Version == 0) {
    return {base::Error::New("version download is not available "), "Download is not available or version " + version};
  }

  log.Info("I! [upgrade] in StartUpgrade calling downLoadFolder");
  const std::string down_folder = paths::Join(home, "patch", version);
  if (exists(down_folder).first) {
    removeDir(down_folder);
  } else {
    log.Info("I! [upgrade] in StartUpgrade  Download Folder location is ", down_folder);
    if (base::Error err = deps_.files.MakeDirs(down_folder, kFolderMode)) {
      return {err, "Error while Creating Download Folder"};
    }
  }
  // Failures from here to the backup set the download folder aside for
  // inspection; their own outcome is only logged by the move.
  const auto set_aside = [&] { (void)movetoFailedUpgrade(down_folder); };

  auto [down_err, package, down_message] = deps_.server.DownloadFile(down_folder, *details);
  if (down_err) {
    set_aside();
    return {down_err, down_message};
  }
  log.Info("I! [upgrade] in StartUpgrade Download File is ", package);

  const std::string extracted = paths::Join(down_folder, "extracted");
  if (base::Error err = deps_.files.MakeDirs(extracted, kFolderMode)) {
    return {err, "Error while creating extracted folder"};
  }
  auto [written, unzip_err] = deps_.server.Unzip(package, extracted);
  log.Info("Extracted Files are ", written);
  if (unzip_err) {
    set_aside();
    return {unzip_err, "Error while extracting zip folder"};
  }

  if (StopService()) log.Info("E! Unable to stop the service going to terminate the process and upgrade now");
  const int failed = terminateSystemTrayAndProcess();
  if (failed != 0) {
    log.Info("E! [upgrade] unable to terminate all the exe running trying once again", failed);
    deps_.clock.Sleep(kKillRetryPause);
    const int failed_again = terminateSystemTrayAndProcess();
    log.Info("E! [upgrade] Retried once agin and now the failed count is ", failed_again);
    if (failed_again > 0) {
      (void)StartService();  // the agent was stopped above; its start logs its own trouble
      const char kText[] = "Unable to terminate all Quillmar process hence rolling back";
      return {base::Error::New(kText), kText};
    }
  }

  const std::string backup = paths::Join(down_folder, "backup");
  if (base::Error err = BackupFolder(backup, home)) {
    set_aside();
    // Nothing of the installation has changed yet: the agent, stopped above,
    // is started again rather than left down.
    (void)StartService();  // its start logs its own trouble
    return {err, "Error while taking Folder backup"};
  }

  if (base::Error err = UpgradeAgent(extracted, home, down_folder)) {
    if (base::Error rb_err = RollBack(backup, home, extracted, down_folder)) {
      return {base::Error::Wrap("Upgrage agent Roll Back  Fails", rb_err), "Error while rollback of agent upgrade failure"};
    }
    return {err, "Agent upgrade failed and reverted to previous version"};
  }
  if (StartService()) {
    if (base::Error rb_err = RollBack(backup, home, extracted, down_folder)) {
      return {base::Error::Wrap("Error while rolling back", rb_err),
              "Error in starting Service after rollback in ServiceStart failuare"};
    }
    return {base::Error::New("Error while starting upgrade service"),
            "Error in starting Service in the upgrade and rolling back to older version"};
  }

  if (base::Error err = SendPatchStatus(true, "Successfully upgraded to " + version)) {
    log.Info("E! [upgrade] SendPatchStatus failed: ", err);
  }
  DeleteVersionFile();

  std::chrono::nanoseconds interval = conf.ShutdownTimeOut.Span();
  if (interval <= 0ns) {
    // A timer of zero would roll back every upgrade before the new agent
    // could confirm itself.
    log.Infof("E! [upgrade] shutdown_timeout %v is not positive: waiting the default %v", interval,
              kDefaultShutdownTimeout);
    interval = kDefaultShutdownTimeout;
  }
  if (base::Error err = waitTillAgentRequestStop(ctx, interval, backup, home, extracted, down_folder)) {
    return {base::Error::Wrap("Agent shutdown fails", err),
            "Rolled back to previous version since service didn't communicate "};
  }
  return {base::Error(), ""};
}

base::Error UpGrade::waitTillAgentRequestStop(base::Context& ctx, std::chrono::nanoseconds interval,
                                              const std::string& backupFolder, const std::string& workingFolder,
                                              const std::string& extractPath, const std::string& downLoadFolder) {
  logging::Logger& log = logging::Std();
  log.Info("I! [upgrade] waitTillAgentRequestStop is started");
  log.Info("I! [upgrade] waitTillAgentRequestStop going to wait for ", interval);
  if (deps_.clock.WaitCancelled(ctx, interval)) return {};

  log.Info("waitTillAgentRequestStop initiating rollback");
  // Each step logs its own trouble; the rollback is the report.
  (void)StopService();
  (void)terminateSystemTrayAndProcess();
  (void)RollBack(backupFolder, workingFolder, extractPath, downLoadFolder);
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
