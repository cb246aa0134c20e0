// Start and stop of the agent's service with their counters and pauses, and
// the kill of agent and tray processes, against fakes and a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/registry/memory.h"
#include "common/testing/log_capture.h"
#include "updatemanager/upgrade/tests/fakes.h"
#include "updatemanager/upgrade/upgrade.h"

namespace {

using namespace std::chrono_literals;
using namespace upgrade_fakes;
using Pauses = std::vector<std::chrono::nanoseconds>;

using Bench = FakeBench;

class AgentControl : public ::testing::Test {};

// One scenario for a service operation: arrange sets up the fakes; requests lists the start or
// stop calls the fake saw; pauses lists the sleeps taken on the fake clock; lastLine is the final
// log entry.
struct ServiceCase {
  const char* name;
  std::function<void(Bench&)> arrange;
  std::string error;  // full text; "" for none
  std::vector<std::string> requests;
  Pauses pauses;
  std::string lastLine;
};

// Each case gets a fresh Bench and log capture, so counters and state never carry over. op is a
// pointer to the UpGrade member under test.
void RunServiceCases(const std::vector<ServiceCase>& cases, base::Error (upgrade::UpGrade::*op)()) {
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    c.arrange(b);
    testing_support::ScopedLogCapture log;
    const base::Error err = (b.up.*op)();
    EXPECT_EQ(err ? err.Text() : "", c.error);
    EXPECT_EQ(b.services.requests, c.requests);
    EXPECT_EQ(b.clock.Pauses(), c.pauses);
    const std::string& text = log.text();
    // Captured log entries each end with '|', so the last entry lies between the final two bars.
    // For "a|b|", end is 3, start is 1 and the result is "b". With a single entry, start is npos
    // and the whole text before the bar is taken. Some expected entries end in "\n" because those
    // log lines carry their own newline.
    const size_t end = text.rfind('|');
    const size_t start = text.rfind('|', end - 1);
    EXPECT_EQ(text.substr(start == std::string::npos ? 0 : start + 1, end - start - 1), c.lastLine) << text;
  }
}

// The program's name source is the "windowsservice_name" the entry leaves in
// TovrinMemory; only text counts as a name.
TEST_F(AgentControl, TheProgramReadsTheAgentNameFromMemory) {
  upgrade::MemoryServiceName source;
  registry::ClearMemory();
  // Nothing stored gives no name, and an integer under the key gives none either.
  EXPECT_EQ(source.Get(), std::nullopt);
  registry::AddMemory("windowsservice_name", std::int64_t{7});
  EXPECT_EQ(source.Get(), std::nullopt);
  registry::AddMemory("windowsservice_name", std::string("Other Agent"));
  EXPECT_EQ(source.Get(), "Other Agent");
  // Cleared again so the shared memory does not leak into other tests.
  registry::ClearMemory();
}

// Each refused start costs one more request and one 30 s pause. Three refusals give three
// requests, three pauses and an error. A missing name or a failed status sends no request at all.
TEST_F(AgentControl, StartServiceRetriesThreeTimesWithPauses) {
  const auto stopped = [](Bench& b) { b.services.state = winservice::kStateStopped; };
  RunServiceCases(
      {
          {"name missing from memory", [](Bench& b) { b.agentName.name.reset(); },
           "E! [Upgrade Windows] Error in reading service name [windowsservice_name] from memory", {}, {},
           "E! [Upgrade Windows] Error in reading service name [windowsservice_name] from memory"},
          {"status unavailable", [](Bench& b) { b.services.failStatusAt = {1}; },
           "Error while fetching service status of QuillMar AgentError: no service", {}, {},
           "I! [Upgrade Windows] Service Name [windowsservice_name] is read from memory - QuillMar Agent\n"},
          {"already running", [](Bench&) {}, "", {}, {}, "I! [upgrade] Service already running -  QuillMar Agent"},
          {"started at once", stopped, "", {"start"}, {}, "I! [upgrade] Successfully Started service -  QuillMar Agent"},
          {"refused once", [&](Bench& b) { stopped(b); b.services.refuseStarts = 1; }, "", {"start", "start"}, {30s},
           "I! [upgrade] Successfully Started service -  QuillMar Agent"},
          {"refused three times: an error after three pauses",
           [&](Bench& b) { stopped(b); b.services.refuseStarts = 3; },
           "service QuillMar Agent did not start in 3 attempts", {"start", "start", "start"},
           {30s, 30s, 30s}, "I! [upgrade] StartService is completed"},
      },
      &upgrade::UpGrade::StartService);
}

