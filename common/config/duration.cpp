#include "common/config/duration.h"

#include <cmath>

#include "common/base/strings.h"
#include "common/base/text.h"

namespace config {
namespace {

struct Unit {
  std::string_view name;
  std::uint64_t nanos;
};

constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\xC2\xB5s", 1'000},  // µs, micro sign
    {"\xCE\xBCs", 1'000},  // μs, Greek mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::uint64_t kMax = std::uint64_t{1} << 63;  // |INT64_MIN|

// A decimal number: the whole part, and the fraction as digits over a power of ten.
struct Number {
  std::uint64_t whole = 0;
  std::uint64_t frac = 0;
  double scale = 1;
};

// The number at s[i], i moved past it. Its whole part may reach 2^63 itself,
// so that the most negative count fits; fraction digits past what the
// counter holds are dropped.
std::optional<Number> ReadNumber(std::string_view s, size_t& i) {
  Number n;
  const size_t start = i;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (n.whole > kMax / 10) return std::nullopt;
    n.whole = n.whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (n.whole > kMax) return std::nullopt;
  }
  const bool hadWhole = i > start;
  bool hadFrac = false;
  if (i < s.size() && s[i] == '.') {
    const size_t fracStart = ++i;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (n.frac <= (kMax - 9) / 10) {
        n.frac = n.frac * 10 + static_cast<std::uint64_t>(s[i] - '0');
        n.scale *= 10;
      }
    }
    hadFrac = i > fracStart;
  }
  if (!hadWhole && !hadFrac) return std::nullopt;
  return n;
}

// The unit at s[i]: the longest run of characters that are neither digit nor dot.
const Unit* ReadUnit(std::string_view s, size_t& i) {
  const size_t start = i;
  for (; i < s.size() && s[i] != '.' && !IsDigit(s[i]); ++i) {
  }
  const std::string_view name = s.substr(start, i - start);
  for (const Unit& u : kUnits)
    if (u.name == name) return &u;
  return nullptr;
}

// The nanoseconds of the term ("1.5h") that starts s, removed from s.
std::optional<std::uint64_t> ReadTerm(std::string_view& s) {
  size_t i = 0;
  const std::optional<Number> n = ReadNumber(s, i);
  if (!n) return std::nullopt;
  const Unit* unit = ReadUnit(s, i);
  if (unit == nullptr) return std::nullopt;
  if (n->whole > kMax / unit->nanos) return std::nullopt;
  std::uint64_t v = n->whole * unit->nanos;
  if (n->frac > 0) {
    v += static_cast<std::uint64_t>(static_cast<double>(n->frac) * (static_cast<double>(unit->nanos) / n->scale));
    if (v > kMax) return std::nullopt;
  }
  s.remove_prefix(i);
  return v;
}

}  // namespace

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;

  std::uint64_t total = 0;
  while (!s.empty()) {
    const std::optional<std::uint64_t> term = ReadTerm(s);
    if (!term) return std::nullopt;
    total += *term;
    if (total > kMax) return std::nullopt;
  }
  if (total > kMax - 1 && !neg) return std::nullopt;
  const std::int64_t n = neg ? static_cast<std::int64_t>(~total + 1) : static_cast<std::int64_t>(total);
  return std::chrono::nanoseconds(n);
}

base::Error Duration::UnmarshalTOML(std::string_view source) {
  // Trim single quotes from both ends (a TOML literal string).
  while (!source.empty() && source.front() == '\'') source.remove_prefix(1);
  while (!source.empty() && source.back() == '\'') source.remove_suffix(1);

  if (auto d = ParseDuration(source)) {
    Duration = d->count();
    return {};
  }
  if (auto unquoted = text::Unquote(source); unquoted && !unquoted->empty()) {
    if (auto d = ParseDuration(*unquoted)) {
      Duration = d->count();
      return {};
    }
  }
  // Whole seconds; a count that overflows the nanosecond range is no
  // duration at all.
  constexpr std::int64_t kMaxSeconds = INT64_MAX / 1'000'000'000LL;
  if (auto [secs, err] = strings::ParseInt64(source); !err) {
    Duration = (secs > kMaxSeconds || secs < -kMaxSeconds) ? 0 : secs * 1'000'000'000LL;
    return {};
  }
  if (auto [f, err] = strings::ParseFloat64(source); !err) {
    const double secs = std::trunc(f);
    const bool fits = std::isfinite(secs) && std::fabs(secs) <= static_cast<double>(kMaxSeconds);
    Duration = fits ? static_cast<std::int64_t>(secs) * 1'000'000'000LL : 0;
    return {};
  }
  Duration = 0;
  return {};
}

std::string ToText(const Duration& d) { return "{" + text::DurationString(d.Span()) + "}"; }

}  // namespace config
