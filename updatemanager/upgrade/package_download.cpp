#include "updatemanager/upgrade/package_download.h"

#include "common/base/paths.h"
#include "updatemanager/checksum/checksum.h"

namespace upgrade {

output::HTTP getHTTPForFile(const std::string& url) {
  output::HTTP http;
  http.URL = url;
  return http;
}

std::tuple<base::Error, std::string, std::string> downloadFile(const std::string& downFolder,
                                                               const config::UpdateDetails& conf,
                                                               std::chrono::system_clock::time_point now) {
  output::HTTP http = getHTTPForFile(conf.Downloadurl);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::string path = paths::Join(downFolder, "patch_" + std::to_string(seconds) + ".zip");

  if (base::Error err = http.DownloadFile(path)) {
    return {base::Error::Wrap("Error while downloading file", err), "", "Error while downloading file"};
  }
  auto [equal, err] = config::CheckMD5Sum(path, conf.Md5sum);
  if (err) return {err, "", "Error while checking Md5Sum"};
  if (!equal) return {base::Error::New("Md5Sum mismatches"), "", "Md5Sum mismatches with the file downloaded"};
  return {base::Error(), path, ""};
}

}  // namespace upgrade
