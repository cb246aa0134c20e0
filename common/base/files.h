// Reading whole files, with error texts that name the operation and path.
#pragma once

#include <fstream>
#include <string>
#include <utility>

#include "common/base/error.h"

namespace files {

// An open file read in one piece. Errors read "open PATH: reason",
// "read PATH: reason".
class Reader {
 public:
  static std::pair<Reader, base::Error> Open(const std::string& path);
  std::pair<std::string, base::Error> ReadAll();
  base::Error Close();

 private:
  std::string path_;
  std::ifstream in_;
};

// The whole content of a file.
std::pair<std::string, base::Error> ReadFile(const std::string& path);

// True when the file's status can be read (missing, access denied and bad
// paths all give false).
bool StatOk(const std::string& path);

}  // namespace files
