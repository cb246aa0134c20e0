// The program must carry the bundle exactly: a lost or altered byte (a
// character outside ASCII, a line break, the end of the file) would break
// the page with no trace at run time.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "quillmarticket/frontend/page.h"

namespace {

std::string ReadBundleFile(const char* name) {
  std::ifstream file(std::string(QM_PAGE_BUNDLE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

TEST(PageEmbedTest, ScriptAndStyleAreTheBundleByteForByte) {
  struct Case {
    const char* file;
    std::string_view embedded;
  };
  for (const Case& c : {Case{"page.js", frontend::Script()}, Case{"page.css", frontend::Style()}}) {
    SCOPED_TRACE(c.file);
    const std::string expected = ReadBundleFile(c.file);
    ASSERT_FALSE(expected.empty()) << "the bundle file is missing";
    EXPECT_EQ(c.embedded.size(), expected.size());
    EXPECT_TRUE(c.embedded == expected);
  }
}

TEST(PageEmbedTest, ScriptEndsWithATerminatingZeroOutsideTheText) {
  const std::string_view script = frontend::Script();
  EXPECT_EQ(script.data()[script.size()], '\0');
  EXPECT_EQ(script.find('\0'), std::string_view::npos);
}

}  // namespace
