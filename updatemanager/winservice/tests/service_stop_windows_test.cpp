// Stopping the service under the real service control manager: the manager
// sees the service stopping (with a wait hint) while the work takes its last
// steps, and sees it stopped only once they are done, or once the stop
// allowance has passed.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/platform/scoped_handle_windows.h"
#include "common/platform/wide.h"
#include "common/testing/temp_dir.h"
#include "updatemanager/winservice/service.h"

namespace {

using namespace std::chrono_literals;

class NoWork : public winservice::Program {
 public:
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }
  bool Finished(std::chrono::milliseconds) override { return true; }
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The helper service beside this test program.
std::string HelperPath() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return platform::Narrow(path.substr(0, path.find_last_of(L"\\/") + 1)) + "tovrin_stop_test_service.exe";
}

struct Stopping {
  bool stopped = false;
  bool pending_with_hint = false;   // STOP_PENDING with a wait hint was seen
  std::string marker_at_stopped;    // what the work had done when STOPPED was first seen
  std::chrono::steady_clock::duration took{};
};

// Sends the stop request and watches the state until STOPPED. One thread
// only: Wine's service manager client does not take concurrent calls of one
// process well.
Stopping StopAndWatch(const std::string& name, const std::string& marker) {
  Stopping seen;
  platform::ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  platform::ScopedServiceHandle svc(
      OpenServiceW(manager.get(), platform::Widen(name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!svc) return seen;
  SERVICE_STATUS st{};
  // A service that is still starting accepts no stop yet.
  for (int i = 0; i < 100 && QueryServiceStatus(svc.get(), &st) && st.dwCurrentState != SERVICE_RUNNING; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  const auto start = std::chrono::steady_clock::now();
  if (!ControlService(svc.get(), SERVICE_CONTROL_STOP, &st)) return seen;
  while (std::chrono::steady_clock::now() - start < 60s) {
    if (st.dwCurrentState == SERVICE_STOP_PENDING && st.dwWaitHint > 0) seen.pending_with_hint = true;
    if (st.dwCurrentState == SERVICE_STOPPED) {
      seen.took = std::chrono::steady_clock::now() - start;
      seen.marker_at_stopped = Read(marker);
      seen.stopped = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
    if (!QueryServiceStatus(svc.get(), &st)) break;
  }
  return seen;
}

TEST(ServiceStop, StoppedIsReportedOnlyAfterTheLastStepsOrTheAllowance) {
  struct Case {
    const char* name;
    int finish_ms;       // the work's last steps after the stop request
    int stop_timeout_ms;  // the service's stop allowance
    bool finished_before_stopped;
  };
  const Case cases[] = {
      {"last steps within the allowance", 1500, 30000, true},
      {"last steps beyond the allowance", 8000, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const std::string marker = dir.Child("marker.txt");
    NoWork none;
    winservice::Config config;
    // A fixed name, so a run after an interrupted one removes what it left.
    config.Name = config.DisplayName = "qm stop test";
    config.Executable = HelperPath();
    config.Arguments = {config.Name, marker, std::to_string(c.finish_ms), std::to_string(c.stop_timeout_ms)};
    auto [service, err] = winservice::New(none, config);
    ASSERT_FALSE(err);
    (void)service->Uninstall();  // a leftover of an interrupted run, usually none
    ASSERT_FALSE(service->Install());
    // Removed on every way out of the case: an automatic-start service left in
    // the prefix would start at the next Wine start.
    struct Removal {
      winservice::Service& service;
      ~Removal() {
        (void)service.Stop();       // usually stopped already
        (void)service.Uninstall();  // checked below on the main path
      }
    } removal{*service};
    ASSERT_FALSE(service->Start());
    for (int i = 0; i < 100 && Read(marker).find("started") == std::string::npos; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(Read(marker), "started\n");

    const Stopping seen = StopAndWatch(config.Name, marker);
    EXPECT_TRUE(seen.stopped) << seen.marker_at_stopped;
    EXPECT_TRUE(seen.pending_with_hint);
    EXPECT_EQ(seen.marker_at_stopped.find("finished") != std::string::npos, c.finished_before_stopped)
        << seen.marker_at_stopped;
    const auto bound = std::chrono::milliseconds(std::min(c.finish_ms, c.stop_timeout_ms));
    EXPECT_LT(seen.took, bound + 5s);
    EXPECT_GE(seen.took, bound - 200ms);
    EXPECT_FALSE(service->Uninstall());
    EXPECT_EQ(service->Status().first, winservice::kStatusUnknown);
  }
}

}  // namespace
