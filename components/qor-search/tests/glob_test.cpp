#include "qor/search/glob.h"

#include <gtest/gtest.h>

#include <vector>

namespace qor::search {
namespace {

TEST(GlobMatchTest, Table) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{
           {"*.ts", "a.ts", true},
           {"*.ts", "src/deep/a.ts", true},  // "*" crosses "/"
           {"src/*.ts", "src/deep/b.ts", true},
           {"*.TS", "a.ts", false},  // case counts
           {"*node_modules*", "/w/node_modules/x.js", true},
           {"node_modules", "/w/node_modules/x.js", false},  // anchored at both ends
           {"?.md", "é.md", true},                           // "?" is one character, not a byte
           {"?.md", "ab.md", false},
           {"a\\*", "a\\bc", true},  // no escape character: "\" is itself
           {"[ab]", "a", false},     // no character classes
           {"[ab]", "[ab]", true},
           {"", "", true},
           {"", "a", false},
           {"*", "", true},
           {"**", "a/b\\c", true},
           {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
       }) {
    EXPECT_EQ(glob_match(c.pattern, c.subject), c.matches) << c.pattern << " ~ " << c.subject;
  }
}

}  // namespace
}  // namespace qor::search
