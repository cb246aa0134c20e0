// The service operations over systemd, against a stand-in systemctl put
// named by TOVRIN_SYSTEMCTL: the unit names it is called with, the state mapping, the
// wait after a stop, and the errors.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/strings.h"
#include "common/testing/fake_clock.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "updatemanager/winservice/service_control.h"
#include "updatemanager/winservice/systemd_unit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::FakeClock;

// A systemctl that logs each call's arguments to "calls" and answers the
// n-th "show" with the n-th line of "states" ("LOAD ACTIVE"; the last line
// repeats). Other commands exit with the code in "rc" (default 0), saying
// "refused" when it is not 0; "showrc" does the same for show.
constexpr const char* kStandIn = R"(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/calls"
if [ "$1" = show ]; then
  if [ -f "$d/showrc" ]; then echo "show refused"; exit $(cat "$d/showrc"); fi
  n=$(( $(cat "$d/n" 2>/dev/null || echo 0) + 1 )); echo $n > "$d/n"
  line=$(sed -n "${n}p" "$d/states"); [ -n "$line" ] || line=$(tail -n 1 "$d/states")
  set -- $line
  printf 'LoadState=%s\nActiveState=%s\nSubState=whatever\nMainPID=%s\n' "$1" "$2" "${3:-0}"
  exit 0
fi
rc=$(cat "$d/rc" 2>/dev/null || echo 0)
[ "$rc" = 0 ] || echo "refused"
exit $rc
)";

// Fixture that writes the scripted systemctl into the test's TempDir and points TOVRIN_SYSTEMCTL
// at it. States, Rc and Calls write and read the files the script consults, so each test steers
// the answers only through those files.
class SystemctlStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.path() / "systemctl") << kStandIn;
    // owner_all includes the execute bit the script needs in order to run.
    fs::permissions(dir_.path() / "systemctl", fs::perms::owner_all);
    // An absolute path, so SystemctlProgram accepts it.
    setenv("TOVRIN_SYSTEMCTL", (dir_.path() / "systemctl").c_str(), 1);
  }
  // Unset so the later tests without the fixture see the default program.
  void TearDown() override { unsetenv("TOVRIN_SYSTEMCTL"); }

  void States(const std::string& lines) { dir_.Write("states", lines); }
  void Rc(int rc) { dir_.Write("rc", std::to_string(rc)); }
  std::vector<std::string> Calls() {
    std::ifstream in(dir_.path() / "calls");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  testing_support::TempDir dir_;
};

// No search path chooses the program: a relative name in the variable counts
// for nothing, and the default is an absolute path.
TEST(SystemctlProgram, AlwaysAnAbsolutePath) {
  // An empty expected value means either default path, because which one is picked depends on
  // whether /usr/bin/systemctl is executable on the host.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"/opt/stand-in/systemctl", "/opt/stand-in/systemctl"},
      {"systemctl", ""},
      {"bin/systemctl", ""},
      {nullptr, ""},
  };
  for (const auto& [chosen, expected] : cases) {
    if (chosen != nullptr) setenv("TOVRIN_SYSTEMCTL", chosen, 1);
    else unsetenv("TOVRIN_SYSTEMCTL");
    const std::string program = winservice::SystemctlProgram();
    if (!expected.empty()) {
      EXPECT_EQ(program, expected);
    } else {
      EXPECT_TRUE(program == "/usr/bin/systemctl" || program == "/bin/systemctl") << (chosen ? chosen : "unset") << " -> " << program;
    }
  }
  // Removes whatever the last case set, so it cannot leak into other tests.
  unsetenv("TOVRIN_SYSTEMCTL");
}

TEST(SystemdUnitName, EscapedAsSystemdEscapesNames) {
  // Traces the escaping. '-' is not kept, so it becomes \x2d. Inner dots stay but a leading one is
  // escaped. Each byte of "é" is escaped on its own. ".service" is cut off and then appended
  // again, after the rest is escaped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"QuillMar Agent", "QuillMar\\x20Agent.service"},
      {"quillmar-agent", "quillmar\\x2dagent.service"},
      {"a.b_c:d", "a.b_c:d.service"},
      {".hidden", "\\x2ehidden.service"},
      {"a/b", "a-b.service"},
      {"Agent\xc3\xa9", "Agent\\xc3\\xa9.service"},
      {"quillmar.service", "quillmar.service"},
      // The suffix spares no one the escaping: no option, no path, no hidden file.
      {"-H host.service", "\\x2dH\\x20host.service"},
      {"../../etc/x.service", "\\x2e.-..-etc-x.service"},
      {"a b.service", "a\\x20b.service"},
  };
  for (const auto& [name, unit] : cases) EXPECT_EQ(winservice::SystemdUnitName(name), unit) << name;
}

TEST_F(SystemctlStandIn, StatusMapsActiveStateOntoServiceStates) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"active", winservice::kStateRunning},        {"reloading", winservice::kStateRunning},
      {"inactive", winservice::kStateStopped},      {"failed", winservice::kStateStopped},
      {"activating", winservice::kStateStartPending}, {"deactivating", winservice::kStateStopPending},
  };
  for (const auto& [active, state] : cases) {
    // Resets the script's count of show calls for each case.
    fs::remove(dir_.path() / "n");
    // The third field becomes MainPID, which is read back as ProcessId 4242.
    States("loaded " + active + " 4242\n");
    auto [status, err] = winservice::GetServiceStatus("QuillMar Agent");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(status.CurrentState, state) << active;
    EXPECT_EQ(status.ProcessId, 4242u);
  }
  // The lookup asks for four properties and puts "--" before the escaped unit, so a name starting
  // with '-' cannot pass as an option.
  EXPECT_EQ(Calls().front(), "show -p LoadState,ActiveState,SubState,MainPID -- QuillMar\\x20Agent.service");
}

