// What the window lets its page do: only the program's own document, and
// links of a person opened in the browser only when they are web addresses.
#include "quillmarticket/window/page_policy.h"

#include <gtest/gtest.h>

namespace {

using window::Navigation;
using window::NavigationGuard;

TEST(PagePolicy, OnlyWebAddressesOpenInTheBrowser) {
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.com/help?a=1#x", true},
      {"HTTP://example.com", true},
      {"http://example.com", true},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"ms-settings:privacy", false},
      {"mailto:help@example.com", false},
      {"https:calc.exe", false},
      {"https://", false},
      {"https:///path", false},
      {"https://example.com/a b", false},
      {"https://example.com/\"x", false},
      {"httpsx://example.com", false},
      {"/relative/link", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(window::OpensInBrowser(c.url), c.opens) << c.url;
}

TEST(PagePolicy, OnlyTheProgramsOwnLoadNavigates) {
  NavigationGuard guard;
  // Before the program loads anything nothing navigates, not even a blank page.
  EXPECT_EQ(guard.Decide("about:blank", false), Navigation::kRefuse);
  guard.ExpectOwnLoad();
  EXPECT_EQ(guard.Decide("https://example.com/", false), Navigation::kRefuse);  // a script got in first
  EXPECT_EQ(guard.Decide("data:text/html;charset=utf-8;base64,PGI+", false), Navigation::kAllow);
  // Once loaded, a reload or a form posting to the same blank address is
  // refused like any other.
  EXPECT_EQ(guard.Decide("about:blank", false), Navigation::kRefuse);
  EXPECT_EQ(guard.Decide("about:blank", true), Navigation::kRefuse);
  EXPECT_EQ(guard.Decide("https://example.com/", true), Navigation::kOpenInBrowser);
  EXPECT_EQ(guard.Decide("https://example.com/", false), Navigation::kRefuse);  // scripted: nothing opens
  EXPECT_EQ(guard.Decide("file:///etc/passwd", true), Navigation::kRefuse);
  guard.ExpectOwnLoad();
  EXPECT_EQ(guard.Decide("about:blank", false), Navigation::kAllow);

  EXPECT_EQ(NavigationGuard::DecideNewWindow("https://example.com/", true), Navigation::kOpenInBrowser);
  EXPECT_EQ(NavigationGuard::DecideNewWindow("https://example.com/", false), Navigation::kRefuse);
  EXPECT_EQ(NavigationGuard::DecideNewWindow("about:blank", true), Navigation::kRefuse);
}

TEST(PagePolicy, OwnDocumentAddresses) {
  for (const char* own : {"about:blank", "data:text/html;charset=utf-8;base64,AAAA", "DATA:text/html,x"}) {
    EXPECT_TRUE(window::IsOwnDocument(own)) << own;
  }
  for (const char* other : {"about:blank#x", "about:srcdoc", "https://example.com/", "data:image/png;base64,AA", ""}) {
    EXPECT_FALSE(window::IsOwnDocument(other)) << other;
  }
}

}  // namespace
