// The updater's entry, run supervisor and run.
#pragma once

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

// The process entry; returns the exit code when it does not end the
// process itself.
int Main(const std::vector<std::string>& args);

// Loads the four service names from assetinfo.conf into TovrinMemory (file
// value or default) and takes the updater's own name as fServiceName.
base::Error updateServiceInfo(const std::string& path);

// True for the service branch, false for the console path.
bool windowsRunAsService();

// Runs one run under a cancellable context, then ends the process with 0.
[[noreturn]] void StartUpdater(std::shared_ptr<base::Event> stop);

// One run: log file, environment, configuration, identity, version file, upgrade.
base::Error runAgent(base::Context& cxt);

}  // namespace tovrin
