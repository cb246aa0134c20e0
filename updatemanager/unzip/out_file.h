// Files written by the extraction, created with the entry's mode where the
// platform has file modes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "common/base/error.h"

namespace unzip {

class OutFile {
 public:
  // Creates or truncates the file for writing. Errors read "open PATH: reason".
  static std::pair<OutFile, base::Error> Create(const std::string& path, int mode);

  OutFile(OutFile&&) noexcept;
  OutFile& operator=(OutFile&&) noexcept;
  ~OutFile();  // closes, ignoring errors

  base::Error Write(std::span<const std::uint8_t> bytes);
  base::Error Close();

  struct Handle;

 private:
  OutFile(std::unique_ptr<Handle> handle, std::string path);
  std::unique_ptr<Handle> handle_;
  std::string path_;
};

// Whether created files carry the mode given to Create.
bool HasFileModes();

}  // namespace unzip
