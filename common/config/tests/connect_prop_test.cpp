#include "common/config/connect_prop.h"

#include <gtest/gtest.h>

namespace {

TEST(ConnectPropText, ShowsTheURLWithoutItsPassword) {
  auto prop = config::NewConnectProp();
  prop->URL = "https://agent:s3cret@rmm.example/patch";
  const std::string text = config::ToText(*prop);
  EXPECT_TRUE(text.starts_with("{https://agent:***@rmm.example/patch {5m0s} POST ")) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

}  // namespace
