#include "common/base/strings.h"

namespace strings {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t pos; (pos = s.find(sep, start)) != std::string_view::npos; start = pos + sep.size()) {
    parts.emplace_back(s.substr(start, pos - start));
  }
  parts.emplace_back(s.substr(start));
  return parts;
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::string TrimSpace(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  for (size_t pos; (pos = s.find(from, start)) != std::string_view::npos; start = pos + from.size()) {
    out.append(s.substr(start, pos - start));
    out.append(to);
  }
  out.append(s.substr(start));
  return out;
}

std::string RemoveAll(std::string_view s, std::string_view what) { return ReplaceAll(s, what, ""); }

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string RedactedURL(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, end == std::string_view::npos ? end : end - start);
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, start + colon + 1)) + "***" + std::string(url.substr(start + at));
}

}  // namespace strings

#include <charconv>
#include <cmath>

#include "common/base/text.h"

namespace strings {

std::pair<std::int64_t, base::Error> ParseInt64(std::string_view s) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  const auto syntax = [&] {
    return base::Error::New(text::Sprintf("strconv.ParseInt: parsing %q: invalid syntax", s));
  };
  if (digits.empty()) return {0, syntax()};
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return {0, syntax()};
    if (v > (UINT64_MAX - static_cast<unsigned>(c - '0')) / 10) {
      overflow = true;
    } else {
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
  }
  const std::uint64_t limit = neg ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  if (overflow || v > limit) {
    return {neg ? INT64_MIN : INT64_MAX,
            base::Error::New(text::Sprintf("strconv.ParseInt: parsing %q: value out of range", s))};
  }
  return {neg ? static_cast<std::int64_t>(~v + 1) : static_cast<std::int64_t>(v), {}};
}

std::pair<double, base::Error> ParseFloat64(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (body.empty() || end != body.data() + body.size() || ec == std::errc::invalid_argument) {
    return {0, base::Error::New(text::Sprintf("strconv.ParseFloat: parsing %q: invalid syntax", s))};
  }
  if (ec == std::errc::result_out_of_range) {
    return {v, base::Error::New(text::Sprintf("strconv.ParseFloat: parsing %q: value out of range", s))};
  }
  return {v, {}};
}

}  // namespace strings
