#include "common/base/files.h"

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "common/base/paths.h"

namespace files {
namespace {

std::string ErrnoText(int saved) {
  return saved != 0 ? std::generic_category().message(saved) : std::string("input/output error");
}

}  // namespace

std::pair<Reader, base::Error> Reader::Open(const std::string& path) {
  Reader r;
  r.path_ = path;
  errno = 0;
  r.in_.open(paths::FromUtf8(path), std::ios::binary);
  if (!r.in_.is_open()) return {std::move(r), base::Error::New("open " + path + ": " + ErrnoText(errno))};
  return {std::move(r), base::Error()};
}

std::pair<std::string, base::Error> Reader::ReadAll() {
  // A folder may open as a stream on some systems; it never reads.
  std::error_code ec;
  if (std::filesystem::is_directory(paths::FromUtf8(path_), ec)) {
    return {"", base::Error::New("read " + path_ + ": is a directory")};
  }
  std::ostringstream buf;
  errno = 0;
  buf << in_.rdbuf();
  if (in_.bad()) return {"", base::Error::New("read " + path_ + ": " + ErrnoText(errno))};
  return {buf.str(), {}};
}

base::Error Reader::Close() {
  if (!in_.is_open()) return {};
  in_.close();
  if (in_.fail()) return base::Error::New("close " + path_ + ": " + ErrnoText(errno));
  return {};
}

std::pair<std::string, base::Error> ReadFile(const std::string& path) {
  auto [reader, err] = Reader::Open(path);
  if (err) return {"", err};
  auto [content, read_err] = reader.ReadAll();
  (void)reader.Close();  // read-only: closing cannot lose data
  if (read_err) return {"", read_err};
  return {std::move(content), {}};
}

bool StatOk(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(paths::FromUtf8(path), ec);
  return !ec && std::filesystem::exists(st);
}

}  // namespace files