// Unlike starts, refused stops are retried with no pause and no error. A service stuck in stop
// pending gets no stop request: it is polled with 45 pauses of 3 s, and the stop returns an error.
TEST_F(AgentControl, StopServiceCountsRequestsAndStopPendingCycles) {
  RunServiceCases(
      {
          {"name missing from memory: the returned text differs from the logged one",
           [](Bench& b) { b.agentName.name.reset(); },
           "E! [Upgrade Windows] Error in reading service name [windowsservice_namer] from memory", {}, {},
           "E! [Upgrade Windows] Error in reading service name [windowsservice_name] from memory"},
          {"status unavailable", [](Bench& b) { b.services.failStatusAt = {1}; },
           "Error while fetching service status of QuillMar AgentError: no service", {}, {},
           "I! [Upgrade Windows] Service Name [windowsservice_name] from memory is QuillMar Agent\n"},
          {"already stopped", [](Bench& b) { b.services.state = winservice::kStateStopped; }, "", {}, {},
           "I! [upgrade] Service already stopped -  QuillMar Agent"},
          {"stopped at once", [](Bench&) {}, "", {"stop"}, {}, "I! [upgrade] Successfully Stopping service -  QuillMar Agent"},
          {"refused three times: no error, no pause", [](Bench& b) { b.services.refuseStops = 3; }, "",
           {"stop", "stop", "stop"}, {}, "I! [upgrade] StopService is completed"},
          {"stop pending throughout: 45 polls of 3 s", [](Bench& b) { b.services.state = winservice::kStateStopPending; },
           "Window Service is Stop pending state for long time", {}, Pauses(45, 3s),
           "E! [upgrade] Window Service is Stop pending state for long time"},
      },
      &upgrade::UpGrade::StopService);
}

// While the stop stays pending, the process list is read exactly once. The log entry for the kill
// must come before the entry that mentions count 3.
TEST_F(AgentControl, StopPendingKillsOnceOnTheLastPoll) {
  Bench b;
  b.services.state = winservice::kStateStopPending;
  b.processes.running = {{7, "quillmar.exe", {}}};
  testing_support::ScopedLogCapture log;
  EXPECT_TRUE(b.up.StopService());
  EXPECT_EQ(b.processes.lists, 1);
  // The kill comes before the 45th pause.
  const size_t kill = log.text().find("hence killing the process");
  const size_t third = log.text().find("for long time and count  3");
  ASSERT_NE(kill, std::string::npos);
  EXPECT_LT(kill, third);
  EXPECT_NE(log.text().find("|I! [upgrade] Exe Termination is called successfully with failed termination count 0|"),
            std::string::npos);
}

// left holds the pids still running afterwards. The result is the number of failed kills, or -1
// when the process list cannot be read. Names match only when whole and in exact case, so pids 4,
// 5 and 6 survive in the first case.
TEST_F(AgentControl, KillsExactlyTheAgentAndTrayProcesses) {
  const struct {
    const char* name;
    std::vector<platform::ProcessInfo> running;
    std::set<std::uint32_t> unkillable;
    int failLists;
    int result;
    std::vector<std::uint32_t> left;
    std::string summary;
  } cases[] = {
      {"names compared whole and case-sensitive",
       {{1, "quillmar.exe", {}},
        {2, "quillmar.exe", {}},
        {3, "quillmarticket.exe", {}},
        {4, "QuillMar.exe", {}},
        {5, "quillmar.exe.old", {}},
        {6, "quillmar2.exe", {}}},
       {}, 0, 0, {4, 5, 6},
       "I! [upgrade] total quillmar exe currently running are  3  sucessfully killed count  3  and failed count 0"},
      {"nothing to kill", {{6, "quillmar2.exe", {}}}, {}, 0, 0, {6},
       "I! [upgrade] total quillmar exe currently running are  0  sucessfully killed count  0  and failed count 0"},
      {"a kill that fails is counted, the others still happen",
       {{1, "quillmar.exe", {}}, {2, "quillmarticket.exe", {}}}, {1}, 0, 1, {1},
       "I! [upgrade] total quillmar exe currently running are  2  sucessfully killed count  1  and failed count 1"},
      {"a name that cannot be read matches nothing",
       {{1, "", base::Error::New("access denied")}, {2, "quillmar.exe", {}}}, {}, 0, 0, {1},
       "I! [upgrade] total quillmar exe currently running are  1  sucessfully killed count  1  and failed count 0"},
      {"no process list", {{1, "quillmar.exe", {}}}, {}, 1, -1, {1},
       "E! [upgrade] error while fetching process no snapshot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.processes.running = c.running;
    b.processes.unkillable = c.unkillable;
    b.processes.failLists = c.failLists;
    testing_support::ScopedLogCapture log;
    EXPECT_EQ(b.up.terminateSystemTrayAndProcess(), c.result);
    std::vector<std::uint32_t> left;
    for (const auto& p : b.processes.running) left.push_back(p.pid);
    EXPECT_EQ(left, c.left);
    // A bar is prefixed so that a summary at the very start of the log still counts as a whole
    // entry.
    EXPECT_NE(("|" + log.text()).find("|" + c.summary + "|"), std::string::npos) << log.text();
  }
}

// A pid the fake cannot kill yields (false, "exit status 128") and a single error entry in the
// log.
TEST_F(AgentControl, KillReportsTheCommandsExitStatus) {
  Bench b;
  b.processes.running = {{9, "quillmar.exe", {}}};
  b.processes.unkillable = {9};
  testing_support::ScopedLogCapture log;
  auto [killed, err, output] = b.up.TerminateProcess(9);
  EXPECT_FALSE(killed);
  EXPECT_EQ(err.Text(), "exit status 128");
  EXPECT_EQ(log.text(), "E! [KillProcess] terminateProcess :error  exit status 128|");
}

}  // namespace
