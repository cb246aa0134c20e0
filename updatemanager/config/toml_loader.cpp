#include "updatemanager/config/toml_loader.h"

#include <cstdio>
#include <utility>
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

// The TOML reader's test for Unicode white space has no answer for some
// characters (U+00A1-U+0499, U+2C5E-U+3057 and U+FB26-U+FEFE, apart from the
// ideographic space) and runs into undefined behaviour on them. Where it
// applies that test depends on how far its own tokenizer got, which no
// outside scan can follow exactly, so such characters are refused anywhere in
// the text, strings and comments included. The configuration is our own
// template with environment values, which are plain ASCII in practice.
bool ReaderCannotTest(char32_t c) {
  if (c == 0x3000) return false;
  return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057) || (c >= 0xFB26 && c <= 0xFEFE);
}

// The character of the UTF-8 sequence at text[i] and its length; a byte
// that starts no sequence stands for itself.
std::pair<char32_t, size_t> DecodeAt(std::string_view text, size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  const size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > text.size()) return {b0, 1};
  char32_t c = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return {b0, 1};
    c = c << 6 | (b & 0x3F);
  }
  return {c, len};
}

base::Error RefuseUntestableCharacters(std::string_view text) {
  int line = 1;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\n') ++line;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto [cp, len] = DecodeAt(text, i);
    if (ReaderCannotTest(cp)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      return base::Error::New(text::Sprintf("toml: line %d: character %s is not allowed here", line, code));
    }
    i += len;
  }
  return {};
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
  if (base::Error err = RefuseUntestableCharacters(doc.text)) return {TomlDocument{}, err};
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
