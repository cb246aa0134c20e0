// The steps that change the installation folder: backup, install, rollback,
// and the housekeeping of the patch folder.
#include <algorithm>
#include <charconv>
#include <chrono>

#include "common/base/log.h"
#include "common/base/paths.h"
#include "common/base/text.h"
#include "updatemanager/upgrade/upgrade.h"
#include "updatemanager/upgrade/upgrade_platform.h"

namespace upgrade {
namespace {

using namespace std::chrono_literals;

constexpr int kFolderMode = 0755;
constexpr auto kRollbackKillPause = 10s;
constexpr int kRestoreAttempts = 3;
// Room left beside the backup for the logs, the journal and the files the
// installer writes.
constexpr std::uint64_t kBackupMargin = 64ull << 20;

bool Holds(const NameTable* table, const std::string& name) { return table != nullptr && table->count(name) > 0; }

// A whole signed decimal that fits 64 bits, as the download folders are named.
bool IsVersionNumber(const std::string& name) {
  std::string_view digits = name;
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || (plus && digits.front() == '-')) return false;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

const NameTable& IgnoreFolder() {
  static const NameTable table{{"logs", "logs"}, {"patch", "patch"}};
  return table;
}

const NameTable& IgnoreFiles() {
  static const NameTable table{{"tovrin.exe", "tovrin.exe"}};
  return table;
}

const NameTable& IgnoreFilesMacOS() {
  static const NameTable table{{"tovrin", "tovrin"}};
  return table;
}

base::Error UpGrade::BackupFolder(const std::string& backupFolder, const std::string& homeFolder) {
  logging::Logger& log = logging::Std();
  log.Info("I! [upgrade] in BackupFolder is started");
  if (base::Error err = deps_.files.MakeDirs(backupFolder, kFolderMode)) {
    log.Info("E! [upgrade] in Error while creating backup Folder");
    return err;
  }
  if (base::Error err = checkBackupSpace(backupFolder, homeFolder)) {
    log.Info("E! [upgrade] in BackupFolder ", err);
    return err;
  }
  if (base::Error err = CopyFolder(homeFolder, backupFolder, &IgnoreFolder(), false, nullptr)) {
    log.Info("E! [upgrade] in BackupFolder error while backing up", err);
    return err;
  }
  log.Info("I! [upgrade] in BackupFolder is completed");
  return {};
}

// A backup that runs out of room half-way is no backup: the volume must hold
// every file the backup copies plus a margin before it starts. When the room
// cannot be measured, the copy itself reports a full disk.
base::Error UpGrade::checkBackupSpace(const std::string& backupFolder, const std::string& homeFolder) {
  auto [free, free_err] = deps_.files.FreeBytes(backupFolder);
  if (free_err) {
    logging::Std().Info("E! [upgrade] unable to measure the free space for the backup ", free_err);
    return {};
  }
  std::uint64_t needed = 0;
  if (base::Error err = treeBytes(homeFolder, &IgnoreFolder(), needed)) return err;
  needed += kBackupMargin;
  if (free >= needed) return {};
  return base::Error::New(text::Sprintf("not enough free space for the backup in %s: %d bytes free, %d needed",
                                        backupFolder, free, needed));
}

// The bytes of the files a copy of root would take, walked as copyTree walks.
base::Error UpGrade::treeBytes(const std::string& root, const NameTable* ignoreDir, std::uint64_t& total) {
  auto [entries, list_err] = deps_.files.ReadDir(root);
  if (list_err) return list_err;
  for (const platform::DirEntry& e : entries) {
    const std::string path = root + "/" + e.name;
    if (e.isLink || (e.isDir && Holds(ignoreDir, e.name))) continue;
    if (e.isDir) {
      if (base::Error err = treeBytes(path, nullptr, total)) return err;
      continue;
    }
    auto [info, stat_err] = deps_.files.Stat(path);
    if (stat_err) return stat_err;
    if (info) total += info->size;
  }
  return {};
}

// Entries that fail below the top level are logged and the walk goes on, so
// that one bad file does not stop the rest; but the copy then reports that
// it is incomplete. A backup or a restore that silently missed files would
// later lose them for good. Only a failure to replace the running updater's
// own executable is tolerated: it is locked while the updater runs, and the
// restore never copies it.
base::Error UpGrade::CopyFolder(const std::string& src, const std::string& dst, const NameTable* ignoreDir,
                                bool deleteIfExists, const NameTable* ignoreFiles) {
  int failed = 0;
  base::Error first;
  if (base::Error err = copyTree(src, dst, ignoreDir, deleteIfExists, ignoreFiles, failed, first)) return err;
  if (failed == 0) return {};
  return base::Error::Wrap(text::Sprintf("copy %s to %s incomplete: %d entries failed, the first: ", src, dst, failed),
                           first);
}

base::Error UpGrade::copyTree(const std::string& src, const std::string& dst, const NameTable* ignoreDir,
                              bool deleteIfExists, const NameTable* ignoreFiles, int& failed, base::Error& first) {
  logging::Logger& log = logging::Std();
  auto [info, stat_err] = deps_.files.Stat(src);
  if (stat_err) return stat_err;
  if (!info) return base::Error::New("stat " + src + ": no such file or directory");
  if (base::Error err = deps_.files.MakeDirs(dst, info->mode)) return err;
  auto [entries, list_err] = deps_.files.ReadDir(src);
  if (list_err) return list_err;

  const auto note = [&](const base::Error& err, bool counts) {
    log.Info(err.Text());
    if (!counts) return;
    if (++failed == 1) first = err;
  };
  for (const platform::DirEntry& e : entries) {
    const std::string from = src + "/" + e.name;
    const std::string to = dst + "/" + e.name;
    if (e.isLink) {
      // Its target may be the installation itself (a loop) or lie outside
      // it: a link is neither entered nor copied through.
      log.Info("D! [upgrade] CopyFolder:  not following the link ", from);
      continue;
    }
    if (e.isDir) {
      if (Holds(ignoreDir, e.name)) {
        log.Info("D! [upgrade] CopyFolder:  ignoring folder ", e.name);
        continue;
      }
      if (base::Error err = copyTree(from, to, nullptr, deleteIfExists, ignoreFiles, failed, first)) {
        note(err, true);
      }
      continue;
    }
    if (deleteIfExists && Holds(ignoreFiles, e.name)) {
      log.Info("D! [upgrade] CopyFolder:  Ignoring the file ", e.name);
      continue;
    }
    if (base::Error err = File(from, to, deleteIfExists)) {
      note(err, !Holds(&platform_choice::OwnExecutable(), e.name));
    }
  }
  return {};
}

base::Error UpGrade::File(const std::string& src, const std::string& dst, bool deleIfExists) {
  auto [src_info, src_err] = deps_.files.Stat(src);
  if (src_err) return src_err;
  if (!src_info) return base::Error::New("open " + src + ": no such file or directory");
  // The copy replaces dst in one step (read-only or not), so dst is never
  // removed first: a cut copy leaves the old file whole.
  (void)deleIfExists;
  return deps_.files.CopyFile(src, dst);
}

base::Error UpGrade::UpgradeAgent(const std::string& extractPath, const std::string& homeFolder,
                                  const std::string& patchFolder) {
  logging::Logger& log = logging::Std();
  log.Info("I! [upgrade] UpgradeAgent is started");
  if (executeUpgradeDegradeTask(patchFolder, homeFolder, "preupgrade", extractPath)) {
    return base::Error::New("PreUprade Invokation failed");
  }
  if (base::Error err = CopyFolder(extractPath, homeFolder, &IgnoreFolder(), true, nullptr)) {
    log.Info("E! [upgrade] error upgrading new files", err);
    return err;
  }
  if (executeUpgradeDegradeTask(patchFolder, homeFolder, "postupgrde", extractPath)) {
    return base::Error::New("PostUprade Invokation failed");
  }
  log.Info("I! [upgrade] UpgradeAgent is completed");
  return {};
}

bool UpGrade::executeUpgradeDegradeTask(const std::string& patchDir, const std::string& productDir,
                                        const std::string& task, const std::string& extratedFolder) {
  const std::string program = extratedFolder + "/bin/installer.exe";
  const std::vector<std::string> args = {"--patchDirectory=" + patchDir, "--installDirectory=" + productDir,
                                         "--intallType=" + task};
  const std::string shown = "--patchDirectory=\"" + patchDir + "\" --installDirectory=\"" + productDir +
                            "\" --intallType=\"" + task + "\"";
  if (executeCommand(program, args) == 0) return false;
  logging::Std().Info("E! [upgrade] in executeUpgradeDegradeTask: Error wile executing the task ", program, shown);
  return true;
}

int UpGrade::executeCommand(const std::string& command, const std::vector<std::string>& arg) {
  logging::Logger& log = logging::Std();
  platform::CommandResult result = deps_.processes.Run(command, arg, kInstallerTimeLimit);
  if (result.exitCode != 0 || result.err) {
    const base::Error err =
        result.err ? result.err : base::Error::New(text::Sprintf("exit status %d", result.exitCode));
    log.Info(text::Sprintf("E! [upgrade] cmd.Run() failed with %s \n", err), " command =", command, " args = ", arg);
  }
  log.Infof("I! combined out:\n%s\n", result.output);
  return result.exitCode;
}

base::Error UpGrade::RollBack(const std::string& backupFolder, const std::string& homeFolder,
                              const std::string& extractPath, const std::string& patchFolder) {
  logging::Logger& log = logging::Std();
  quietAgentForRollBack();
  (void)executeUpgradeDegradeTask(patchFolder, homeFolder, "prerevert", extractPath);  // a revert step may fail
  // An incomplete restore still goes on to the revert task and the agent's
  // start: an agent on mostly restored files beats one left down for good.
  const base::Error restore_err = restoreBackup(backupFolder, homeFolder);
  if (restore_err) log.Info("E! [upgrade] in RollBack ", restore_err);
  (void)executeUpgradeDegradeTask(patchFolder, homeFolder, "postrevert", extractPath);  // as above

  const base::Error start_err = StartService();
  if (start_err) log.Info("E! [upgrade] in error while rollback service restart. Error - ", start_err);
  restoreIncomplete_ = static_cast<bool>(restore_err);
  if (restore_err) {
    rollbackErr_ = base::Error::New("Error while Rollback the Folder");
  } else if (start_err) {
    rollbackErr_ = base::Error::New("Error in Rollback the service");
  } else {
    rollbackErr_ = {};
    log.Info("I! [upgrade] in RollBack is completed");
  }
  return rollbackErr_;
}

void UpGrade::quietAgentForRollBack() {
  logging::Logger& log = logging::Std();
  log.Info("I! [upgrade] in RollBack RollBack is started and making sure service is down");
  if (base::Error err = StopService()) log.Info("E! [upgrade] ", err);

  log.Info("I! [upgrade] in RollBack RollBack is started and making sure all exe are down");
  int failed = terminateSystemTrayAndProcess();
  log.Info("I! [upgrade] in RollBack RollBack is started and making sure all exe are down and failed count", failed);
  if (failed != 0) {
    deps_.clock.Sleep(kRollbackKillPause);
    failed = terminateSystemTrayAndProcess();
    log.Info("I! [upgrade] in RollBack RollBack is started and making sure all exe are down and failed count", failed);
  }
}

// A file the restore cannot replace is most often held by an agent that
// someone started meanwhile (at boot the service manager starts it while
// recovery restores): the agent is stopped again before each new attempt.
base::Error UpGrade::restoreBackup(const std::string& backupFolder, const std::string& homeFolder) {
  base::Error err;
  for (int attempt = 1; attempt <= kRestoreAttempts; ++attempt) {
    if (attempt > 1) {
      logging::Std().Info("I! [upgrade] in RollBack the restore is incomplete, attempt ", attempt, " of ",
                          kRestoreAttempts, " after stopping the agent again");
      deps_.clock.Sleep(kRollbackKillPause);
      quietAgentForRollBack();
    }
    err = CopyFolder(backupFolder, homeFolder, &IgnoreFolder(), true, &platform_choice::OwnExecutable());
    if (!err) return {};
  }
  return err;
}

void UpGrade::removeDir(const std::string& directory) {
  auto [entries, err] = deps_.files.ReadDir(directory);
  if (err) {
    logging::Std().Info("E! [[upgrade]] Error while reading folder in removeDir ", err);
    return;
  }
  for (const platform::DirEntry& e : entries) {
    (void)deps_.files.RemoveAll(directory + "/" + e.name);  // what stays is overwritten or reported later
  }
}

base::Error UpGrade::deletePatchFolders(const std::string& path) {
  logging::Logger& log = logging::Std();
  log.Info("D! [tovrin] deletePatchFolders is called");
  auto [entries, err] = deps_.files.ReadDir(path);
  if (err) return err;

  std::vector<FileInfo> folders;
  for (const platform::DirEntry& e : entries) {
    if (!e.isDir || !IsVersionNumber(e.name)) continue;
    auto [info, stat_err] = deps_.files.Stat(paths::Join(path, e.name));
    if (!info) continue;  // gone or unreadable since the listing: nothing to prune
    folders.push_back({e.name, info->modTime});
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const FileInfo& a, const FileInfo& b) { return a.LastModified > b.LastModified; });
  if (folders.size() <= 2) return {};

