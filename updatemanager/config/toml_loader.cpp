#include "updatemanager/config/toml_loader.h"

#include <vector>

#include "common/base/files.h"
#include "common/base/text.h"
#include "common/platform/env.h"

namespace config {
namespace {

std::string_view trimBOM(std::string_view content) {
  if (content.size() >= 3 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  return content;
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct EnvReference {
  std::string match;  // the whole reference as written
  std::string name;
};

// Every match of \$\{(\w+)\}|\$(\w+), left to right, not overlapping.
std::vector<EnvReference> FindEnvReferences(std::string_view s) {
  std::vector<EnvReference> refs;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '$') {
      ++i;
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '{') {
      size_t j = i + 2;
      while (j < s.size() && IsWordChar(s[j])) ++j;
      if (j > i + 2 && j < s.size() && s[j] == '}') {
        refs.push_back({std::string(s.substr(i, j + 1 - i)), std::string(s.substr(i + 2, j - i - 2))});
        i = j + 1;
        continue;
      }
    }
    size_t j = i + 1;
    while (j < s.size() && IsWordChar(s[j])) ++j;
    if (j > i + 1) {
      refs.push_back({std::string(s.substr(i, j - i)), std::string(s.substr(i + 1, j - i - 1))});
      i = j;
      continue;
    }
    ++i;
  }
  return refs;
}

}  // namespace

std::pair<std::string, base::Error> loadConfig(const std::string& path) { return files::ReadFile(path); }

std::string escapeEnv(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string ExpandEnvReferences(std::string_view content) {
  std::string out(content);
  // The references are found once in the original text; each defined one
  // then replaces the first occurrence of its text in the current content.
  for (const EnvReference& ref : FindEnvReferences(content)) {
    const std::optional<std::string> value = platform::LookupEnv(ref.name);
    if (!value) continue;
    if (const size_t pos = out.find(ref.match); pos != std::string::npos) {
      out.replace(pos, ref.match.size(), escapeEnv(*value));
    }
  }
  return out;
}

std::pair<TomlDocument, base::Error> parseConfig(std::string_view content) {
  TomlDocument doc;
  doc.text = ExpandEnvReferences(trimBOM(content));
  try {
    // Moved, not copied: a copied table loses the source positions that
    // decoding errors report and that locate each value's text.
    doc.table = toml::parse(doc.text);
    return {std::move(doc), base::Error()};
  } catch (const toml::parse_error& e) {
    const auto& begin = e.source().begin;
    return {TomlDocument{}, base::Error::New(text::Sprintf("toml: line %d, column %d: %s", begin.line, begin.column,
                                                           std::string(e.description())))};
  }
}

}  // namespace config
