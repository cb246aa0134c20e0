/*
 * POSIX environment access through getenv and setenv.
 */
#include "common/platform/env.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> LookupEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace platform

namespace platform {

// The final 1 makes setenv replace a value that is already defined.
void SetEnv(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

}  // namespace platform
