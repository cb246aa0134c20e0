#include "common/platform/command_line.h"

namespace platform {

std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one is
    // doubled and the quote itself escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    out += c;
    backslashes = 0;
  }
  // The closing quote follows: the backslashes before it are doubled.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::string BuildCommandLine(const std::string& program, const std::vector<std::string>& args) {
  // The program name is split off by its own rule (up to the next blank, or
  // between quotes, with no escapes), so it is only ever enclosed in quotes.
  std::string line = program.find_first_of(" \t") == std::string::npos ? program : "\"" + program + "\"";
  for (const auto& a : args) line += " " + QuoteArgument(a);
  return line;
}

}  // namespace platform
