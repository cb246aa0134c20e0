// Copies, install, rollback and pruning on real temporary folders, with the
// file layer failing where a case needs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/base/paths.h"
#include "common/platform/fs.h"
#include "common/registry/memory.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "updatemanager/upgrade/tests/fakes.h"
#include "updatemanager/upgrade/tests/tree.h"
#include "updatemanager/upgrade/upgrade.h"
#include "updatemanager/upgrade/upgrade_platform.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace upgrade_fakes;

// The updater's own program in the installation, which the copy that
// replaces files never overwrites (it is running).
const std::string kOwnExe = std::string("tovrin") + QM_EXE_SUFFIX;

class Install : public ::testing::Test, protected upgrade_fakes::FakeBench {
 protected:
  std::string P(const std::string& rel) const { return paths::ToUtf8(dir.path() / rel); }

  testing_support::TempDir dir;
  testing_support::ScopedLogCapture log;
};

TEST_F(Install, CopyFolderTables) {
  const Tree src = {
      {"logs/upgrade.log", "skipped at the top"},
      {"patch/1234/x", "skipped at the top"},
      {"bin/logs/kept.txt", "a nested logs folder is copied"},
      {"bin/" + kOwnExe, "own executable"},
      {"a.txt", "a"},
  };
  const struct {
    const char* name;
    bool deleteIfExists;
    const upgrade::NameTable* ignoreFiles;
    Tree expected;
  } cases[] = {
      {"the file table applies only when replacing", false, &upgrade::platform_choice::OwnExecutable(),
       {{"bin/logs/kept.txt", "a nested logs folder is copied"}, {"bin/" + kOwnExe, "own executable"}, {"a.txt", "a"}}},
      {"replacing skips the named files at every depth", true, &upgrade::platform_choice::OwnExecutable(),
       {{"bin/logs/kept.txt", "a nested logs folder is copied"}, {"bin/" + kOwnExe, "old"}, {"a.txt", "a"}}},
      {"replacing without a table copies everything", true, nullptr,
       {{"bin/logs/kept.txt", "a nested logs folder is copied"}, {"bin/" + kOwnExe, "own executable"}, {"a.txt", "a"}}},
  };
  WriteTree(dir.path() / "src", src);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "dst");
    WriteTree(dir.path() / "dst", {{"bin/" + kOwnExe, "old"}});
    EXPECT_FALSE(up.CopyFolder(P("src"), P("dst"), &upgrade::IgnoreFolder(), c.deleteIfExists, c.ignoreFiles));
    EXPECT_EQ(ReadTree(dir.path() / "dst"), c.expected);
  }
}

TEST_F(Install, CopyFolderReportsAnIncompleteCopyButCopiesTheRest) {
  WriteTree(dir.path() / "src", {{"a.txt", "a"}, {"b/c.txt", "c"}, {"d.txt", "d"}});
  files.faults = {{"copy-from", "src/b/c.txt"}};
  const base::Error err = up.CopyFolder(P("src"), P("dst"), nullptr, false, nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("incomplete: 1 entries failed, the first: copy-from "), std::string::npos) << err.Text();
  EXPECT_EQ(ReadTree(dir.path() / "dst"), (Tree{{"a.txt", "a"}, {"d.txt", "d"}}));
  // A source that is not there fails at the top.
  EXPECT_TRUE(up.CopyFolder(P("nothing"), P("dst2"), nullptr, false, nullptr));
}

TEST_F(Install, FailingToReplaceTheRunningUpdaterIsOnlyLogged) {
  WriteTree(dir.path() / "src", {{"bin/" + kOwnExe, "new"}, {"bin/a.dll", "a"}});
  files.faults = {{"copy-to", "dst/bin/" + kOwnExe}};
  EXPECT_FALSE(up.CopyFolder(P("src"), P("dst"), nullptr, true, nullptr));
  EXPECT_NE(log.text().find(": injected fault|"), std::string::npos);
}

TEST_F(Install, CopyKeepsModesAndReplacesReadOnlyTargets) {
  WriteTree(dir.path() / "src", {{"run.sh", "#!"}, {"ro.txt", "new"}});
  fs::permissions(dir.path() / "src" / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  WriteTree(dir.path() / "dst", {{"ro.txt", "old"}});
  fs::permissions(dir.path() / "dst" / "ro.txt", fs::perms::owner_read);
  if (platform::HasFileModes()) fs::permissions(dir.path() / "src" / "run.sh", static_cast<fs::perms>(0750));

  ASSERT_FALSE(up.CopyFolder(P("src"), P("dst"), nullptr, true, nullptr));
  EXPECT_EQ(ReadTree(dir.path() / "dst"), (Tree{{"run.sh", "#!"}, {"ro.txt", "new"}}));
  auto [ro, ro_err] = platform::Stat(P("dst/ro.txt"));
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->mode & 0222, 0);
  if (platform::HasFileModes()) {
    auto [run, run_err] = platform::Stat(P("dst/run.sh"));
    EXPECT_EQ(run->mode, 0750);
  }
}

