// Linux: no registry. The fixed machine folders and the stand-in lookup.
#include <gtest/gtest.h>

#include "quillmarticket/tests/common_app_data.h"
#include "quillmarticket/utils.h"

namespace testing_support {

// On Linux the constructor only stores the folder and changes nothing, so the destructor has
// nothing to put back.
TestCommonAppData::TestCommonAppData(std::string folder) : folder_(std::move(folder)) {}
TestCommonAppData::~TestCommonAppData() = default;

// The Println argument is ignored. The lambda holds its own copy of folder_, so it stays usable
// after this object is destroyed.
std::function<std::string()> TestCommonAppData::Lookup(quillmarticket::Println) const {
  return [folder = folder_] { return folder; };
}

}  // namespace testing_support

namespace {

// On Linux only the Common AppData value of the shell-folders key is answered, with /var/lib. Any
// other value or key returns an empty string and prints the matching error line shown.
TEST(GetValueFromRegistry, LinuxAnswersTheMachineFolders) {
  struct Case {
    std::string key, value, want, line;
  };
  const std::string shell = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  const Case cases[] = {
      {shell, "Common AppData", "/var/lib", ""},
      {shell, "Common Desktop", "", "E! Error while GetStringValue The system cannot find the file specified."},
      {"SOFTWARE\\Nowhere", "Common AppData", "", "E! Error while opening registry The system cannot find the file specified."},
  };
  for (const Case& c : cases) {
    std::string printed;
    EXPECT_EQ(quillmarticket::GetValueFromRegistry(c.key, c.value, [&](std::string_view l) { printed += l; }), c.want);
    EXPECT_EQ(printed, c.line);
  }
}

}  // namespace
