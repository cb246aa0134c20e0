#include "updatemanager/upgrade/upgrade_platform.h"
#include "updatemanager/winservice/service_control.h"

namespace upgrade {

namespace platform_choice {

std::pair<std::string, std::vector<std::string>> KillCommand(std::uint32_t pid) {
  return {"kill", {"-9", std::to_string(pid)}};
}

// The updater runs as "tovrin" here, without the Windows extension.
const NameTable& OwnExecutable() { return IgnoreFilesMacOS(); }

// A folder needs its search bit to have its entries removed; 0666 would take
// it away and leave the folder unremovable.
int PruneFolderMode() { return 0755; }

base::Error StartAgentService(const std::string& name) { return winservice::StartService(name, {}); }

}  // namespace platform_choice

int UpGrade::terminateSystemTrayAndProcess() { return killProcess(); }

}  // namespace upgrade
