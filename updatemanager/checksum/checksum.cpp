/*
 * Computes MD5 digests of files as hexadecimal text and compares them with expected sums. The path
 * overload opens a FileReader and hands it to the handle overload. That overload reads the file at
 * explicit offsets through a 64 KiB buffer. CheckMD5Sum calls CheckMD5SumKeepOpen and drops the
 * reader it returns.
 */
#include "updatemanager/checksum/checksum.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/base/log.h"
#include "common/security/hex.h"
#include "common/security/md5.h"

namespace config {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

std::pair<std::string, base::Error> hashFileMD5(const std::string& filePath) {
  auto [file, err] = platform::FileReader::Open(filePath);
  if (err) return {"", err};
  return hashFileMD5(file);
}

std::pair<std::string, base::Error> hashFileMD5(platform::FileReader& file) {
  auto [md5, err] = security::Md5::New();
  if (err) return {"", err};
  // The sum covers the bytes the file held when it was opened, which is all
  // that a later reader of the same handle (the extraction) looks at.
  std::array<std::uint8_t, kBufferSize> buf;
  // Each read is capped at the bytes left. A file of 5 MiB and 17 bytes takes 80 full reads, then
  // one of 17 bytes; an empty file is never read.
  for (std::uint64_t offset = 0; offset < file.Size();) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(buf.size(), file.Size() - offset));
    auto [got, read_err] = file.ReadAt(offset, buf.data(), want);
    if (read_err) return {"", read_err};
    // A short read is an error, so a sum never covers fewer bytes than Size() reported.
    if (got != want) return {"", base::Error::New("read " + file.path() + ": unexpected end of file")};
    if (auto update_err = md5.Update(buf.data(), got)) return {"", update_err};
    offset += got;
  }
  auto [digest, sum_err] = md5.Sum();
  if (sum_err) return {"", sum_err};
  return {security::HexEncode(digest), {}};
}

std::pair<bool, base::Error> CheckMD5Sum(const std::string& filePath, const std::string& chkmd5sum) {
  auto [equal, err, file] = CheckMD5SumKeepOpen(filePath, chkmd5sum);
  return {equal, err};
}

std::tuple<bool, base::Error, std::optional<platform::FileReader>> CheckMD5SumKeepOpen(const std::string& filePath,
                                                                                       const std::string& chkmd5sum) {
  auto [file, open_err] = platform::FileReader::Open(filePath);
  // An open failure takes the same path as a hashing failure, so both are logged and reported
  // alike.
  auto [sum, err] = open_err ? std::pair<std::string, base::Error>{"", open_err} : hashFileMD5(file);
  if (err) {
    // The log keeps the detailed error; the caller gets only the fixed message.
    logging::Std().Infof("E! Error while getting MD5Sum for the file %s %v", filePath, err);
    return {false, base::Error::New("Error while checking MD5Sum"), std::nullopt};
  }
  // Plain string equality: the sum must match the lower-case hex byte for byte.
  return {sum == chkmd5sum, base::Error(), std::move(file)};
}

}  // namespace config
