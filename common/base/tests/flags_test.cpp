#include "common/base/flags.h"

#include <gtest/gtest.h>

namespace {

struct Parsed {
  std::string name = "?";
  bool sw = false;
  base::Error err;
  std::string complaint;
  int usage_calls = 0;
  std::vector<std::string> rest;
};

Parsed Parse(std::vector<std::string> args) {
  Parsed p;
  flags::FlagSet set;
  set.String("name", &p.name, "dflt", "a name");
  set.Bool("sw", &p.sw, false, "a switch");
  set.SetUsage([&] { ++p.usage_calls; });
  set.SetComplaintOutput([&](std::string_view line) { p.complaint += line; });
  p.err = set.Parse(args);
  p.rest = set.Args();
  return p;
}

TEST(FlagSet, Forms) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    bool sw;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "dflt", false, {}},
      {{"-name", "x"}, "x", false, {}},
      {{"--name", "x"}, "x", false, {}},
      {{"-name=x=y"}, "x=y", false, {}},
      {{"--name="}, "", false, {}},
      {{"-sw"}, "dflt", true, {}},
      {{"-sw=false", "-sw=T"}, "dflt", true, {}},
      {{"-sw", "false"}, "dflt", true, {"false"}},  // a switch never takes the next argument
      {{"-name", "-sw"}, "-sw", false, {}},         // a text flag always does
      {{"stop", "-sw"}, "dflt", false, {"stop", "-sw"}},
      {{"-sw", "--", "-name", "x"}, "dflt", true, {"-name", "x"}},
      {{"-", "-sw"}, "dflt", false, {"-", "-sw"}},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_FALSE(p.err) << p.err.Text();
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.sw, c.sw);
    EXPECT_EQ(p.rest, c.rest);
  }
}

TEST(FlagSet, Complaints) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{"-nosuchflag"}, "flag provided but not defined: -nosuchflag\n"},
      {{"--nosuchflag=1"}, "flag provided but not defined: -nosuchflag\n"},
      {{"-sw=maybe"}, "invalid boolean value \"maybe\" for -sw: parse error\n"},
      {{"-name"}, "flag needs an argument: -name\n"},
      {{"---x"}, "bad flag syntax: ---x\n"},
      {{"-=x"}, "bad flag syntax: -=x\n"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_TRUE(p.err);
    EXPECT_EQ(p.complaint, c.complaint);
    EXPECT_EQ(p.usage_calls, 1);
  }
}

TEST(FlagSet, HelpCallsUsageWithoutComplaint) {
  for (const char* arg : {"-h", "--help", "-help"}) {
    const Parsed p = Parse({arg});
    EXPECT_EQ(p.err.Text(), flags::kHelpRequested);
    EXPECT_EQ(p.complaint, "");
    EXPECT_EQ(p.usage_calls, 1);
  }
}

}  // namespace
