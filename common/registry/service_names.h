// The service names the updater works with, and the one place their
// defaults are written: assetinfo.conf may name the agent's and the
// updater's services; a name it does not give takes its default here.
#pragma once

namespace registry {

inline constexpr char kAgentServiceDefault[] = "QuillMar Agent";
inline constexpr char kUpdaterServiceDefault[] = "QuillMar RMM Updater";

struct ServiceNameDefault {
  const char* key;  // the key in assetinfo.conf and in TovrinMemory
  const char* fallback;
};

inline constexpr ServiceNameDefault kServiceNameDefaults[] = {
    {"windowsservice_name", kAgentServiceDefault},
    {"windowsservice_displayname", kAgentServiceDefault},
    {"windowsservice_name_tovrin", kUpdaterServiceDefault},
    {"windowsservice_displayname_tovrin", kUpdaterServiceDefault},
};

}  // namespace registry
