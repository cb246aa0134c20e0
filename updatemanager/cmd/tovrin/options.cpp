/*
 * Binds five flags on a fresh flag set to the Options fields and parses the arguments into them.
 * Defaults are stored even when parsing fails.
 */
#include "updatemanager/cmd/tovrin/options.h"

#include "common/base/flags.h"
#include "common/registry/service_names.h"

namespace tovrin {

base::Error ParseOptions(const std::vector<std::string>& args, Options* out, std::function<void()> usage) {
  flags::FlagSet set;
  set.String("service-name", &out->fServiceName, registry::kUpdaterServiceDefault, "service name (windows only)");
  // -noerror takes a text value rather than a bool, so it is given as -noerror true.
  set.String("noerror", &out->exitNoErrCode, "false", "Exit with no Error");
  set.String("config-directory", &out->fConfigDirectory, "", "directory containing additional *.conf files");
  set.String("service", &out->fService, "", "operate on the service (windows only)");
  set.Bool("console", &out->fRunAsConsole, false, "run as console application (windows only)");
  set.SetUsage(std::move(usage));
  return set.Parse(args);
}

}  // namespace tovrin
