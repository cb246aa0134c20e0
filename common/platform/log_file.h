// The log file: a file opened for appending that serves as a log output.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "common/base/log.h"
#include "common/platform/fs.h"

namespace platform {

// Opened write-only for appending, created with the given mode when missing
// (the mode applies where the platform has one). Writes after Close fail.
class LogFile : public logging::Output {
 public:
  static std::pair<std::shared_ptr<LogFile>, base::Error> Open(const std::string& path, int mode);
  ~LogFile() override;

  base::Error Write(std::string_view bytes) override;
  base::Error Close();

 private:
  explicit LogFile(WriteFile file) : file_(std::move(file)) {}
  std::mutex mu_;  // the logger and a closing run may race
  WriteFile file_;
};

}  // namespace platform
