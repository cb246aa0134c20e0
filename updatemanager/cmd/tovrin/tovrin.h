// The updater program: its entry, the service branch, the run supervisor and
// the one run. Everything a run needs travels in one Settings value that
// Main builds; nothing here is process-wide except the log and TovrinMemory.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "updatemanager/cmd/tovrin/options.h"
#include "updatemanager/upgrade/seams.h"

namespace tovrin {

// What Main settles before a run begins: the command line and the folders
// of the installation this executable belongs to. Each task that needs it
// holds its own copy.
struct Settings {
  std::string exeLocation;  // absolute folder of the running executable
  std::string confFolder;   // HOME/conf, or -config-directory
  std::string patchFolder;  // HOME/patch
  Options options;          // fServiceName: the updater's own service name
  bool service = false;     // the service manager runs this process
};

// The process entry; returns the exit code.
int Main(const std::vector<std::string>& args);

// Loads the four service names from assetinfo.conf into TovrinMemory (file
// value or default) and takes the updater's own name as settings.options.fServiceName.
base::Error updateServiceInfo(const std::string& path, Settings& settings);

// True for the service branch, false for the console path.
bool windowsRunAsService(const Options& options);

// After a stop request or a termination signal, the longest the run is given
// to take its last steps before the process ends, unless it is changing the
// agent's files: then it is waited for until it has finished.
inline constexpr std::chrono::seconds kStopGrace{30};

// Runs the one run of this process under a cancellable context and returns;
// the caller ends the process (exit code 0).
void StartUpdater(const Settings& settings, std::shared_ptr<base::Event> stop,
                  std::shared_ptr<upgrade::RunControl> control);

// One run: log file, environment, configuration, identity, recovery of an
// interrupted upgrade, version file, upgrade.
base::Error runAgent(base::Context& cxt, const Settings& settings, upgrade::RunControl& control);

}  // namespace tovrin
