// The updater's configuration: records, the built-in template and loading.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/error.h"
#include "common/config/connect_prop.h"
#include "common/config/duration.h"
#include "common/config/tenent_identity.h"

namespace config {

// Tenant identity of the machine (encrypted values, their decrypted forms)
// and the Windows service names.
struct TenentDetails : TenentIdentity {
  std::string WinServiceName;
  std::string WinServiceDisplayName;
  std::string WinServiceNameTovrin;
  std::string WinServiceDisplayNameTovrin;
  std::string MacAgent;   // carried; nothing uses it
  std::string MacTovrin;  // carried; nothing uses it
  std::string MacTray;    // carried; nothing uses it
};

// The patch information answer.
struct UpdateDetails {
  std::string Action;
  std::int64_t Version = 0;
  std::string Downloadurl;
  std::string Md5sum;
};

struct Config {
  std::int64_t DownloadRetries = 0;  // carried; nothing reads it
  config::Duration ShutdownTimeOut;
  std::shared_ptr<ConnectProp> PatchInfo;
  std::shared_ptr<ConnectProp> PatchStatus;
  std::shared_ptr<TenentDetails> TenentInfo;
  std::string HomeFolder;
  std::int64_t Version = 0;
  bool IsUpgrade = false;
  std::string LogPusherUrl;

  // Reads updateVersion.conf: the version, then optionally "upgrade" (or
  // anything else, which means revert).
  base::Error GetUpgradeVersion(const std::string& path);

  // Reads assetinfo.conf (the [tenent] table, with the key = value reading
  // of the file named by "assetinfoPath" as fallback), decrypts the identity
  // into TenentInfo and publishes the service names and encryption type in
  // TovrinMemory.
  base::Error GetTenantInfo(const std::string& path);
};

// The built-in TOML template, before its placeholders are replaced.
const std::string& EmbeddedTemplate();

// Builds the configuration from template text; name appears in error texts.
// On error no Config is returned.
std::pair<base::Error, std::shared_ptr<Config>> GetPatchConfiguration(std::string_view name, std::string_view text);

}  // namespace config
