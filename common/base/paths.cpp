#include "common/base/paths.h"

#include <system_error>

namespace paths {

std::filesystem::path FromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string ToUtf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  std::filesystem::path n = FromUtf8(p).lexically_normal();
  std::string out = ToUtf8(n);
  if (out.empty()) return ".";
  // lexically_normal keeps a trailing separator ("a/b/"); drop it unless the
  // path is only a root ("/", "C:\\").
  const auto is_separator = [](char c) {
    return c == '/' || (std::filesystem::path::preferred_separator == '\\' && c == '\\');
  };
  while (out.size() > 1 && is_separator(out.back()) && !FromUtf8(out).relative_path().empty()) out.pop_back();
  return out;
}

std::string Dir(std::string_view p) {
  std::filesystem::path parent = FromUtf8(p).parent_path();
  return parent.empty() ? std::string(".") : Clean(ToUtf8(parent));
}

std::pair<std::string, base::Error> Abs(std::string_view p) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(FromUtf8(p), ec);
  if (ec) return {"", base::Error::New(ec.message())};
  return {Clean(ToUtf8(abs)), {}};
}

}  // namespace paths
