/*
 * Downloads the upgrade package, checks its MD5 sum and extracts it. The open handle from the sum
 * check is kept in a Package and used for the extraction. downloadFile names the file by the whole
 * seconds of now, so two calls in the same second write to the same path.
 */
#include "updatemanager/upgrade/package_download.h"

#include "common/base/paths.h"
#include "updatemanager/checksum/checksum.h"
#include "updatemanager/unzip/unzip.h"

namespace upgrade {

output::HTTP getHTTPForFile(const std::string& url) {
  output::HTTP http;
  http.URL = url;
  return http;
}

std::tuple<base::Error, std::optional<Package>, std::string> downloadFile(const std::string& downFolder,
                                                                          const config::UpdateDetails& conf,
                                                                          std::chrono::system_clock::time_point now) {
  output::HTTP http = getHTTPForFile(conf.Downloadurl);
  // Example: now 42.7 s after the epoch truncates to 42, so the file is downFolder/patch_42.zip.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::string path = paths::Join(downFolder, "patch_" + std::to_string(seconds) + ".zip");

  if (base::Error err = http.DownloadFile(path)) {
    return {base::Error::Wrap("Error while downloading file", err), std::nullopt, "Error while downloading file"};
  }
  // From here on the package is read only through one handle: the sum and
  // the extraction see the same bytes.
  auto [equal, err, file] = config::CheckMD5SumKeepOpen(path, conf.Md5sum);
  // A sum that cannot be computed and a sum that differs are reported with different messages for
  // the server.
  if (err) return {err, std::nullopt, "Error while checking Md5Sum"};
  if (!equal) {
    return {base::Error::New("Md5Sum mismatches"), std::nullopt, "Md5Sum mismatches with the file downloaded"};
  }
  // The reader moves into the Package, so the caller now holds the handle the sum was read
  // through.
  return {base::Error(), Package{path, std::move(*file)}, ""};
}

std::pair<std::vector<std::string>, base::Error> extractPackage(Package& package, const std::string& destination) {
  // Extraction reads through package.file, not through package.path.
  unzip::FileSource source(package.file);
  return unzip::UnzipFrom(source, destination);
}

}  // namespace upgrade
