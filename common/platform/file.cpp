/*
 * AppendFile built on a WriteFile opened in append mode, with writes and the close taken one at a
 * time under one mutex so the log output can be shared between threads.
 */
#include "common/platform/file.h"

namespace platform {

std::pair<std::shared_ptr<AppendFile>, base::Error> AppendFile::Open(const std::string& path, int mode) {
  auto [file, err] = WriteFile::Open(path, WriteFile::Mode::kAppend, mode);
  if (err) return {nullptr, err};
  return {std::shared_ptr<AppendFile>(new AppendFile(std::move(file))), {}};
}

// A destructor cannot report; callers that care call Close themselves.
AppendFile::~AppendFile() { (void)Close(); }

base::Error AppendFile::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  // The characters are passed on as bytes, in place and without a copy.
  return file_.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

base::Error AppendFile::Close() {
  std::lock_guard lock(mu_);
  return file_.Close();
}

}  // namespace platform
