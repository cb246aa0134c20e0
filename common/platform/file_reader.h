// A file held open for reading from a check of its content to its use: every
// read goes to the file that was opened, whatever is put at its path
// meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/base/error.h"

namespace platform {

class FileReader {
 public:
  // Opens a regular file for reading. A symbolic link, junction or other
  // reparse point at path is refused rather than followed, and so is
  // anything but a regular file. On Windows the file is shared with readers
  // only: while it stays open nobody may write, rename or delete it, and it
  // cannot be opened while someone holds it open for writing.
  static std::pair<FileReader, base::Error> Open(const std::string& path);

  FileReader(FileReader&&) noexcept;
  FileReader& operator=(FileReader&&) noexcept;
  ~FileReader();

  // The size when it was opened.
  std::uint64_t Size() const { return size_; }
  // Reads up to size bytes at offset, without a shared file position; the
  // count read is less than size only at the end of the file.
  std::pair<size_t, base::Error> ReadAt(std::uint64_t offset, void* buf, size_t size);
  const std::string& path() const { return path_; }

  struct Handle;

 private:
  FileReader(std::unique_ptr<Handle> handle, std::string path, std::uint64_t size);
  std::unique_ptr<Handle> handle_;
  std::string path_;
  std::uint64_t size_ = 0;
};

}  // namespace platform
