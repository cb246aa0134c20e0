// Command-line flags: "-name value", "-name=value", "--name" likewise;
// switches take no value ("-console") or "=true"/"=false". Parsing stops at
// the first argument that is not a flag, or after "--".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace flags {

// Returned by Parse when -h or -help was given and not defined.
extern const std::string kHelpRequested;

class FlagSet {
 public:
  using Usage = std::function<void()>;
  using Complaint = std::function<void(std::string_view line)>;

  FlagSet();

  void String(const std::string& name, std::string* target, std::string default_value, std::string usage);
  void Bool(const std::string& name, bool* target, bool default_value, std::string usage);

  // Called for a help request and after every complaint. Programs commonly
  // install one that ends the process.
  void SetUsage(Usage usage) { usage_ = std::move(usage); }
  // Where complaints go (standard error by default).
  void SetComplaintOutput(Complaint out) { complain_ = std::move(out); }

  // Parses the arguments after the program name. On a bad flag, writes the
  // complaint, calls the usage function and returns the complaint as error.
  base::Error Parse(const std::vector<std::string>& args);

  // Arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  // Usage text of a defined flag (for help output and tests).
  std::string UsageOf(const std::string& name) const;

 private:
  struct Flag {
    bool is_switch = false;
    std::string* text = nullptr;
    bool* flag = nullptr;
    std::string usage;
  };
  base::Error Fail(std::string message);

  std::map<std::string, Flag> flags_;
  Usage usage_;
  Complaint complain_;
  std::vector<std::string> rest_;
};

// Reads "1", "t", "T", "TRUE", "true", "True" and their false forms.
bool ParseBool(std::string_view s, bool* out);

}  // namespace flags
