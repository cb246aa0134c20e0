// Bodies of the two conversations with the management server: the patch
// information request and answer, and the patch status report.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/error.h"
#include "updatemanager/config/config.h"

namespace upgrade {

// {"os":"windows","osarch":"amd64","version":V}, compact, in that order.
std::string GetUpdateJson(const config::Config& config);

// {"assetId":A,"message":M,"status":S,"time":T,"version":V}, compact, in
// that order; "time" in whole seconds since the epoch, taken at `now`.
std::string GetStatusJson(const config::Config& config, bool status, const std::string& stausmsg,
                          std::chrono::system_clock::time_point now);

// Decodes a patch information answer. Member names match without regard to
// letter case, unknown members are ignored, and a member of the wrong type is
// left empty while the others still decode; the first such problem (or a body
// that is not JSON at all, which decodes nothing) is returned as the error.
std::pair<config::UpdateDetails, base::Error> DecodeUpdateDetails(std::string_view body);

// "{action version downloadurl mdsum}": the record as the log shows it.
std::string ToText(const config::UpdateDetails& details);

}  // namespace upgrade
