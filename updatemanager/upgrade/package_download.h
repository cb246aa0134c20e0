// Fetching, verifying and extracting the upgrade package.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/platform/file_reader.h"
#include "updatemanager/config/config.h"
#include "updatemanager/output/http.h"

namespace upgrade {

// A download client that carries only the package address: no method, time
// limit, headers, identity or TLS settings of the configuration.
output::HTTP getHTTPForFile(const std::string& url);

// A downloaded package whose MD5 sum matched, still open through the handle
// the sum was read from.
struct Package {
  std::string path;
  platform::FileReader file;
};

// Downloads the package into downFolder as patch_S.zip (S: seconds since the
// epoch at now), opens it once and checks its MD5 sum against the answer's
// through that handle. Returns (error, package, message for the server); on
// success the error and message are empty, on failure there is no package
// and nothing is left open.
std::tuple<base::Error, std::optional<Package>, std::string> downloadFile(
    const std::string& downFolder, const config::UpdateDetails& conf, std::chrono::system_clock::time_point now);

// Extracts the package into destination as unzip::Unzip does, reading the
// archive through the handle its sum was checked on: nothing put at its path
// since then is used.
std::pair<std::vector<std::string>, base::Error> extractPackage(Package& package, const std::string& destination);

}  // namespace upgrade
