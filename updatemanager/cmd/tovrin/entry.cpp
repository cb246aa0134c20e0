#include <cstdio>
#include <cstdlib>

#include "common/base/log.h"
#include "common/base/paths.h"
#include "common/base/plainlog.h"
#include "common/platform/args.h"
#include "common/registry/line_reader.h"
#include "common/registry/memory.h"
#include "common/registry/service_names.h"
#include "updatemanager/cmd/tovrin/manual_start.h"
#include "updatemanager/cmd/tovrin/service_program.h"
#include "updatemanager/cmd/tovrin/tovrin.h"
#include "updatemanager/upgrade/upgrade.h"

namespace tovrin {
namespace {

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
int RunControlCommand(winservice::Service& service, const std::string& command, bool no_error) {
  logging::Logger& log = logging::Std();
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

int RunServiceBranch(Settings settings) {
  logging::Logger& log = logging::Std();
  if (base::Error err = updateServiceInfo(paths::Join(settings.confFolder, "assetinfo.conf"), settings); err) {
    log.Info("E! [tovrin] Error - ", err);
  }

  winservice::Config config;
  const Options& options = settings.options;
  config.Name = options.fServiceName;
  config.DisplayName = options.fServiceName;
  config.Description = kServiceDescription;
  config.StopTimeout = kStopGrace;
  // A run changing the agent's files holds a stop until it has finished: at
  // most two installer tasks at their limit, and the copies around them.
  config.BusyStopLimit = 2 * upgrade::kInstallerTimeLimit + std::chrono::minutes(15);
  // An installed service starts the executable with its name, so the name
  // holds even when assetinfo.conf cannot be read then.
  if (!options.fService.empty()) config.Arguments = {"--service-name", options.fServiceName};

  // The run gets its own copy: it may outlive this function (see below).
  settings.service = true;
  auto control = std::make_shared<upgrade::RunControl>();
  program prg([settings, control](std::shared_ptr<base::Event> stop) { StartUpdater(settings, std::move(stop), control); },
              control);
  auto [service, err] = winservice::New(prg, config);
  if (err) {
    log.Fatal("E! ", err);
    return 1;
  }
  if (!options.fService.empty()) {
    return RunControlCommand(*service, options.fService, options.exitNoErrCode == "true");
  }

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

base::Error updateServiceInfo(const std::string& path, Settings& settings) {
  auto [values, err] = registry::ReadAssetInfo(path);
  if (err) return err;
  for (const registry::ServiceNameDefault& name : registry::kServiceNameDefaults) {
    if (auto it = values.find(name.key); it != values.end()) {
      registry::AddMemory(name.key, it->second);
      plainlog::Printf("I! [tovrin] Updating %s to memory as %s\n", name.key, it->second);
    } else {
      registry::AddMemory(name.key, std::string(name.fallback));
      plainlog::Printf("I! [tovrin] %s is set to default - %s\n", name.key, name.fallback);
    }
  }
  settings.options.fServiceName = registry::GetMemoryText("windowsservice_name_tovrin").value();
  return {};
}

bool windowsRunAsService(const Options& o) {
  if (!o.fService.empty()) return true;
  if (o.fRunAsConsole) return false;
  return !winservice::Interactive();
}

int Main(const std::vector<std::string>& args) {
  Settings settings;
  logging::Std().Info("Main method is called");

  // HOME is found from the running image, not from argv[0], which whoever
  // starts the program chooses.
  auto [image, image_err] = platform::ExecutablePath();
  if (image_err) {
    logging::Std().Fatal(image_err.Text());
    return 1;
  }
  settings.exeLocation = paths::Dir(image);

  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  (void)ParseOptions(rest, &settings.options, ExitQuietly);  // option errors exit through ExitQuietly

  settings.confFolder = paths::Join(settings.exeLocation, "..", "conf");
  settings.patchFolder = paths::Join(settings.exeLocation, "..", "patch");
  registry::AddMemory("assetinfoPath", paths::Join(settings.confFolder, "assetinfo.conf"));

  if (windowsRunAsService(settings.options)) return RunServiceBranch(std::move(settings));

  if (base::Error err = updateServiceInfo(paths::Join(settings.confFolder, "assetinfo.conf"), settings); err) {
    logging::Std().Info("E! [Tovrin] updateServiceInfo - ", err);
  }
  StartUpdater(settings, std::make_shared<base::Event>(), std::make_shared<upgrade::RunControl>());
  return 0;
}

}  // namespace tovrin
