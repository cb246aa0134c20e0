// The service operations against the real service control manager, driving
// the test agent service: already stopped, already running, accepting,
// refusing, stuck in stop pending until killed, and one agent stopping
// another (an upgrade's confirmation). Every service made here is deleted.
#include <windows.h>
// <windows.h> maps StartService onto StartServiceW; our own StartService keeps
// its name (the Win32 call is spelled StartServiceW where it is meant).
#undef StartService

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/base/paths.h"
#include "common/platform/command_line.h"
#include "common/platform/process.h"
#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"
#include "common/testing/fake_clock.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "updatemanager/winservice/service_control.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ScopedServiceHandle;

// Runs time fifty times faster than the wall: the 60 s wait of a stop ends
// after about a second, while the service still gets real time to answer.
struct FastClock : testing_support::FakeClock {
  FastClock() { SetRealTimeDivisor(50); }
};

// One test agent service installed from a copy of the agent program in a
// folder with a blank in its name; stopped, killed if need be, and deleted
// at the end of the test.
class TestService {
 public:
  TestService(const testing_support::TempDir& dir, const std::vector<std::string>& options) {
    std::random_device rd;
    name = "QM Test Agent " + std::to_string(rd() % 1000000);
    const fs::path bin = dir.path() / ("Quill Mar " + name) / "bin";
    fs::create_directories(bin);
    const fs::path exe = bin / "quillmar.exe";
    fs::copy_file(paths::FromUtf8(QM_TESTAGENT_PATH), exe);
    log = bin / "agent.log";
    std::vector<std::string> args = {"--name=" + name, "--log=" + paths::ToUtf8(log)};
    args.insert(args.end(), options.begin(), options.end());
    const std::wstring command = platform::Widen(platform::BuildCommandLine(paths::ToUtf8(exe), args));

    ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ScopedServiceHandle service(CreateServiceW(manager.get(), platform::Widen(name).c_str(), nullptr,
                                               SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                               SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                               nullptr, nullptr));
    EXPECT_TRUE(service) << "CreateServiceW: " << GetLastError();
  }

