// ListProcesses finds sleepers by their exact executable names, and the kill
// the updater runs (cmd /C taskkill /f /pid N through RunCommand) ends them;
// killing a process that is gone fails by exit status, whatever taskkill
// prints.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/paths.h"
#include "common/platform/process.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Sleeper {
  platform::ScopedKernelHandle process;
  std::uint32_t pid = 0;
};

// Starts a copy of the sleeper as folder\name; each copy gets its own folder
// so that two processes can carry one name.
Sleeper StartSleeper(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  const fs::path exe = folder / name;
  fs::copy_file(paths::FromUtf8(QM_SLEEPER_PATH), exe, fs::copy_options::overwrite_existing);
  std::wstring line = L"\"" + exe.wstring() + L"\" 120";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  Sleeper s;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << exe << ": " << GetLastError();
    return s;
  }
  CloseHandle(pi.hThread);
  s.process.reset(pi.hProcess);
  s.pid = pi.dwProcessId;
  return s;
}

std::map<std::uint32_t, std::string> NamesByPid() {
  auto [list, err] = platform::ListProcesses();
  EXPECT_FALSE(err) << err.Text();
  std::map<std::uint32_t, std::string> out;
  for (const auto& p : list) {
    EXPECT_FALSE(p.nameErr);
    out[p.pid] = p.exeName;
  }
  return out;
}

platform::CommandResult TaskKill(std::uint32_t pid) {
  return platform::RunCommand("cmd", {"/C", "taskkill /f /pid " + std::to_string(pid)});
}

bool Running(const Sleeper& s) { return WaitForSingleObject(s.process.get(), 0) == WAIT_TIMEOUT; }

TEST(ProcessesWindows, TaskkillEndsTheAgentAndTrayButNotALookAlike) {
  testing_support::TempDir dir;
  std::vector<Sleeper> targets;
  targets.push_back(StartSleeper(dir.path() / "one", "quillmar.exe"));
  targets.push_back(StartSleeper(dir.path() / "two", "quillmar.exe"));
  targets.push_back(StartSleeper(dir.path() / "one", "quillmarticket.exe"));
  Sleeper lookAlike = StartSleeper(dir.path() / "one", "quillmar2.exe");

  const auto names = NamesByPid();
  for (const auto& [pid, want] : std::vector<std::pair<std::uint32_t, std::string>>{
           {targets[0].pid, "quillmar.exe"},
           {targets[1].pid, "quillmar.exe"},
           {targets[2].pid, "quillmarticket.exe"},
           {lookAlike.pid, "quillmar2.exe"}}) {
    ASSERT_TRUE(names.count(pid)) << pid;
    EXPECT_EQ(names.at(pid), want);
  }

  for (Sleeper& s : targets) {
    const auto r = TaskKill(s.pid);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(r.err);
    EXPECT_EQ(WaitForSingleObject(s.process.get(), 5000), WAIT_OBJECT_0);
    // While any handle to it is open the ended process can still be
    // "terminated" successfully; with none left its pid names nothing.
    s.process.reset();
  }
  EXPECT_TRUE(Running(lookAlike));

  // A pid that names no process: the kill must fail by its exit status.
  // (An ended process's own pid may already name a new one: pids are reused.)
  std::uint32_t unused = 0;
  for (const auto& [pid, name] : NamesByPid()) unused = std::max(unused, pid);
  unused = (unused + 0x10000) & ~3u;
  const auto again = TaskKill(unused);
  EXPECT_NE(again.exitCode, 0) << again.output;
  EXPECT_TRUE(again.err);

  TerminateProcess(lookAlike.process.get(), 0);
  WaitForSingleObject(lookAlike.process.get(), 5000);
}

TEST(RunCommandWindows, ProcessLeftHoldingThePipeDoesNotHoldTheCall) {
  const auto start = std::chrono::steady_clock::now();
  const auto r = platform::RunCommand(QM_SLEEPER_PATH, {"--leave-child", "60"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.exitCode, 0);
  const std::string pid = r.output.substr(0, r.output.find_first_of("\r\n"));
  const auto kill = platform::RunCommand("cmd", {"/C", "taskkill /f /pid " + pid});
  EXPECT_EQ(kill.exitCode, 0) << "the copy " << pid << " should still run: " << kill.output;
}

}  // namespace