  log.Info("D! [tovrin] Patch Folder Count ", folders.size());
  for (size_t i = 2; i < folders.size(); ++i) {
    const std::string folder = paths::Join(path, folders[i].Name);
    log.Info("I! [tovrin] Deleting folder ", folder);
    (void)deps_.files.Chmod(folder, platform_choice::PruneFolderMode());  // the removal reports what stays
    if (base::Error rm_err = deps_.files.RemoveAll(folder)) log.Info("E! [tovrin] Unable to delete folder. ", rm_err);
  }
  return {};
}

void UpGrade::pruneFailedUpgrades(const std::string& failedFolder) {
  logging::Logger& log = logging::Std();
  auto [versions, err] = deps_.files.ReadDir(failedFolder);
  if (err) return;  // none set aside yet
  std::vector<std::pair<std::int64_t, std::string>> runs;  // (modified, path)
  for (const platform::DirEntry& v : versions) {
    if (!v.isDir) continue;
    const std::string version_folder = paths::Join(failedFolder, v.name);
    auto [stamps, list_err] = deps_.files.ReadDir(version_folder);
    for (const platform::DirEntry& s : stamps) {
      if (!s.isDir) continue;
      const std::string run = paths::Join(version_folder, s.name);
      auto [info, stat_err] = deps_.files.Stat(run);
      if (info) runs.push_back({info->modTime, run});
    }
  }
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string target = i < 2 ? paths::Join(runs[i].second, "backup") : runs[i].second;
    if (i < 2 && !exists(target).first) continue;
    log.Info("I! [tovrin] Deleting folder ", target);
    (void)deps_.files.Chmod(target, platform_choice::PruneFolderMode());  // the removal reports what stays
    if (base::Error rm_err = deps_.files.RemoveAll(target)) log.Info("E! [tovrin] Unable to delete folder. ", rm_err);
  }
}

std::pair<bool, base::Error> UpGrade::exists(const std::string& path) {
  auto [info, err] = deps_.files.Stat(path);
  return {info.has_value(), err};
}

}  // namespace upgrade
