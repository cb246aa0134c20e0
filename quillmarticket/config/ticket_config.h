// The window program's configuration: the ticket endpoint and the tenant.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "config/connect_prop.h"

namespace config {

// Tenant identity as the window program knows it (no service names).
struct TenentDetails {
  std::string EncTenentId;
  std::int64_t TenentId = 0;
  std::string EncAssetId;
  std::int64_t AssetId = 0;
  std::string EncType;
  std::string EncSecKey;
  std::string SecKey;  // asset token; a secret, never printed
};

struct Config {
  std::shared_ptr<ConnectProp> Ticket;
  std::shared_ptr<TenentDetails> TenentInfo;
};

// The built-in ticket template, before its placeholders are replaced. It is
// read with the key-equals-value line reader, not as TOML.
const std::string& TicketTemplate();

// Builds the configuration from template text. Missing keys keep their
// defaults; the error is always absent.
std::pair<base::Error, std::shared_ptr<Config>> GetPatchConfiguration(std::string_view text);

}  // namespace config
