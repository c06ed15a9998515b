#include "qor/agent/shell_split.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::agent {
namespace {

using ::testing::ElementsAreArray;

struct SplitCase {
  std::string text;
  std::vector<std::string> tokens;
  bool special;
};

TEST(ShellSplitTest, SplitsLikeAShellWithoutRunningOne) {
  const SplitCase cases[] = {
      {"ls -la", {"ls", "-la"}, false},
      {"  a \t b  ", {"a", "b"}, false},
      {"a\u00a0b\u3000c", {"a", "b", "c"}, false},  // Unicode white space
      {"echo 'a b' \"c d\"", {"echo", "a b", "c d"}, false},
      {"echo '' x", {"echo", "", "x"}, false},
      {"echo 'it''s'", {"echo", "its"}, false},
      {"echo \"a\\\"b\" c\\ d", {"echo", "a\"b", "c d"}, false},
      {"echo '$(x)'", {"echo", "$(x)"}, false},  // single quotes hide everything
      {"echo \"$(x)\"", {"echo", "$(x)"}, true},
      {"echo `x`", {"echo", "`x`"}, true},
      {"ssh h > out.txt", {"ssh", "h", ">", "out.txt"}, true},
      {"diff <(a) b", {"diff", "<(a)", "b"}, true},
      {"a && b || c | d & e; f", {"a", "&&", "b", "||", "c", "|", "d", "&", "e", ";", "f"}, false},
      {"a&&b;c", {"a", "&&", "b", ";", "c"}, false},
      {"a\nb\r\nc", {"a", ";", "b", ";", ";", "c"}, false},  // new lines separate commands
      {"echo \"a\nb\"", {"echo", "a\nb"}, false},            // but not inside quotes
      {"echo a\\;b", {"echo", "a;b"}, false},
      {"naïve ünïcode", {"naïve", "ünïcode"}, false},
      {"", {}, false},
  };
  for (const SplitCase& c : cases) {
    std::optional<ShellWords> words = shell_split(c.text);
    ASSERT_TRUE(words) << c.text;
    EXPECT_THAT(words->tokens, ElementsAreArray(c.tokens)) << c.text;
    EXPECT_EQ(words->special, c.special) << c.text;
  }
}

TEST(ShellSplitTest, AnOpenQuoteFailsTheWholeSplit) {
  for (const char* text : {"echo 'a", "echo \"a", "echo \"a\\\"", "a 'b' \"c"}) {
    EXPECT_FALSE(shell_split(text)) << text;
  }
}

}  // namespace
}  // namespace qor::agent
