// The window program's configuration: the ticket endpoint and the tenant.
//
// This folder holds the window program's variant of the shared configuration
// code: its built-in ticket template, the Config built from it (one endpoint,
// Ticket) and the reading of the tenant identity into it. The shared records
// (ConnectProp, TenentDetails) and the decryption live in common/config; only
// what differs for the window program is here, in namespace config, and it is
// loaded once per process by the ticket service on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/error.h"
#include "common/config/connect_prop.h"
#include "common/config/tenent_identity.h"

namespace config {

// Tenant identity as the window program knows it (no service names).
struct TenentDetails : TenentIdentity {};

struct Config {
  std::shared_ptr<ConnectProp> Ticket;
  std::shared_ptr<TenentDetails> TenentInfo;

  // Reads assetinfo.conf as key = value lines and decrypts the identity into
  // TenentInfo; messages go to standard output.
  base::Error GetTenantInfo(const std::string& path);
};

// The built-in ticket template, before its placeholders are replaced. It is
// read with the key-equals-value line reader, not as TOML.
const std::string& TicketTemplate();

// Builds the configuration from template text. Missing keys keep their
// defaults; the error is always absent.
std::pair<base::Error, std::shared_ptr<Config>> GetPatchConfiguration(std::string_view text);

}  // namespace config
