// Fetching and verifying the upgrade package.
#pragma once

#include <chrono>
#include <string>
#include <tuple>

#include "common/base/error.h"
#include "updatemanager/config/config.h"
#include "updatemanager/output/http.h"

namespace upgrade {

// A download client that carries only the package address: no method, time
// limit, headers, identity or TLS settings of the configuration.
output::HTTP getHTTPForFile(const std::string& url);

// Downloads the package into downFolder as patch_S.zip (S: seconds since the
// epoch at now) and checks its MD5 sum against the answer's.
// Returns (error, package path, message for the server); on success the
// error and message are empty, on failure the path is.
std::tuple<base::Error, std::string, std::string> downloadFile(
    const std::string& downFolder, const config::UpdateDetails& conf, std::chrono::system_clock::time_point now);

}  // namespace upgrade
