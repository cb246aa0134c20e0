// TOML loading shared by the configuration and the tenant identity.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <toml++/toml.h>

#include "common/base/error.h"

namespace config {

// The whole content of a file.
std::pair<std::string, base::Error> loadConfig(const std::string& path);

// A parsed TOML document together with the text it was parsed from, so that
// a value's source text can be handed to decoders that read it as written.
struct TomlDocument {
  std::string text;
  toml::table table;
};

// Drops a UTF-8 byte-order mark, expands environment references ($NAME or
// ${NAME}, values escaped for a TOML string) and parses the result.
std::pair<TomlDocument, base::Error> parseConfig(std::string_view content);

// The content with its environment references expanded (exposed for tests).
std::string ExpandEnvReferences(std::string_view content);

// Escapes '"' and '\' with a backslash, in one pass.
std::string escapeEnv(std::string_view value);

}  // namespace config
