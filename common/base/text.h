// Renders values the way the system's messages show them.
//
//   Sprintf("%s: invalid configuration", name)
//   Join("E! Unable to parse config file", err)   -> operands joined by blanks
//
// Verbs: %s text, %d decimal integer, %v default text, %q quoted string, %%.
// A type of our own renders by providing `std::string ToText(const T&)` in its
// namespace; durations render as "15m0s", maps as "map[k:v k2:v2]" with sorted
// keys, sequences as "[a b]", absent errors as "<nil>".
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "common/base/error.h"

namespace text {

// Quoted form of a string with escapes for quotes, backslashes, control
// characters and invalid UTF-8.
std::string Quote(std::string_view s);
// Inverse of Quote for a double-quoted or back-quoted literal; nullopt when
// the text is not exactly one valid literal.
std::optional<std::string> Unquote(std::string_view s);
// s with every byte that does not begin a valid UTF-8 sequence replaced by
// U+FFFD, one replacement character per bad byte.
std::string ValidUtf8(std::string_view s);
// Length of the valid UTF-8 sequence that starts at s[i] (1 for ASCII), or 0
// when none does: bytes cut short, overlong forms, UTF-16 surrogates and
// values beyond U+10FFFF are not valid. i must be inside s.
size_t Utf8SequenceLength(std::string_view s, size_t i);
// True when all of s is valid UTF-8.
bool IsValidUtf8(std::string_view s);
// A status code of the system (HRESULT, NTSTATUS, SECURITY_STATUS, Win32
// error) as its documentation writes it: "0x8009030e".
std::string StatusCode(std::uint32_t code);
// "1h2m3.5s", "15m0s", "500ms", "0s".
std::string DurationString(std::chrono::nanoseconds d);
// Shortest text that reads back as the same double ("1.5", "1e+21").
std::string FloatString(double f);

// One operand, reduced to what the verbs need.
struct Arg {
  enum class Kind { kString, kInt, kUint, kFloat, kBool, kStringer };
  Kind kind = Kind::kString;
  std::string text;      // default text (%v)
  std::int64_t i = 0;    // kInt, and kStringer values that are counts (durations)
  std::uint64_t u = 0;   // kUint
  bool has_int = false;  // %d applies
  const char* type_name = "string";
};

namespace detail {

template <class T>
concept HasToText = requires(const T& v) {
  { ToText(v) } -> std::convertible_to<std::string>;
};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

std::string JoinMap(std::vector<std::pair<std::string, std::string>> entries);

}  // namespace detail

template <class T>
Arg MakeArg(const T& v);

// The default text of any supported value (%v).
template <class T>
std::string ToString(const T& v) {
  return MakeArg(v).text;
}

template <class T>
Arg MakeArg(const T& v) {
  using D = std::decay_t<T>;
  Arg a;
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = Arg::Kind::kBool;
    a.text = v ? "true" : "false";
    a.type_name = "bool";
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = Arg::Kind::kInt;
    a.i = v;
    a.has_int = true;
    a.text = std::to_string(static_cast<long long>(v));
    a.type_name = "int";
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = Arg::Kind::kUint;
    a.u = v;
    a.has_int = true;
    a.text = std::to_string(static_cast<unsigned long long>(v));
    a.type_name = "uint";
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = Arg::Kind::kFloat;
    a.text = FloatString(static_cast<double>(v));
    a.type_name = "float64";
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    a.text = std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<D, base::Error>) {
    a.kind = Arg::Kind::kStringer;
    a.text = v.Text();
  } else if constexpr (detail::IsDuration<D>::value) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(v);
    a.kind = Arg::Kind::kStringer;
    a.text = DurationString(ns);
    a.i = ns.count();
    a.has_int = true;
  } else if constexpr (detail::IsMap<D>::value) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [k, val] : v) entries.emplace_back(ToString(k), ToString(val));
    a.kind = Arg::Kind::kStringer;
    a.text = detail::JoinMap(std::move(entries));
  } else if constexpr (detail::IsVector<D>::value) {
    a.kind = Arg::Kind::kStringer;
    a.text = "[";
    bool first = true;
    for (const auto& item : v) {
      if (!first) a.text += ' ';
      first = false;
      a.text += ToString(item);
    }
    a.text += "]";
  } else if constexpr (detail::HasToText<D>) {
    a.kind = Arg::Kind::kStringer;
    a.text = ToText(v);
  } else {
    static_assert(sizeof(D) == 0, "no text form for this type: add ToText(const T&)");
  }
  return a;
}

std::string FormatArgs(std::string_view pattern, const std::vector<Arg>& args);
std::string JoinArgs(const std::vector<Arg>& args);

// printf-style rendering with the verbs above.
template <class... Args>
std::string Sprintf(std::string_view pattern, const Args&... args) {
  return FormatArgs(pattern, std::vector<Arg>{MakeArg(args)...});
}

// Operands' default texts joined by single blanks: a literal that ends in a
// blank therefore shows two blanks before the next value.
template <class... Args>
std::string Join(const Args&... args) {
  return JoinArgs(std::vector<Arg>{MakeArg(args)...});
}

}  // namespace text
