// Points the program's common application-data lookup at a test folder.
// Windows: the registry value the program reads is set in the test's Wine
// prefix and put back afterwards. Linux: the lookup is handed in directly.
#pragma once

#include <functional>
#include <string>

#include "quillmarticket/console.h"

namespace testing_support {

class TestCommonAppData {
 public:
  explicit TestCommonAppData(std::string folder);
  ~TestCommonAppData();
  TestCommonAppData(const TestCommonAppData&) = delete;
  TestCommonAppData& operator=(const TestCommonAppData&) = delete;

  // The lookup the program under test uses.
  std::function<std::string()> Lookup(quillmarticket::Println out) const;

 private:
  std::string folder_;
  bool had_value_ = false;
  std::wstring previous_;
};

}  // namespace testing_support
