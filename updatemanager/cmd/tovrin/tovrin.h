// The updater's entry, run supervisor and run.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "updatemanager/config/config.h"
#include "updatemanager/cmd/tovrin/options.h"

namespace tovrin {

// Process-wide values, written by the main task before any other task reads them.
struct Process {
  std::string exeLocation;  // absolute folder of the running executable
  std::string confFolder;   // HOME/conf, or -config-directory during the run
  std::string patchFolder;  // HOME/patch
  Options options;
  std::string embconf = config::EmbeddedTemplate();
  std::shared_ptr<config::Config> ConfObj;
  std::shared_ptr<base::Event> stop;  // closing it cancels the run
};

Process& State();

// The process entry; returns the exit code.
int Main(const std::vector<std::string>& args);

// Loads the four service names from assetinfo.conf into TovrinMemory (file
// value or default) and takes the updater's own name as fServiceName.
base::Error updateServiceInfo(const std::string& path);

// True for the service branch, false for the console path.
bool windowsRunAsService();

// After a stop request or a termination signal, the longest the run is given
// to take its last steps before the process ends.
inline constexpr std::chrono::seconds kStopGrace{30};

// Runs the one run of this process under a cancellable context and returns;
// the caller ends the process (exit code 0).
void StartUpdater(std::shared_ptr<base::Event> stop);

// One run: log file, environment, configuration, identity, version file, upgrade.
base::Error runAgent(base::Context& cxt);

}  // namespace tovrin
