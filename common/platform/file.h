// Files with the modes and sharing the programs need.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/base/log.h"

namespace platform {

// A file opened write-only for appending, created with the given mode when
// missing (the mode applies where the platform has one). It serves as a log
// output; writes after Close fail.
class AppendFile : public logging::Output {
 public:
  static std::pair<std::shared_ptr<AppendFile>, base::Error> Open(const std::string& path, int mode);
  ~AppendFile() override;

  base::Error Write(std::string_view bytes) override;
  base::Error Close();

  struct Handle;

 private:
  explicit AppendFile(std::unique_ptr<Handle> handle, std::string path);
  std::unique_ptr<Handle> handle_;
  std::string path_;
};

// Creates the folder and its missing parents with the given mode (where the
// platform has modes). An existing folder is not an error.
base::Error MakeDirs(const std::string& path, int mode);

}  // namespace platform
