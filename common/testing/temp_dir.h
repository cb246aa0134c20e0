// A fresh folder per test, removed afterwards. Unique per process so that
// tests running in parallel never share one.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/base/paths.h"

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("qm_test_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Path of a child as UTF-8 text.
  std::string Child(const std::string& name) const { return paths::ToUtf8(path_ / name); }
  // Writes a file (bytes as given) and returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return Child(name);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
