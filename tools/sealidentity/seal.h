// Writing assetinfo.conf for this machine: each identity value encrypted
// under the machine key, in the layout both programs read.
#pragma once

#include <string>
#include <utility>

#include "common/base/error.h"
#include "common/security/machine_key.h"

namespace seal {

struct Identity {
  std::string tenant_id;
  std::string asset_id;
  std::string asset_token;  // optional
  std::string enc_type = "1";
  // Optional service names; empty ones are left out of the file.
  std::string service_name;
  std::string service_displayname;
  std::string updater_service_name;
  std::string updater_service_displayname;
};

// The file text: a [tenent] header and key = "value" lines, CRLF line ends.
// The key is derived exactly as the programs derive it.
std::pair<std::string, base::Error> SealIdentity(const Identity& identity, const security::Diagnostics& diagnostics);

}  // namespace seal
