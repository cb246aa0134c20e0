/*
 * Opens a file for appending and wraps it as a logging output; Write and Close take one mutex, so
 * a write never overlaps the close.
 */
#include "common/platform/log_file.h"

namespace platform {

std::pair<std::shared_ptr<LogFile>, base::Error> LogFile::Open(const std::string& path, int mode) {
  auto [file, err] = WriteFile::Open(path, WriteFile::Mode::kAppend, mode);
  if (err) return {nullptr, err};
  // The constructor is private, so make_shared cannot reach it and the object is built with new.
  return {std::shared_ptr<LogFile>(new LogFile(std::move(file))), {}};
}

// A destructor cannot report; callers that care call Close themselves.
LogFile::~LogFile() { (void)Close(); }

base::Error LogFile::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  return file_.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

base::Error LogFile::Close() {
  std::lock_guard lock(mu_);
  return file_.Close();
}

}  // namespace platform
