#include <cstdio>
#include <cstdlib>

#include "common/base/log.h"
#include "common/base/paths.h"
#include "common/base/plainlog.h"
#include "common/registry/line_reader.h"
#include "common/registry/memory.h"
#include "updatemanager/cmd/tovrin/manual_start.h"
#include "updatemanager/cmd/tovrin/service_program.h"
#include "updatemanager/cmd/tovrin/tovrin.h"

namespace tovrin {
namespace {

struct ServiceNameDefault {
  const char* key;
  const char* fallback;
};

constexpr ServiceNameDefault kServiceNames[] = {
    {"windowsservice_name", "QuillMar Agent"},
    {"windowsservice_displayname", "QuillMar Agent"},
    {"windowsservice_name_tovrin", "QuillMar RMM Updater"},
    {"windowsservice_displayname_tovrin", "QuillMar RMM Updater"},
};

// Help, an undefined flag or a malformed value end the process quietly.
[[noreturn]] void ExitQuietly() {
  std::fflush(nullptr);
  std::_Exit(0);
}

constexpr const char* kServiceDescription = "RMM agent upgrade";

// "uninstall" stops a running service first; what goes wrong is logged and
// the uninstall goes on.
void StopBeforeUninstall(winservice::Service& service) {
  logging::Logger& log = logging::Std();
  auto [status, err] = service.Status();
  log.Info("I! status is ", status);
  if (err) {
    log.Info("E!" + err.Text());
  } else if (status == winservice::kStatusRunning) {
    if (base::Error stop_err = winservice::Control(service, "stop")) log.Info("E!" + stop_err.Text());
  }
}

// A control command: performed, then the process exits (0, or 1 on a fatal
// error unless -noerror true).
int RunControlCommand(winservice::Service& service, const std::string& command) {
  logging::Logger& log = logging::Std();
  const bool no_error = State().options.exitNoErrCode == "true";
  if (command == "uninstall") StopBeforeUninstall(service);
  if (base::Error err = winservice::Control(service, command)) {
    if (!no_error) {
      log.Fatal("E! ", err);
      return 1;
    }
    log.Info("E! Error while stopping service ", err);
  }
  if (command == "install") {
    log.Info("Installing Updater Service");
    if (base::Error err = changeServiceToManual(service.config().Name)) {
      if (!no_error) {
        log.Fatal("E! ", err);
        return 1;
      }
      log.Info("E! Error while Registering  service ", err);
    }
  }
  return 0;
}

int RunServiceBranch() {
  Process& state = State();
  logging::Logger& log = logging::Std();
  if (base::Error err = updateServiceInfo(paths::Join(state.confFolder, "assetinfo.conf")); err) {
    log.Info("E! [tovrin] Error - ", err);
  }

  winservice::Config config;
  config.Name = state.options.fServiceName;
  config.DisplayName = state.options.fServiceName;
  config.Description = kServiceDescription;
  config.StopTimeout = kStopGrace;
  // An installed service starts the executable with its name, so the name
  // holds even when assetinfo.conf cannot be read then.
  if (!state.options.fService.empty()) config.Arguments = {"--service-name", state.options.fServiceName};

  program prg([](std::shared_ptr<base::Event> stop) {
    State().stop = stop;
    StartUpdater(std::move(stop));
  });
  auto [service, err] = winservice::New(prg, config);
  if (err) {
    log.Fatal("E! ", err);
    return 1;
  }
  if (!state.options.fService.empty()) return RunControlCommand(*service, state.options.fService);

  if (base::Error run_err = service->Run()) log.Info("E! ", run_err);
  if (!prg.Finished(std::chrono::milliseconds(0))) {
    // The run outlived its stop allowance: end here, without tearing down
    // what it still uses.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace

Process& State() {
  static Process process;
  return process;
}

base::Error updateServiceInfo(const std::string& path) {
  auto [values, err] = registry::ReadAssetInfo(path);
  if (err) return err;
  for (const ServiceNameDefault& name : kServiceNames) {
    if (auto it = values.find(name.key); it != values.end()) {
      registry::AddMemory(name.key, it->second);
      plainlog::Printf("I! [tovrin] Updating %s to memory as %s\n", name.key, it->second);
    } else {
      registry::AddMemory(name.key, std::string(name.fallback));
      plainlog::Printf("I! [tovrin] %s is set to default - %s\n", name.key, name.fallback);
    }
  }
  State().options.fServiceName = *registry::GetMemoryText("windowsservice_name_tovrin");
  return {};
}

bool windowsRunAsService() {
  const Options& o = State().options;
  if (!o.fService.empty()) return true;
  if (o.fRunAsConsole) return false;
  return !winservice::Interactive();
}

int Main(const std::vector<std::string>& args) {
  Process& state = State();
  logging::Std().Info("Main method is called");

  auto [exe_location, abs_err] = paths::Abs(paths::Dir(args.empty() ? std::string() : args[0]));
  if (abs_err) {
    logging::Std().Fatal(abs_err.Text());
    return 1;
  }
  state.exeLocation = exe_location;

  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  (void)ParseOptions(rest, &state.options, ExitQuietly);  // option errors exit through ExitQuietly

  state.confFolder = paths::Join(state.exeLocation, "..", "conf");
  state.patchFolder = paths::Join(state.exeLocation, "..", "patch");
  registry::AddMemory("assetinfoPath", paths::Join(state.confFolder, "assetinfo.conf"));

  if (windowsRunAsService()) return RunServiceBranch();

  if (base::Error err = updateServiceInfo(paths::Join(state.confFolder, "assetinfo.conf")); err) {
    logging::Std().Info("E! [Tovrin] updateServiceInfo - ", err);
  }
  state.stop = std::make_shared<base::Event>();
  StartUpdater(state.stop);
  return 0;
}

}  // namespace tovrin
