// The window program's command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/base/error.h"

namespace quillmarticket {

struct Options {
  std::string trayTitle;   // -trayTitle: heading of the page
  std::string trayHtml;    // -trayHtml: notification message file name
  std::string trayAction;  // -trayAction: "ticket" or a notification
};

// What the process ends with after parsing.
enum class ParseOutcome { kRun, kHelp, kBadOption };

// Parses the arguments after the program name. A complaint and the option
// list go to `complain` (standard error in the program); help prints the
// list there too.
ParseOutcome ParseOptions(const std::vector<std::string>& args, Options* out,
                          const std::function<void(std::string_view)>& complain);

// Exit status for an outcome other than kRun: 0 for help, 2 for a bad option.
int ExitStatus(ParseOutcome outcome);

}  // namespace quillmarticket
