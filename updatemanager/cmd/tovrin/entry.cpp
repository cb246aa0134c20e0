#include <cstdio>
#include <cstdlib>

#include "common/base/log.h"
#include "common/base/paths.h"
#include "common/base/plainlog.h"
#include "common/platform/service_start.h"
#include "common/registry/line_reader.h"
#include "common/registry/memory.h"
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

// The service wrapper comes with the updater's own service registration;
// until then the branch refuses clearly.
[[noreturn]] void RunServiceBranch() {
  if (base::Error err = updateServiceInfo(paths::Join(State().confFolder, "assetinfo.conf")); err) {
    logging::Std().Info("E! [tovrin] Error - ", err);
  }
  logging::Std().Fatal("E! [tovrin] running as a Windows service is not supported by this build; use -console");
  std::_Exit(1);  // Fatal ends the process; this only documents it.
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
  return platform::StartedByServiceManager();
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

  if (windowsRunAsService()) RunServiceBranch();

  if (base::Error err = updateServiceInfo(paths::Join(state.confFolder, "assetinfo.conf")); err) {
    logging::Std().Info("E! [Tovrin] updateServiceInfo - ", err);
  }
  state.stop = std::make_shared<base::Event>();
  StartUpdater(state.stop);
}

}  // namespace tovrin