TEST_F(Install, RollBackRestoresThePreviousInstallationByteForByte) {
  const Tree before = {{"bin/quillmar.exe", std::string("old\0agent", 9)}, {"conf/a.conf", "a"}, {"bin/" + kOwnExe, "me"}};
  WriteTree(dir.path() / "home", before);
  WriteTree(dir.path() / "pkg", {{"bin/quillmar.exe", "new agent"}, {"bin/added.dll", "added"}, {"bin/installer.exe", "i"}});
  ASSERT_FALSE(up.BackupFolder(P("home/patch/1/backup"), P("home")));
  ASSERT_FALSE(up.UpgradeAgent(P("pkg"), P("home"), P("home/patch/1")));
  // What the package changed after the backup: also the updater's own file.
  WriteTree(dir.path() / "home", {{"conf/a.conf", "changed by the installer"}, {"bin/" + kOwnExe, "replaced"}});

  processes.failLists = 1;  // the first kill finds no process list: one pause, then again
  ASSERT_FALSE(up.RollBack(P("home/patch/1/backup"), P("home"), P("pkg"), P("home/patch/1")));
  Tree now = ReadTree(dir.path() / "home");
  for (auto it = now.begin(); it != now.end();) it = it->first.rfind("patch/", 0) == 0 ? now.erase(it) : std::next(it);
  Tree expected = before;
  expected["bin/added.dll"] = "added";     // only the package had it: may stay
  expected["bin/installer.exe"] = "i";
  expected["bin/" + kOwnExe] = "replaced";  // the running updater is never overwritten by the restore
  EXPECT_EQ(now, expected);
  EXPECT_EQ(processes.installer, (std::vector<std::string>{"preupgrade", "postupgrde", "prerevert", "postrevert"}));
  EXPECT_EQ(clock.Pauses(), std::vector<std::chrono::nanoseconds>{10s});
  EXPECT_EQ(services.requests, (std::vector<std::string>{"stop", "start"}));
}

// A link loop and a link out of HOME: backup and restore finish, and
// nothing outside HOME is read into the backup or written.
TEST_F(Install, LinksInTheInstallationAreNeitherFollowedNorCopiedThrough) {
  const Tree before = {{"bin/quillmar.exe", "old agent"}, {"conf/a.conf", "a"}};
  const Tree outside = {{"secret.txt", "not the agent's"}};
  WriteTree(dir.path() / "home", before);
  WriteTree(dir.path() / "outside", outside);
  try {
    fs::create_directory_symlink(dir.path() / "home", dir.path() / "home" / "loop");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "home" / "bin" / "out");
  } catch (const fs::filesystem_error& e) {
    GTEST_SKIP() << "links cannot be made here: " << e.what();
  }
  ASSERT_FALSE(up.BackupFolder(P("home/patch/1/backup"), P("home")));
  EXPECT_EQ(ReadTree(dir.path() / "home" / "patch" / "1" / "backup"), before);

  WriteTree(dir.path() / "home", {{"bin/quillmar.exe", "new agent"}});
  ASSERT_FALSE(up.RollBack(P("home/patch/1/backup"), P("home"), P("pkg"), P("home/patch/1")));
  EXPECT_EQ(ReadTree(dir.path() / "home", {"loop", "patch"}), before);
  EXPECT_EQ(ReadTree(dir.path() / "outside"), outside);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "home" / "loop"));
}