  ~TestService() {
    ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ScopedServiceHandle service(OpenServiceW(manager.get(), platform::Widen(name).c_str(), SERVICE_ALL_ACCESS));
    if (!service) return;
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    if (QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &needed) &&
        s.dwCurrentState != SERVICE_STOPPED && s.dwProcessId != 0) {
      platform::ScopedKernelHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, s.dwProcessId));
      if (process) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
      }
    }
    DeleteService(service.get());
  }

  // Polls the status until it shows want, for up to ten seconds.
  std::uint32_t AwaitState(std::uint32_t want) const {
    std::uint32_t state = 0;
    for (int i = 0; i < 200; ++i) {
      auto [status, err] = winservice::GetServiceStatus(name);
      EXPECT_FALSE(err) << err.Text();
      state = status.CurrentState;
      if (state == want) break;
      std::this_thread::sleep_for(50ms);
    }
    return state;
  }

  std::string Log() const {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string name;
  fs::path log;
};

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Whether the process leaves the process list within five seconds. Wine's
// service manager does not notice that a service process was killed (the
// service keeps its last state until it is started again or deleted), so
// the kill is checked on the process itself.
bool ProcessEnds(std::uint32_t pid) {
  for (int i = 0; i < 100; ++i) {
    auto [list, err] = platform::ListProcesses();
    EXPECT_FALSE(err) << err.Text();
    bool listed = false;
    for (const auto& p : list) listed = listed || p.pid == pid;
    if (!listed) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(WinService, StartAndStopAnAgentThatAcceptsStop) {
  testing_support::TempDir dir;
  TestService agent(dir, {"--stop=accept"});
  FastClock clock;

  auto [status, err] = winservice::GetServiceStatus(agent.name);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(status.CurrentState, winservice::kStateStopped);
  // Already stopped: the manager refuses the control.
  EXPECT_TRUE(StartsWith(winservice::StopService(agent.name, clock).Text(), "Unable to send control=1: "));

  ASSERT_FALSE(winservice::StartService(agent.name, {}));
  ASSERT_EQ(agent.AwaitState(winservice::kStateRunning), winservice::kStateRunning);
  // Already running: the second start is refused.
  EXPECT_TRUE(StartsWith(winservice::StartService(agent.name, {}).Text(), "Unable to Start the service "));

  testing_support::ScopedLogCapture log;
  EXPECT_FALSE(winservice::StopService(agent.name, clock));
  EXPECT_TRUE(StartsWith(log.text(), "I am in change state ")) << log.text();
  EXPECT_EQ(winservice::GetServiceStatus(agent.name).first.CurrentState, winservice::kStateStopped);
  EXPECT_EQ(agent.Log(), "running\nstop requested\nstopped\n");
}

TEST(WinService, AgentThatRefusesStopKeepsRunningUntilKilled) {
  testing_support::TempDir dir;
  TestService agent(dir, {"--stop=refuse"});
  FastClock clock;
  ASSERT_FALSE(winservice::StartService(agent.name, {}));
  ASSERT_EQ(agent.AwaitState(winservice::kStateRunning), winservice::kStateRunning);

  EXPECT_TRUE(StartsWith(winservice::StopService(agent.name, clock).Text(), "Unable to send control=1: "));
  auto [status, err] = winservice::GetServiceStatus(agent.name);
  EXPECT_EQ(status.CurrentState, winservice::kStateRunning);

  const auto kill = platform::RunCommand("cmd", {"/C", "taskkill /f /pid " + std::to_string(status.ProcessId)});
  EXPECT_EQ(kill.exitCode, 0) << kill.output;
  EXPECT_TRUE(ProcessEnds(status.ProcessId));
}

TEST(WinService, AgentStuckInStopPendingTimesOutAndIsKilled) {
  testing_support::TempDir dir;
  TestService agent(dir, {"--stop=pending:3600"});
  FastClock clock;
  ASSERT_FALSE(winservice::StartService(agent.name, {}));
  ASSERT_EQ(agent.AwaitState(winservice::kStateRunning), winservice::kStateRunning);

  {
    testing_support::ScopedLogCapture log;
    EXPECT_EQ(winservice::StopService(agent.name, clock).Text(), "timeout waiting for service to go to state=1");
    EXPECT_EQ(log.text(), "I am in change state 3|E! [winservice] Timeout for Service Status update.|");
  }
  auto [status, err] = winservice::GetServiceStatus(agent.name);
  EXPECT_EQ(status.CurrentState, winservice::kStateStopPending);

  const std::string kill = "taskkill /f /pid " + std::to_string(status.ProcessId);
  const auto first = platform::RunCommand("cmd", {"/C", kill});
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_TRUE(ProcessEnds(status.ProcessId));
}

TEST(WinService, NewAgentConfirmsByStoppingAnotherService) {
  testing_support::TempDir dir;
  TestService updater(dir, {"--stop=accept"});
  ASSERT_FALSE(winservice::StartService(updater.name, {}));
  ASSERT_EQ(updater.AwaitState(winservice::kStateRunning), winservice::kStateRunning);

  TestService agent(dir, {"--confirm=" + updater.name});
  ASSERT_FALSE(winservice::StartService(agent.name, {}));
  EXPECT_EQ(updater.AwaitState(winservice::kStateStopped), winservice::kStateStopped);
  EXPECT_EQ(updater.Log(), "running\nstop requested\nstopped\n");
  EXPECT_NE(agent.Log().find("confirm " + updater.name + ": ok"), std::string::npos) << agent.Log();
}

TEST(WinService, UnknownServiceCannotBeOpened) {
  FastClock clock;
  const std::string name = "QM No Such Service";
  EXPECT_TRUE(StartsWith(winservice::GetServiceStatus(name).second.Text(), "Unable to access Service : "));
  EXPECT_TRUE(StartsWith(winservice::StartService(name, {}).Text(), "Unable to access Service : "));
  EXPECT_TRUE(StartsWith(winservice::StopService(name, clock).Text(), "Unable to access Service : "));
}

}  // namespace
