#include "common/base/text.h"
#include "common/platform/process.h"
#include "updatemanager/winservice/service_control.h"
#include "updatemanager/upgrade/upgrade_platform.h"

namespace upgrade {

namespace platform_choice {

std::pair<std::string, std::vector<std::string>> KillCommand(std::uint32_t pid) {
  // Both by full path: by bare name Windows would look in the updater's own
  // and the current folder first.
  return {platform::SystemProgram("cmd.exe"),
          {"/C", text::Sprintf("%s /f /pid %d", platform::SystemProgram("taskkill.exe"), pid)}};
}

const NameTable& OwnExecutable() { return IgnoreFiles(); }

// Only the read-only attribute follows the mode here: 0666 clears it.
int PruneFolderMode() { return 0666; }

base::Error StartAgentService(const std::string& name) { return winservice::StartService(name, {}); }

}  // namespace platform_choice

int UpGrade::terminateSystemTrayAndProcess() { return killProcess(); }

}  // namespace upgrade
