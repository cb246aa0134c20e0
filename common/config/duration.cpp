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

}  // namespace

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;

  constexpr std::uint64_t kMax = std::uint64_t{1} << 63;  // |INT64_MIN|
  std::uint64_t total = 0;
  while (!s.empty()) {
    // Whole part; up to 2^63 itself, so that the most negative count fits.
    std::uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (whole > kMax / 10) return std::nullopt;
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (whole > kMax) return std::nullopt;
    }
    const bool had_whole = i > 0;
    // Fraction, kept as digits over a power of ten.
    std::uint64_t frac = 0;
    double scale = 1;
    bool had_frac = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      const size_t start = i;
      for (; i < s.size() && IsDigit(s[i]); ++i) {
        if (frac <= (kMax - 9) / 10) {
          frac = frac * 10 + static_cast<std::uint64_t>(s[i] - '0');
          scale *= 10;
        }
      }
      had_frac = i > start;
    }
    if (!had_whole && !had_frac) return std::nullopt;
    // Unit: the longest run of characters that are neither digit nor dot.
    const size_t unit_start = i;
    for (; i < s.size() && s[i] != '.' && !IsDigit(s[i]); ++i) {
    }
    const std::string_view unit_name = s.substr(unit_start, i - unit_start);
    if (unit_name.empty()) return std::nullopt;
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits)
      if (u.name == unit_name) unit = &u;
    if (unit == nullptr) return std::nullopt;

    if (whole > kMax / unit->nanos) return std::nullopt;
    std::uint64_t v = whole * unit->nanos;
    if (frac > 0) {
      v += static_cast<std::uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit->nanos) / scale));
      if (v > kMax) return std::nullopt;
    }
    total += v;
    if (total > kMax) return std::nullopt;
    s.remove_prefix(i);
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
