// Small text operations with the exact splitting rules the file formats need.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace strings {

// Splits at every occurrence of sep; n occurrences give n+1 parts, so the
// empty text gives one empty part.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Parts separated by runs of white space; none for blank text.
std::vector<std::string> Fields(std::string_view s);
// Without leading and trailing blanks, tabs, line breaks, vertical tabs and form feeds.
std::string TrimSpace(std::string_view s);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
std::string RemoveAll(std::string_view s, std::string_view what);
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);
bool IsSpace(char c);
// A URL, or a proxy address without a scheme, with the password of its user
// information replaced by "***", so it can be shown in messages and logs:
// "http://user:***@host/path", "user:***@proxy:3128".
std::string RedactedURL(std::string_view url);

}  // namespace strings

#include <cstdint>
#include <utility>

#include "common/base/error.h"

namespace strings {

// Base-10 signed 64-bit integer with an optional sign. Errors read
// `strconv.ParseInt: parsing "abc": invalid syntax` (or "value out of range"),
// the text the server-side tooling and older logs know.
std::pair<std::int64_t, base::Error> ParseInt64(std::string_view s);
// A decimal floating-point number (optional sign, fraction and exponent).
std::pair<double, base::Error> ParseFloat64(std::string_view s);

}  // namespace strings
