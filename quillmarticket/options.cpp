/*
 * Parses the window program's three string options through a flag set built from one table, which
 * also supplies each default and the usage text. ParseOptions binds each table entry to its
 * Options member, sends complaints and the usage list to complain, and maps the flag set's error
 * to run, help or bad option; ExitStatus turns the last two into 0 or 2.
 */
#include "quillmarticket/options.h"

#include "common/base/flags.h"
#include "common/base/text.h"

namespace quillmarticket {
namespace {

struct OptionSpec {
  const char* name;
  std::string Options::*field;
  const char* default_value;
  const char* usage;
};

// Registered in this order; the option list shows them the same way.
constexpr OptionSpec kOptions[] = {
    {"trayTitle", &Options::trayTitle, "Quillmar", "Title Of the SystemTray"},
    {"trayHtml", &Options::trayHtml, "", "Title Of the SystemTray"},
    {"trayAction", &Options::trayAction, "systemTray", "Tray Action to be performed"},
};

std::string OptionList() {
  std::string list = "Usage of quillmarticket:\n";
  for (const OptionSpec& o : kOptions) {
    list += text::Sprintf("  -%s string\n    \t%s", o.name, o.usage);
    // Empty defaults print no default part, so -trayHtml shows none.
    if (*o.default_value != '\0') list += text::Sprintf(" (default %q)", o.default_value);
    list += "\n";
  }
  return list;
}

}  // namespace

ParseOutcome ParseOptions(const std::vector<std::string>& args, Options* out,
                          const std::function<void(std::string_view)>& complain) {
  flags::FlagSet set;
  for (const OptionSpec& o : kOptions) set.String(o.name, &(out->*o.field), o.default_value, o.usage);
  set.SetComplaintOutput(complain);
  set.SetUsage([&complain] { complain(OptionList()); });
  base::Error err = set.Parse(args);
  if (!err) return ParseOutcome::kRun;
  return err.Text() == flags::kHelpRequested ? ParseOutcome::kHelp : ParseOutcome::kBadOption;
}

int ExitStatus(ParseOutcome outcome) { return outcome == ParseOutcome::kHelp ? 0 : 2; }

}  // namespace quillmarticket
