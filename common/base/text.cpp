#include "common/base/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace text {
namespace {

void AppendHexByte(std::string& out, unsigned char b) {
  char buf[5];
  std::snprintf(buf, sizeof buf, "\\x%02x", b);
  out += buf;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Integer part and trimmed fraction of v / 10^prec, as "12.5" or "12".
std::string FixedFraction(std::uint64_t v, int prec) {
  std::uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  std::string whole = std::to_string(v / scale);
  std::uint64_t frac = v % scale;
  if (frac == 0) return whole;
  std::string digits = std::to_string(frac);
  digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return whole + "." + digits;
}

std::string BadVerb(char verb, const Arg& a) {
  return std::string("%!") + verb + "(" + a.type_name + "=" + a.text + ")";
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendHexByte(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      AppendHexByte(out, c);
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out += '"';
  return out;
}

namespace {

// The value of the hexadecimal escape \x, \u or \U whose digits start at
// body[i]; false when they are cut or not hexadecimal, or name no character.
bool AppendHexEscape(std::string_view body, size_t& i, char kind, std::string& out) {
  const size_t n = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
  if (i + n > body.size()) return false;
  std::uint32_t v = 0;
  for (size_t k = 0; k < n; ++k) {
    const int h = HexValue(body[i + k]);
    if (h < 0) return false;
    v = v * 16 + static_cast<std::uint32_t>(h);
  }
  i += n;
  if (kind == 'x') {
    out += static_cast<char>(v);
    return true;
  }
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  AppendUtf8(out, v);
  return true;
}

// The byte of the octal escape whose first digit is first and whose two
// further digits start at body[i].
bool AppendOctalEscape(std::string_view body, size_t& i, char first, std::string& out) {
  if (i + 2 > body.size()) return false;
  int v = first - '0';
  for (int k = 0; k < 2; ++k) {
    const char d = body[i++];
    if (d < '0' || d > '7') return false;
    v = v * 8 + (d - '0');
  }
  if (v > 255) return false;
  out += static_cast<char>(v);
  return true;
}

// The escape whose letter is at body[i] (after the backslash).
bool AppendEscape(std::string_view body, size_t& i, std::string& out) {
  if (i >= body.size()) return false;
  const char e = body[i++];
  switch (e) {
    case 'a': out += '\a'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'v': out += '\v'; return true;
    case '\\': out += '\\'; return true;
    case '"': out += '"'; return true;
    case 'x': case 'u': case 'U': return AppendHexEscape(body, i, e, out);
    default:
      if (e >= '0' && e <= '7') return AppendOctalEscape(body, i, e, out);
      return false;
  }
}

// A back-quoted body is taken as it is, carriage returns aside.
std::optional<std::string> UnquoteRaw(std::string_view body) {
  if (body.find('`') != std::string_view::npos) return std::nullopt;
  std::string out;
  for (char c : body)
    if (c != '\r') out += c;
  return out;
}

// A double-quoted body: one line, its escapes interpreted.
std::optional<std::string> UnquoteInterpreted(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size();) {
    const char c = body[i++];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
    } else if (!AppendEscape(body, i, out)) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> Unquote(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  const char q = s.front();
  if (s.back() != q) return std::nullopt;
  const std::string_view body = s.substr(1, s.size() - 2);
  if (q == '`') return UnquoteRaw(body);
  if (q == '"') return UnquoteInterpreted(body);
  return std::nullopt;
}

std::string DurationString(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  const bool neg = n < 0;
  // Negating through unsigned keeps the most negative value exact.
  const std::uint64_t u = neg ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000ULL) {
    if (u == 0) return "0s";
    if (u < 1'000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1'000'000ULL) {
      out = FixedFraction(u, 3) + "\xC2\xB5s";  // µs
    } else {
      out = FixedFraction(u, 6) + "ms";
    }
  } else {
    const std::uint64_t secs = u / 1'000'000'000ULL;
    out = FixedFraction((secs % 60) * 1'000'000'000ULL + u % 1'000'000'000ULL, 9) + "s";
    const std::uint64_t mins = secs / 60;
    if (mins > 0) {
      out = std::to_string(mins % 60) + "m" + out;
      const std::uint64_t hours = mins / 60;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  size_t len = 0;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  if (overlong || surrogate || cp > 0x10FFFF) return 0;
  return len;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string StatusCode(std::uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(code));
  return buf;
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
    } else if (const size_t len = Utf8SequenceLength(s, i); len > 0) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string FloatString(double f) {
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  if (std::isnan(f)) return "NaN";
  char buf[64];
  // %g switches to exponent form at 1e21, the way the messages expect.
  if (f != 0 && (f >= 1e21 || f <= -1e21 || (f < 1e-4 && f > -1e-4))) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string s(buf, end);
    // Two-digit exponent at least, with an explicit sign: 1e+21, 1e-05.
    const size_t e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    char sign = '+';
    if (exp[0] == '-' || exp[0] == '+') {
      sign = exp[0];
      exp.erase(0, 1);
    }
    if (exp.size() < 2) exp.insert(0, 1, '0');
    return mant + "e" + sign + exp;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  (void)ec;
  return std::string(buf, end);
}

namespace detail {

std::string JoinMap(std::vector<std::pair<std::string, std::string>> entries) {
  std::sort(entries.begin(), entries.end());
  std::string out = "map[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ' ';
    out += entries[i].first + ":" + entries[i].second;
  }
  return out + "]";
}

}  // namespace detail

std::string FormatArgs(std::string_view pattern, const std::vector<Arg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= pattern.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = pattern[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    switch (verb) {
      case 'v':
        out += a.text;
        break;
      case 's':
        out += (a.kind == Arg::Kind::kString || a.kind == Arg::Kind::kStringer) ? a.text : BadVerb(verb, a);
        break;
      case 'q':
        out += (a.kind == Arg::Kind::kString || a.kind == Arg::Kind::kStringer) ? Quote(a.text) : BadVerb(verb, a);
        break;
      case 'd':
        if (!a.has_int) {
          out += BadVerb(verb, a);
        } else if (a.kind == Arg::Kind::kUint) {
          out += std::to_string(a.u);
        } else {
          out += std::to_string(a.i);
        }
        break;
      default:
        out += BadVerb(verb, a);
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += std::string(args[k].type_name) + "=" + args[k].text;
    }
    out += ")";
  }
  return out;
}

std::string JoinArgs(const std::vector<Arg>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i].text;
  }
  return out;
}

}  // namespace text
