/*
 * Tests ParseOptions on the three tray options. It covers their defaults, the single-dash,
 * double-dash and name=value forms, and that parsing stops at the first argument that is not an
 * option. It also checks that an unknown option, a missing value or a help request writes the full
 * usage list through the complain callback, and that ExitStatus maps these outcomes to 2 or 0.
 */
#include "quillmarticket/options.h"

#include <gtest/gtest.h>

namespace {

using quillmarticket::Options;
using quillmarticket::ParseOutcome;

struct Parsed {
  ParseOutcome outcome;
  Options options;
  std::string complaint;
};

Parsed Parse(const std::vector<std::string>& args) {
  // kRun is only a starting value; ParseOptions overwrites outcome, and complaint collects
  // everything it writes.
  Parsed p{ParseOutcome::kRun, {}, {}};
  p.outcome = quillmarticket::ParseOptions(args, &p.options, [&p](std::string_view s) { p.complaint += s; });
  return p;
}

TEST(Options, ValuesAndDefaults) {
  struct Case {
    std::vector<std::string> args;
    std::string title, html, action;
  };
  const Case cases[] = {
      {{}, "Quillmar", "", "systemTray"},
      {{"-trayAction", "ticket"}, "Quillmar", "", "ticket"},
      {{"--trayTitle=Support desk", "-trayHtml", "msg 1.html"}, "Support desk", "msg 1.html", "systemTray"},
      {{"-trayHtml="}, "Quillmar", "", "systemTray"},
      // Parsing stops at the first argument that is not an option.
      {{"-trayAction", "ticket", "stray", "-trayTitle", "ignored"}, "Quillmar", "", "ticket"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.outcome, ParseOutcome::kRun);
    EXPECT_EQ(p.options.trayTitle, c.title);
    EXPECT_EQ(p.options.trayHtml, c.html);
    EXPECT_EQ(p.options.trayAction, c.action);
    EXPECT_EQ(p.complaint, "");
  }
}

TEST(Options, ErrorsAndHelpPrintTheOptionList) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome outcome;
    int status;
    std::string first_line;  // before the option list
  };
  const Case cases[] = {
      {{"-trayColour", "red"}, ParseOutcome::kBadOption, 2, "flag provided but not defined: -trayColour\n"},
      {{"-trayTitle"}, ParseOutcome::kBadOption, 2, "flag needs an argument: -trayTitle\n"},
      {{"-h"}, ParseOutcome::kHelp, 0, ""},
      {{"--help"}, ParseOutcome::kHelp, 0, ""},
  };
  // The usage text must match exactly, including the tab-indented description lines and the
  // defaults in quotes.
  const std::string list =
      "Usage of quillmarticket:\n"
      "  -trayTitle string\n    \tTitle Of the SystemTray (default \"Quillmar\")\n"
      "  -trayHtml string\n    \tTitle Of the SystemTray\n"
      "  -trayAction string\n    \tTray Action to be performed (default \"systemTray\")\n";
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << c.args[0];
    EXPECT_EQ(quillmarticket::ExitStatus(p.outcome), c.status) << c.args[0];
    EXPECT_EQ(p.complaint, c.first_line + list) << c.args[0];
  }
}

}  // namespace
