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

}  // namespace
}  // namespace qor::shell
