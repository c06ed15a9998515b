#include "core/navigation.h"

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

TEST(Navigation, TheMainViewNeverLeavesItsOwnPage) {
  using V = NavigationVerdict;
  struct Case {
    const char* uri;
    V verdict;
  };
  const Case cases[] = {
      {"qor://localhost/", V::allow},
      {"qor://localhost/index.html#x", V::allow},
      {"qor://localhost", V::allow},
      {"QOR://LOCALHOST/", V::allow},
      {"about:blank", V::allow},
      {"qor://localhost.example.com/", V::refuse},
      {"qor://localhost:80@example.com/", V::refuse},
      {"qor://other/", V::refuse},
      {"https://example.com/docs", V::open_outside},
      {"HTTP://example.com/", V::open_outside},
      {"file:///etc/passwd", V::refuse},
      {"javascript:alert(1)", V::refuse},
      {"data:text/html,hi", V::refuse},
      {"ftp://example.com/", V::refuse},
      {"", V::refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(navigation_verdict(c.uri), c.verdict) << c.uri;
}

TEST(Navigation, TheDevelopmentServerIsOwnPageOnlyWhenAskedForAndOnlyAtItsPort) {
  struct Case {
    const char* uri;
    bool own_when_asked;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5173/", true},
      {"http://127.0.0.1:5173", true},
      {"http://localhost:5173/src/main.tsx?t=1", true},
      {"HTTP://LOCALHOST:5173/", true},
      {"qor://localhost/", true},
      {"http://127.0.0.1:51730/", false},
      {"http://127.0.0.1:5174/", false},
      {"http://127.0.0.1/", false},
      {"https://127.0.0.1:5173/", false},
      {"http://127.0.0.1:5173@example.com/", false},
      {"http://localhost:5173.example.com/", false},
      {"http://0.0.0.0:5173/", false},
      {"http://[::1]:5173/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_own_page_uri(c.uri, true), c.own_when_asked) << c.uri;
    // Not asked for: only qor://localhost is the page, and the server is the web.
    EXPECT_EQ(is_own_page_uri(c.uri, false), is_page_uri(c.uri)) << c.uri;
  }
  EXPECT_EQ(navigation_verdict("http://127.0.0.1:5173/", true), NavigationVerdict::allow);
  EXPECT_EQ(navigation_verdict("http://127.0.0.1:5173/", false), NavigationVerdict::open_outside);
}

}  // namespace
}  // namespace qor::shell
