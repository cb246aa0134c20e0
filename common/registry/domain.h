// The environment table and the choice of environment from serverkey.txt.
#pragma once

#include <string>
#include <string_view>

#include "common/registry/line_reader.h"

namespace registry {

// The built-in environment table: one line per environment, CRLF between
// lines and none after the last:
//   PROD_US :: RMM_URL = "https://..." ; RMM_LAMBDA_URL = "https://..."
const std::string& domainvalues();

// Where ReadDomainInfo writes its diagnostics.
using Reporter = void (*)(const std::string& message);

// Placeholder values of the environment that serverkey.txt names ("server"
// and "location", default PROD and US), plus RMM_AGENT_BUILD_VERSION. The
// error is always absent.
std::pair<KeyValues, base::Error> ReadDomainInfo(const KeyValues* serverkey, std::string_view table,
                                                 Reporter report);

// Replaces every occurrence of each placeholder name by its value.
std::string SubstitutePlaceholders(std::string_view text, const KeyValues& values);

// The PROD_US log-collector base URL of the table (the updater's fallback
// log endpoint).
std::string_view ProdUsLambdaUrl();

}  // namespace registry
