// The service wrapper: the control actions and their error texts, and the
// registration on the real service manager of the platform (the Windows
// service control manager under Wine; on Linux a unit folder of the test's
// own with a stand-in for systemctl).
#include "updatemanager/winservice/service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/testing/temp_dir.h"
#include "updatemanager/winservice/tests/registration.h"

namespace {

class IdleProgram : public winservice::Program {
 public:
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }
  bool Finished(std::chrono::milliseconds) override { return true; }
};

winservice::Config Named(const std::string& name) {
  winservice::Config config;
  config.Name = config.DisplayName = name;
  return config;
}

// Records which operation Control chose; fails those it is told to.
class FakeService : public winservice::Service {
 public:
  FakeService() : Service(Named("Updater X")) {}
  base::Error Run() override { return {}; }
  std::pair<int, base::Error> Status() override { return {winservice::kStatusStopped, {}}; }
  base::Error Install() override { return Did("install"); }
  base::Error Uninstall() override { return Did("uninstall"); }
  base::Error Start() override { return Did("start"); }
  base::Error Stop() override { return Did("stop"); }

  std::string calls;
  std::string failing;

 private:
  base::Error Did(const std::string& what) {
    calls += what + ";";
    if (what == failing) return base::Error::New("cause of " + what);
    return {};
  }
};

TEST(ServiceControl, ActionsAndTheirErrors) {
  struct Case {
    std::string action;
    std::string failing;
    std::string calls;
    std::string error;  // "-" when none is expected
  };
  const Case cases[] = {
      {"start", "", "start;", "-"},
      {"stop", "", "stop;", "-"},
      {"restart", "", "stop;start;", "-"},
      {"install", "", "install;", "-"},
      {"uninstall", "", "uninstall;", "-"},
      {"install", "install", "install;", "Failed to install Updater X: cause of install"},
      {"restart", "stop", "stop;", "Failed to restart Updater X: cause of stop"},
      {"Install", "", "", "Unknown action Install"},
      {"", "", "", "Unknown action "},
  };
  for (const Case& c : cases) {
    FakeService s;
    s.failing = c.failing;
    const base::Error err = winservice::Control(s, c.action);
    EXPECT_EQ(s.calls, c.calls) << c.action;
    EXPECT_EQ(err ? err.Text() : "-", c.error) << c.action;
  }
}

TEST(ServiceControl, NewNeedsAName) {
  IdleProgram program;
  auto [service, err] = winservice::New(program, winservice::Config{});
  EXPECT_EQ(service, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "no service name given");
}

// Install, install again, uninstall, uninstall again, on the platform's
// manager; what the manager holds in between is checked by registration.h.
TEST(ServiceRegistration, InstallAndUninstall) {
  testing_support::TempDir dir;
  IdleProgram program;
  winservice::Config config = testing_support::RegistrationConfig(dir.path());
  config.Name = config.DisplayName = "qm test updater $x%y";
  config.Description = "RMM agent upgrade";
  config.Arguments = {"--service-name", config.Name};
  config.Executable = testing_support::RegistrationExecutable(dir.path());
  auto [service, err] = winservice::New(program, config);
  ASSERT_FALSE(err) << err.Text();
  testing_support::RemoveLeftover(*service);

  ASSERT_FALSE(service->Install());
  // Removed on every way out: an automatic-start service left in the Wine
  // prefix would start at the next Wine start.
  struct Removal {
    winservice::Service& service;
    ~Removal() { (void)service.Uninstall(); }  // checked below on the main path
  } removal{*service};
  testing_support::ExpectRegistered(*service);
  auto [status, status_err] = service->Status();
  EXPECT_FALSE(status_err) << status_err.Text();
  EXPECT_EQ(status, winservice::kStatusStopped);

  const base::Error again = winservice::Control(*service, "install");
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Text(), "Failed to install qm test updater $x%y: service qm test updater $x%y already exists");

  ASSERT_FALSE(service->Uninstall());
  testing_support::ExpectUnregistered(*service);
  const base::Error gone = winservice::Control(*service, "uninstall");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone.Text(), "Failed to uninstall qm test updater $x%y: service qm test updater $x%y is not installed");
  EXPECT_TRUE(service->Status().second);
}

}  // namespace