TEST_F(SystemctlStandIn, StatusErrors) {
  // A LoadState of not-found gives the access error naming the unit, even though ActiveState
  // "inactive" would map.
  States("not-found inactive\n");
  EXPECT_EQ(winservice::GetServiceStatus("Nope").second.Text(),
            "Unable to access Service : unit Nope.service not found");

  fs::remove(dir_.path() / "n");
  States("loaded maintenance\n");
  // An unmapped ActiveState is an error that quotes it, with the SubState in parentheses.
  EXPECT_EQ(winservice::GetServiceStatus("X").second.Text(),
            "unit X.service is in an unknown state \"maintenance\" (whatever)");

  // With showrc present, every show fails; the error carries the full command, the script's output
  // and the exit status.
  dir_.Write("showrc", "1");
  EXPECT_EQ(winservice::GetServiceStatus("X").second.Text(),
            "systemctl show -p LoadState,ActiveState,SubState,MainPID -- X.service: show refused: exit status 1");
}

TEST_F(SystemctlStandIn, StartQueuesTheStartAndReportsRefusal) {
  // The start is queued with --no-block, so the call returns without waiting for the unit to
  // become active.
  States("loaded inactive\n");
  EXPECT_FALSE(winservice::StartService("QuillMar Agent", {}));
  EXPECT_EQ(Calls().back(), "--no-block start -- QuillMar\\x20Agent.service");

  // Any non-zero exit from the start becomes the refusal error.
  Rc(5);
  EXPECT_EQ(winservice::StartService("QuillMar Agent", {}).Text(),
            "Unable to Start the service systemctl --no-block start -- QuillMar\\x20Agent.service: refused: exit status 5");

  States("not-found inactive\n");
  // Counts the calls so far, to check that an unknown unit costs only its show call.
  const auto calls = Calls().size();
  EXPECT_EQ(winservice::StartService("Nope", {}).Text(), "Unable to access Service : unit Nope.service not found");
  EXPECT_EQ(Calls().size(), calls + 1) << "no start after a failed lookup";
}

TEST_F(SystemctlStandIn, StopWaitsForStoppedThroughTheClock) {
  testing_support::ScopedLogCapture log;
  // Sleeps advance the fake clock without real waiting, so Elapsed measures the whole wait.
  FakeClock clock;
  // Lookup, then the state right after the stop request, then two polls.
  States("loaded active\nloaded deactivating\nloaded deactivating\nloaded inactive\n");
  // Trace: the lookup shows active. The state read after the stop is deactivating, 3, which is
  // what gets logged. Two polls sleep 500 ms each and read deactivating, then inactive, so 1000 ms
  // pass.
  EXPECT_FALSE(winservice::StopService("QuillMar Agent", clock));
  EXPECT_EQ(clock.Elapsed(), 1000ms);
  EXPECT_EQ(log.text(), "I am in change state 3|");
  // The stop request is the second call, right after the lookup.
  EXPECT_EQ(Calls()[1], "--no-block stop -- QuillMar\\x20Agent.service");
}

TEST_F(SystemctlStandIn, StopGivesUpAfterSixtySeconds) {
  testing_support::ScopedLogCapture log;
  FakeClock clock;
  // The single line repeats, so every show answers deactivating and the wait runs out.
  States("loaded deactivating\n");
  EXPECT_EQ(winservice::StopService("QuillMar Agent", clock).Text(), "timeout waiting for service to go to state=1");
  // 120 sleeps of 500 ms reach the deadline exactly.
  EXPECT_EQ(clock.Elapsed(), 60s);
  EXPECT_EQ(log.text(), "I am in change state 3|E! [winservice] Timeout for Service Status update.|");
}

TEST_F(SystemctlStandIn, StopErrors) {
  testing_support::ScopedLogCapture log;
  FakeClock clock;
  States("loaded active\n");
  // The stop command fails, so the error names control 1 and no wait follows.
  Rc(1);
  EXPECT_EQ(winservice::StopService("A", clock).Text(),
            "Unable to send control=1: systemctl --no-block stop -- A.service: refused: exit status 1");

  Rc(0);
  // Control 2 is rejected with a message saying that only stop is accepted.
  EXPECT_EQ(winservice::handleServState("A", 2, winservice::kStatePaused, clock).Text(),
            "Unable to send control=2: systemd services accept only the stop control");

  // The service disappears while the wait polls.
  fs::remove(dir_.path() / "n");
  // The third show reports not-found, so a poll inside the wait fails; the error comes back
  // wrapped and is logged.
  States("loaded active\nloaded deactivating\nnot-found inactive\n");
  EXPECT_EQ(winservice::StopService("A", clock).Text(),
            "could not retrieve service status: Unable to access Service : unit A.service not found");
  // Checked by substring, because the log also holds the change-state line.
  EXPECT_NE(log.text().find("E! [winservice] Could not get service status . Error -  Unable to access Service"),
            std::string::npos)
      << log.text();
}

}  // namespace
