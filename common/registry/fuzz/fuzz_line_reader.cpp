// libFuzzer target for the key = value line reader. Any text must parse
// without crashing, and every value must come out as the reader promises:
// no double quotes, no white space at either end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/registry/line_reader.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  registry::LineReaderStyle style;
  style.report = [](const std::string&) {};
  style.missing_file_text = [](const std::string& path) { return path; };
  const registry::KeyValues values = registry::ParseKeyValues(text, style, "fuzz");
  for (const auto& [key, value] : values) {
    if (value.find('"') != std::string::npos) std::abort();
    if (!value.empty() && (IsSpace(value.front()) || IsSpace(value.back()))) std::abort();
    if (key.find('\n') != std::string::npos) std::abort();  // one line gives one key
  }
  return 0;
}
