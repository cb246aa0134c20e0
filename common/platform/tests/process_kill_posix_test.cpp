// ListProcesses finds sleepers by their executable names, and the kill the
// updater runs (kill -9 through RunCommand) ends them; killing a process
// that is gone fails by exit status.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/paths.h"
#include "common/base/strings.h"
#include "common/platform/process.h"
#include "common/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Starts a copy of the sleeper named `name` in the background; its pid.
std::uint32_t StartSleeper(const testing_support::TempDir& dir, const std::string& name) {
  const fs::path exe = dir.path() / name;
  fs::copy_file(paths::FromUtf8(QM_SLEEPER_PATH), exe, fs::copy_options::overwrite_existing);
  const auto r = platform::RunCommand("sh", {"-c", "\"$0\" 60 >/dev/null 2>&1 & echo $!", paths::ToUtf8(exe)});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return static_cast<std::uint32_t>(std::stoul(strings::TrimSpace(r.output)));
}

std::string NameOf(std::uint32_t pid) {
  auto [list, err] = platform::ListProcesses();
  EXPECT_FALSE(err) << err.Text();
  for (const auto& p : list) {
    if (p.pid == pid) return p.exeName;
  }
  return "";
}

// The background child runs the shell until it has executed the sleeper.
std::string AwaitName(std::uint32_t pid, const std::string& want) {
  std::string name = NameOf(pid);
  for (int i = 0; i < 100 && name != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    name = NameOf(pid);
  }
  return name;
}

TEST(ProcessesPosix, ListFindsSleepersByNameAndKillEndsThem) {
  testing_support::TempDir dir;
  const std::vector<std::string> names = {"quillmar.exe", "quillmarticket.exe", "quillmar2.exe"};
  std::vector<std::uint32_t> pids;
  for (const auto& name : names) pids.push_back(StartSleeper(dir, name));

  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(AwaitName(pids[i], names[i]), names[i]);

  for (std::uint32_t pid : pids) {
    const auto r = platform::RunCommand("kill", {"-9", std::to_string(pid)});
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
  // The orphaned sleepers are reaped by init shortly after the kill.
  for (std::uint32_t pid : pids) {
    for (int i = 0; i < 100 && !NameOf(pid).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(NameOf(pid), "") << pid;
  }
  const auto again = platform::RunCommand("kill", {"-9", std::to_string(pids[0])});
  EXPECT_NE(again.exitCode, 0);
  EXPECT_TRUE(again.err);
}

TEST(ProcessesPosix, NameOfARemovedProgramIsItsOldName) {
  testing_support::TempDir dir;
  const std::uint32_t pid = StartSleeper(dir, "quillmar.exe");
  ASSERT_EQ(AwaitName(pid, "quillmar.exe"), "quillmar.exe");
  fs::remove(dir.path() / "quillmar.exe");
  EXPECT_EQ(NameOf(pid), "quillmar.exe");
  (void)platform::RunCommand("kill", {"-9", std::to_string(pid)});  // cleanup only
}

TEST(RunCommandPosix, ProcessLeftHoldingThePipeDoesNotHoldTheCall) {
  const auto start = std::chrono::steady_clock::now();
  const auto r = platform::RunCommand(QM_SLEEPER_PATH, {"--leave-child", "60"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.exitCode, 0);
  const std::string pid = strings::TrimSpace(r.output);
  EXPECT_EQ(platform::RunCommand("kill", {"-9", pid}).exitCode, 0) << "the copy " << pid << " should still run";
}

TEST(RunCommandPosix, SignalledChildHasNoExitCode) {
  const auto r = platform::RunCommand("sh", {"-c", "echo before; kill -9 $$"});
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.output, "before\n");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text().rfind("signal: ", 0), 0u) << r.err.Text();
}

}  // namespace
