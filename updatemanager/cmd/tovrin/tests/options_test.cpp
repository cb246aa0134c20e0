/*
 * Checks ParseOptions: its defaults, the accepted flag forms, where parsing stops, and which
 * arguments call the usage callback.
 */
#include "updatemanager/cmd/tovrin/options.h"

#include <gtest/gtest.h>

#include "common/base/flags.h"

namespace {

TEST(TovrinOptions, DefaultsAndForms) {
  tovrin::Options o;
  int usage = 0;
  ASSERT_FALSE(tovrin::ParseOptions({}, &o, [&] { ++usage; }));
  EXPECT_EQ(o.fServiceName, "QuillMar RMM Updater");
  EXPECT_EQ(o.exitNoErrCode, "false");
  EXPECT_EQ(o.fConfigDirectory, "");
  EXPECT_EQ(o.fService, "");
  EXPECT_FALSE(o.fRunAsConsole);

  tovrin::Options p;
  // One or two dashes, joined or separate values, and a bare bool flag are all accepted.
  ASSERT_FALSE(tovrin::ParseOptions(
      {"--service-name=X Y", "-noerror", "true", "-config-directory", "C:\\d", "--service", "install", "-console"}, &p,
      [&] { ++usage; }));
  EXPECT_EQ(p.fServiceName, "X Y");
  EXPECT_EQ(p.exitNoErrCode, "true");
  EXPECT_EQ(p.fConfigDirectory, "C:\\d");
  EXPECT_EQ(p.fService, "install");
  EXPECT_TRUE(p.fRunAsConsole);
  EXPECT_EQ(usage, 0);
}

TEST(TovrinOptions, ParsingStopsAtFirstNonFlag) {
  tovrin::Options o;
  // The leading non-flag ends parsing, so the later -console is never read.
  ASSERT_FALSE(tovrin::ParseOptions({"install", "-console"}, &o, [] {}));
  EXPECT_FALSE(o.fRunAsConsole);
}

TEST(TovrinOptions, HelpAndUndefinedFlagsCallUsage) {
  // maybe is no valid bool value, so -console=maybe fails like an unknown flag and calls usage
  // once.
  for (const char* arg : {"-h", "-help", "-nosuchflag", "-console=maybe"}) {
    tovrin::Options o;
    int usage = 0;
    EXPECT_TRUE(tovrin::ParseOptions({arg}, &o, [&] { ++usage; }));
    EXPECT_EQ(usage, 1) << arg;
  }
}

}  // namespace
