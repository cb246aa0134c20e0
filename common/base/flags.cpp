#include "common/base/flags.h"

#include <algorithm>
#include <cstdio>

#include "common/base/text.h"

namespace flags {

const std::string kHelpRequested = "flag: help requested";

FlagSet::FlagSet()
    : usage_([] {}), complain_([](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
      }) {}

void FlagSet::String(const std::string& name, std::string* target, std::string default_value, std::string usage) {
  *target = std::move(default_value);
  flags_[name] = Flag{false, target, nullptr, std::move(usage)};
}

void FlagSet::Bool(const std::string& name, bool* target, bool default_value, std::string usage) {
  *target = default_value;
  flags_[name] = Flag{true, nullptr, target, std::move(usage)};
}

std::string FlagSet::UsageOf(const std::string& name) const {
  auto it = flags_.find(name);
  return it == flags_.end() ? std::string() : it->second.usage;
}

base::Error FlagSet::Fail(std::string message) {
  complain_(message + "\n");
  usage_();
  return base::Error::New(std::move(message));
}

bool ParseBool(std::string_view s, bool* out) {
  static const std::vector<std::string_view> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::vector<std::string_view> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue)
    if (s == t) return *out = true, true;
  for (auto f : kFalse)
    if (s == f) return *out = false, true;
  return false;
}

base::Error FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      rest_.assign(args.begin() + static_cast<long>(i), args.end());
      return Fail("bad flag syntax: " + arg);
    }
    bool has_value = false;
    std::string value;
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        usage_();
        return base::Error::New(kHelpRequested);
      }
      return Fail("flag provided but not defined: -" + name);
    }
    Flag& flag = it->second;
    if (flag.is_switch) {
      if (!has_value) {
        *flag.flag = true;
      } else if (!ParseBool(value, flag.flag)) {
        return Fail(text::Sprintf("invalid boolean value %q for -%s: parse error", value, name));
      }
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return Fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    *flag.text = value;
  }
  rest_.assign(args.begin() + static_cast<long>(std::min(i, args.size())), args.end());
  return {};
}

}  // namespace flags
