// The process environment.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The variable's value, or nullopt when it is not defined (an empty value
// counts as defined).
std::optional<std::string> LookupEnv(const std::string& name);

}  // namespace platform

namespace platform {

// Defines or replaces a variable of this process's environment.
void SetEnv(const std::string& name, const std::string& value);

}  // namespace platform
