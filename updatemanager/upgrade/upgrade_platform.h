// The engine's per-platform choices, one definition per target in
// upgrade_windows.cpp or upgrade_posix.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "updatemanager/upgrade/upgrade.h"

namespace upgrade::platform_choice {

// The program and arguments that kill process pid at once.
std::pair<std::string, std::vector<std::string>> KillCommand(std::uint32_t pid);

// The running updater's own executable name(s): skipped by the restore copy,
// and a failure to replace it in the install copy is only logged.
const NameTable& OwnExecutable();

// The mode given to a download folder before it is pruned, so that nothing
// read-only stops the removal.
int PruneFolderMode();

// winservice::StartService with no start arguments.
base::Error StartAgentService(const std::string& name);

}  // namespace upgrade::platform_choice
