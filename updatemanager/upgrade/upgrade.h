// The upgrade engine: one upgrade run over the loaded configuration.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/base/error.h"
#include "updatemanager/config/config.h"
#include "updatemanager/output/http.h"

namespace upgrade {

struct UpGrade {
  std::shared_ptr<config::Config> Config;

  // Reports how the run ended: "status" is the success flag, "message" the
  // text for the server. Error when the report was not delivered.
  base::Error SendPatchStatus(bool status, const std::string& stausmsg);
};

UpGrade NewUpgradeAgent(std::shared_ptr<config::Config> config);

// A request record for one endpoint, carrying the identity headers; a
// configured header of the same name keeps its configured value.
output::HTTP getHTTPConf(const config::ConnectProp& action, std::int64_t tenentId, std::int64_t assetId,
                         const std::string& secKey);

// Asks the server which package belongs to the configured version. A body
// that does not decode is logged and read as far as it decoded.
std::pair<base::Error, std::shared_ptr<config::UpdateDetails>> getPatchInformation(const config::Config& conf);

}  // namespace upgrade
