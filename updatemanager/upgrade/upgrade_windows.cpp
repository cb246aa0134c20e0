// <windows.h> comes first on purpose: the service control file defines
// StartService after including it, so the name it exports is the one the
// StartService macro gives. Seen through the same macro here, the call
// finds it.
#include <windows.h>

#include "common/base/text.h"
#include "updatemanager/winservice/service_control.h"
#include "updatemanager/upgrade/upgrade_platform.h"

namespace upgrade {

namespace platform_choice {

std::pair<std::string, std::vector<std::string>> KillCommand(std::uint32_t pid) {
  return {"cmd", {"/C", text::Sprintf("taskkill /f /pid %d", pid)}};
}

const NameTable& OwnExecutable() { return IgnoreFiles(); }

// Only the read-only attribute follows the mode here: 0666 clears it.
int PruneFolderMode() { return 0666; }

base::Error StartAgentService(const std::string& name) { return winservice::StartService(name, {}); }

}  // namespace platform_choice

int UpGrade::terminateSystemTrayAndProcess() { return killProcess(); }

}  // namespace upgrade
