#include "updatemanager/checksum/checksum.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/base/log.h"
#include "common/base/paths.h"
#include "common/security/hex.h"
#include "common/security/md5.h"

namespace config {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

std::string ErrnoText(int saved) {
  return saved != 0 ? std::generic_category().message(saved) : std::string("input/output error");
}

}  // namespace

std::pair<std::string, base::Error> hashFileMD5(const std::string& filePath) {
  const auto path = paths::FromUtf8(filePath);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return {"", base::Error::New("open " + filePath + ": " + ErrnoText(errno))};
  // A folder opens as a stream on some systems but never reads.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {"", base::Error::New("read " + filePath + ": is a directory")};

  auto [md5, err] = security::Md5::New();
  if (err) return {"", err};
  std::array<char, kBufferSize> buf;
  for (;;) {
    errno = 0;
    in.read(buf.data(), buf.size());
    const auto got = static_cast<size_t>(in.gcount());
    if (in.bad()) return {"", base::Error::New("read " + filePath + ": " + ErrnoText(errno))};
    if (got > 0) {
      if (auto update_err = md5.Update(buf.data(), got)) return {"", update_err};
    }
    if (in.eof()) break;
  }
  auto [digest, sum_err] = md5.Sum();
  if (sum_err) return {"", sum_err};
  return {security::HexEncode(digest), {}};
}

std::pair<bool, base::Error> CheckMD5Sum(const std::string& filePath, const std::string& chkmd5sum) {
  auto [sum, err] = hashFileMD5(filePath);
  if (err) {
    logging::Std().Infof("E! Error while getting MD5Sum for the file %s %v", filePath, err);
    return {false, base::Error::New("Error while checking MD5Sum")};
  }
  return {sum == chkmd5sum, {}};
}

}  // namespace config
