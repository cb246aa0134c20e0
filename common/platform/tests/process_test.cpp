// RunCommand against the test installer, on every platform: arguments that
// need quoting, both output streams, exit codes, a child that writes a lot.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/base/paths.h"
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

TEST(RunCommand, ChildWritingMuchToBothStreamsDoesNotStall) {
  testing_support::TempDir dir;
  InstallerCopy installer(dir, "");
  const long noise = 4L << 20;  // far beyond any pipe buffer
  const platform::CommandResult r = platform::RunCommand(
      paths::ToUtf8(installer.exe), {"--installDirectory=" + dir.Child("home"), "--noise=" + std::to_string(noise)});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_GE(r.output.size(), static_cast<std::size_t>(2 * noise));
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
