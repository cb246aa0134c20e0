// Paths as UTF-8 text, the way messages and settings carry them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/base/error.h"

namespace paths {

std::filesystem::path FromUtf8(std::string_view utf8);
std::string ToUtf8(const std::filesystem::path& p);

// Lexical clean-up: "." and ".." parts resolved, separators made native and
// single, no trailing separator except on a root.
std::string Clean(std::string_view p);

// Joins the non-empty parts with the native separator and cleans the result.
template <class... Parts>
std::string Join(std::string_view first, const Parts&... rest) {
  std::filesystem::path p = FromUtf8(first);
  ((p /= FromUtf8(std::string_view(rest))), ...);
  return Clean(ToUtf8(p));
}

// The folder part of a path ("." when there is none), cleaned.
std::string Dir(std::string_view p);

// Absolute and cleaned, against the current directory.
std::pair<std::string, base::Error> Abs(std::string_view p);

}  // namespace paths
