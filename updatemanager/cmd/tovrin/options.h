// The updater's command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/base/error.h"

namespace tovrin {

struct Options {
  std::string fServiceName;      // -service-name
  std::string exitNoErrCode;     // -noerror
  std::string fConfigDirectory;  // -config-directory
  std::string fService;          // -service
  bool fRunAsConsole = false;    // -console
};

// Parses the arguments after the program name. usage runs for a help
// request and after a complaint (the program's own ends the process with 0);
// complaints go to standard error.
base::Error ParseOptions(const std::vector<std::string>& args, Options* out, std::function<void()> usage);

}  // namespace tovrin