// A file the restore cannot replace is tried again after the agent is
// stopped once more (someone may have started it meanwhile); one that never
// gives way does not leave the agent down for good: the revert task still
// runs and the agent still starts, and the error stays.
TEST_F(Install, RollBackRetriesARestoreThatCannotReplaceAFile) {
  struct Case {
    const char* name;
    int failures;  // of the copy to home/b; -1: every attempt
    const char* error;
    std::vector<std::string> requests;
    Tree home;
  };
  const Case cases[] = {
      {"held once", 1, "<nil>", {"stop", "stop", "start"}, {{"a", "a"}, {"b", "b"}}},
      {"held twice", 2, "<nil>", {"stop", "stop", "stop", "start"}, {{"a", "a"}, {"b", "b"}}},
      {"never given up", -1, "Error while Rollback the Folder", {"stop", "stop", "stop"}, {{"a", "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path());
    WriteTree(dir.path() / "backup", {{"a", "a"}, {"b", "b"}});
    services.requests.clear();
    processes.installer.clear();
    // The service manager starts the agent, which holds the file.
    files.faults = {{"copy-to", "home/b", c.failures, [&] { services.state = winservice::kStateRunning; }}};
    EXPECT_EQ(up.RollBack(P("backup"), P("home"), P("pkg"), P("down")).Text(), c.error);
    EXPECT_EQ(services.requests, c.requests);
    EXPECT_EQ(processes.installer, (std::vector<std::string>{"prerevert", "postrevert"}));
    EXPECT_EQ(ReadTree(dir.path() / "home"), c.home) << "the rest is restored";
  }
}

TEST_F(Install, InstallerRunsWithSeparateArgumentsAndReportsFailures) {
  processes.installerExit = {{"preupgrade", 3}};
  EXPECT_EQ(up.UpgradeAgent(P("ex tracted"), P("Quill Mar"), P("patch dir")).Text(), "PreUprade Invokation failed");
  EXPECT_EQ(processes.installerProgram, P("ex tracted") + "/bin/installer.exe");
  EXPECT_EQ(processes.installerArgs, (std::vector<std::string>{"--patchDirectory=" + P("patch dir"),
                                                               "--installDirectory=" + P("Quill Mar"),
                                                               "--intallType=preupgrade"}));
  EXPECT_NE(log.text().find("|E! [upgrade] in executeUpgradeDegradeTask: Error wile executing the task  " +
                            P("ex tracted") + "/bin/installer.exe --patchDirectory=\"" + P("patch dir") +
                            "\" --installDirectory=\"" + P("Quill Mar") + "\" --intallType=\"preupgrade\"|"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("E! [upgrade] cmd.Run() failed with exit status 3 \n  command = "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "Quill Mar"));  // nothing copied
}

TEST_F(Install, PruningKeepsTheTwoNewestNumberedFolders) {
  const fs::path patch = dir.path() / "patch";
  WriteTree(patch, {{"100/backup/a", "a"}, {"101/x", "x"}, {"102/x", "x"}, {"-5/x", "x"}, {"failedupgrade/100/1/x", "x"},
                {"abc/x", "x"}, {"99999999999999999999/x", "x"}, {"103", "a numbered file"}, {"updateVersion.conf", "1"}});
  // Everything else is older than the numbered folders.
  files.modTimes = {{"-5", 500}, {"100", 600}, {"101", 800}, {"102", 900}, {"failedupgrade", 1},
                    {"abc", 1},  {"99999999999999999999", 1}, {"103", 1}};
  fs::permissions(patch / "100" / "backup" / "a", fs::perms::owner_read);

  EXPECT_FALSE(up.deletePatchFolders(paths::ToUtf8(patch)));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(patch)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"101", "102", "103", "99999999999999999999", "abc", "failedupgrade",
                                            "updateVersion.conf"}));
  EXPECT_NE(log.text().find("|D! [tovrin] Patch Folder Count  4|"), std::string::npos) << log.text();

  EXPECT_TRUE(up.deletePatchFolders(P("no such folder")));
}

// Each failed run sets its download folder aside under failedupgrade/V/T:
// only the two newest runs (whatever their version) stay, and without their
// backups, which would otherwise keep a whole installation per attempt.
TEST_F(Install, PruningOfSetAsideRunsKeepsTheTwoNewestWithoutBackups) {
  const fs::path failed = dir.path() / "failedupgrade";
  WriteTree(failed, {{"1234/100/backup/bin/a", "a"}, {"1234/100/patch.zip", "z1"},
                     {"1234/300/backup/bin/a", "a"}, {"1234/300/patch.zip", "z3"},
                     {"1235/200/backup/bin/a", "a"}, {"1235/200/patch.zip", "z2"},
                     {"1235/50/patch.zip", "z0"}});
  files.modTimes = {{"50", 50}, {"100", 100}, {"200", 200}, {"300", 300}};
  fs::permissions(failed / "1234" / "100" / "backup" / "bin" / "a", fs::perms::owner_read);

  up.pruneFailedUpgrades(paths::ToUtf8(failed));
  EXPECT_EQ(ReadTree(failed), (Tree{{"1234/300/patch.zip", "z3"}, {"1235/200/patch.zip", "z2"}}));

  up.pruneFailedUpgrades(P("nothing set aside yet"));  // no folder: nothing to do, no error
}

TEST_F(Install, RemoveDirEmptiesTheFolderAndKeepsIt) {
  WriteTree(dir.path() / "down", {{"a/b/c", "c"}, {"d", "d"}});
  up.removeDir(P("down"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "down"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "down"));

  up.removeDir(P("missing"));
  EXPECT_NE(log.text().find("E! [[upgrade]] Error while reading folder in removeDir  open "), std::string::npos);

  EXPECT_EQ(up.exists(P("missing")), std::make_pair(false, base::Error()));
  EXPECT_TRUE(up.exists(P("down")).first);
}

}  // namespace
