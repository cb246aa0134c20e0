/*
 * Decides whether a zip entry name is unsafe to extract on Windows. It checks the whole name for a
 * leading separator, invalid UTF-8 and forbidden characters, then splits it at '/' or '\' and
 * checks each part for a trailing dot, a trailing blank or a reserved device name.
 */
#include "updatemanager/unzip/entry_name.h"

#include <array>
#include <cctype>
#include <string>

#include "common/base/text.h"

namespace unzip {
namespace {

// The match ignores case and extensions, so "Com1 .log" counts: the base is cut at the dot,
// trimmed to "Com1", raised to "COM1", and the single digit after "COM" matches.
bool IsReservedDevice(std::string_view part) {
  // The device name is the part before the first dot, blanks trimmed.
  std::string base(part.substr(0, part.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto& ch : base) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto n : kNames) {
    if (base == n) return true;
  }
  if (base.size() >= 4 && (base.starts_with("COM") || base.starts_with("LPT"))) {
    const std::string_view digit = std::string_view(base).substr(3);
    // COM1..COM9, and the superscript digits Windows also maps (¹ ² ³).
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
  }
  return false;
}

}  // namespace

bool IsUnsafeWindowsName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return true;  // rooted, UNC, \\?\ and \\.\ paths
  if (!text::IsValidUtf8(name)) return true;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || ch == ':' || ch == '<' || ch == '>' || ch == '"' || ch == '|' || ch == '?' || ch == '*') {
      return true;
    }
  }
  size_t start = 0;
  // Using <= also checks the last part, or the empty part after a trailing separator; start then
  // passes size and the loop ends.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    // An empty part comes from a doubled or trailing separator.
    if (!part.empty() && part != "." && part != "..") {
      if (part.back() == '.' || part.back() == ' ') return true;
      if (IsReservedDevice(part)) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace unzip
