// Runs the updater's package pipeline once, as the upgrade run does it:
// download into a folder, MD5 check, extraction. Used by scripts/bench to
// measure it against curl + md5sum + unzip.
//
//   package_bench URL MD5 DOWNLOAD_FOLDER EXTRACT_FOLDER
//
// Prints the time of each step on one line and exits non-zero on failure.
#include <chrono>
#include <cstdio>
#include <string>

#include "updatemanager/config/config.h"
#include "updatemanager/upgrade/package_download.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL MD5 DOWNLOAD_FOLDER EXTRACT_FOLDER\n", argv[0]);
    return 2;
  }
  config::UpdateDetails details;
  details.Downloadurl = argv[1];
  details.Md5sum = argv[2];
  const std::string down_folder = argv[3];
  const std::string extract_folder = argv[4];

  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };

  const auto start = Clock::now();
  auto [err, package, message] = upgrade::downloadFile(down_folder, details, std::chrono::system_clock::now());
  if (err) {
    std::fprintf(stderr, "download: %s (%s)\n", err.Text().c_str(), message.c_str());
    return 1;
  }
  const auto downloaded = Clock::now();
  auto [files, unzip_err] = upgrade::extractPackage(*package, extract_folder);
  if (unzip_err) {
    std::fprintf(stderr, "extract: %s\n", unzip_err.Text().c_str());
    return 1;
  }
  const auto done = Clock::now();
  std::printf("download+md5 %.3f s, extract %.3f s (%zu entries), total %.3f s\n", seconds(downloaded - start),
              seconds(done - downloaded), files.size(), seconds(done - start));
  return 0;
}
