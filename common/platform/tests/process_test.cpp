// RunCommand against the test installer and the sleeper, on every platform:
// arguments that need quoting, both output streams, exit codes, a child that
// writes a lot, programs that outlive their time limit.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base/paths.h"
#include "common/base/strings.h"
#include "common/platform/process.h"
#include "common/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The installer copied into a folder with a blank in its name, as a package
// carries it, with its exit-code table beside it.
struct InstallerCopy {
  explicit InstallerCopy(const testing_support::TempDir& dir, const std::string& exitTable) {
    const fs::path bin = dir.path() / "pat ch" / "bin";
    fs::create_directories(bin);
    exe = bin / "installer.exe";
    fs::copy_file(paths::FromUtf8(QM_TESTINSTALLER_PATH), exe);
    std::ofstream(bin / "installer-exit.txt") << exitTable;
  }
  fs::path exe;
};

std::vector<nlohmann::json> ReadRecord(const fs::path& file) {
  std::vector<nlohmann::json> calls;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
  return calls;
}

TEST(RunCommand, ArgumentsArriveAsGivenAndExitCodeDecides) {
  struct Case {
    const char* name;
    std::string exitTable;
    std::vector<std::string> extraArgs;  // after the three installer arguments
    int wantExit;
  };
  const std::vector<Case> cases = {
      {"success", "", {}, 0},
      {"task named in the table", "postupgrde=0\npreupgrade=3\n", {}, 3},
      {"fallback row", "*=7\n", {}, 7},
      {"quote, trailing backslash, empty argument", "",
       {"say \"hi\" there", "ends in a\\", "two\\\\\"", "", "tab\there"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    InstallerCopy installer(dir, c.exitTable);
    const fs::path home = dir.path() / "Quill Mar";
    std::vector<std::string> args = {
        "--patchDirectory=" + paths::ToUtf8(dir.path() / "pat ch") + "/",
        "--installDirectory=" + paths::ToUtf8(home),
        "--intallType=preupgrade",
    };
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());

    const platform::CommandResult r = platform::RunCommand(paths::ToUtf8(installer.exe), args);

    EXPECT_EQ(r.exitCode, c.wantExit);
    if (c.wantExit == 0) {
      EXPECT_FALSE(r.err) << r.err.Text();
    } else {
      EXPECT_EQ(r.err.Text(), "exit status " + std::to_string(c.wantExit));
    }
    // Both streams are collected into one text.
    EXPECT_NE(r.output.find("testinstaller: task preupgrade"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("testinstaller: exit " + std::to_string(c.wantExit)), std::string::npos) << r.output;

    fs::path record = home;
    record += ".installer-calls";
    const auto calls = ReadRecord(record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["task"], "preupgrade");
    EXPECT_EQ(calls[0]["args"].get<std::vector<std::string>>(), args);
  }
}

TEST(RunCommand, ChildWritingMuchToBothStreamsDoesNotStallAndItsLastOutputIsKept) {
  testing_support::TempDir dir;
  InstallerCopy installer(dir, "");
  const long noise = 4L << 20;  // far beyond any pipe buffer
  const platform::CommandResult r = platform::RunCommand(
      paths::ToUtf8(installer.exe), {"--installDirectory=" + dir.Child("home"), "--noise=" + std::to_string(noise)});
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.output.size(), platform::kCommandOutputKept);
  // The end, not the start: the first line is gone, the last one is there.
  EXPECT_EQ(r.output.find("testinstaller: task"), std::string::npos);
  EXPECT_TRUE(strings::TrimSpace(r.output).ends_with("nnnntestinstaller: end of noise"))
      << r.output.substr(r.output.size() - 100);
}

// Whether a process of that pid is running; a process ended by the time
// limit may take a moment to leave the list.
bool Running(std::uint32_t pid) {
  auto [list, err] = platform::ListProcesses();
  EXPECT_FALSE(err) << err.Text();
  for (const auto& p : list) {
    if (p.pid == pid) return true;
  }
  return false;
}

bool GoneWithin(std::uint32_t pid, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (Running(pid)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(RunCommand, TimeLimit) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    milliseconds limit;
    bool wantTimedOut;
    std::string wantErr;  // when timed out
  };
  const std::vector<Case> cases = {
      {"ends before its limit", {"0"}, milliseconds(60000), false, ""},
      {"never ends", {"60"}, milliseconds(2500), true, "timed out after 2.5s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const platform::CommandResult r = platform::RunCommand(QM_SLEEPER_PATH, c.args, c.limit);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.timedOut, c.wantTimedOut);
    if (c.wantTimedOut) {
      EXPECT_GE(took, c.limit);
      EXPECT_LT(took, c.limit + std::chrono::seconds(10));
      EXPECT_EQ(r.exitCode, -1);
      EXPECT_EQ(r.err.Text(), c.wantErr);
    } else {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_FALSE(r.err) << r.err.Text();
    }
  }
}

TEST(RunCommand, TimeLimitEndsWhatTheProgramStartedToo) {
  const platform::CommandResult r =
      platform::RunCommand(QM_SLEEPER_PATH, {"--with-child", "60"}, std::chrono::milliseconds(3000));
  EXPECT_TRUE(r.timedOut);
  // The output written before the end is kept: the child's pid.
  const std::string pid_text = strings::TrimSpace(r.output);
  ASSERT_FALSE(pid_text.empty()) << r.err.Text();
  const auto pid = static_cast<std::uint32_t>(std::stoul(pid_text));
  EXPECT_TRUE(GoneWithin(pid, std::chrono::seconds(10))) << "the child " << pid << " still runs";
}

TEST(RunCommand, MissingProgramIsMinusOneWithError) {
  testing_support::TempDir dir;
  for (const std::string& program : {dir.Child("qm-missing program.exe"), std::string("qm-missing-anywhere")}) {
    SCOPED_TRACE(program);
    const platform::CommandResult r = platform::RunCommand(program, {"x"});
    EXPECT_EQ(r.exitCode, -1);
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.Text().find("qm-missing"), std::string::npos) << r.err.Text();
  }
}

}  // namespace
