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
      // comments end at the line's end, whatever quotes they hold
      {"ssh h uptime # note", {"ssh", "h", "uptime"}, false},
      {"ssh h #'\n./x #'", {"ssh", "h", ";", "./x"}, false},
      {"a;#b\nc", {"a", ";", ";", "c"}, false},
      {"echo a#b '#c' \\#d", {"echo", "a#b", "#c", "#d"}, false},
      // a backslash before a line end joins the lines; one at the very end stays
      {"echo a \\\nb", {"echo", "a", "b"}, false},
      {"echo a\\\nb \"c\\\nd\"", {"echo", "ab", "cd"}, false},
      {"echo a\\", {"echo", "a\\"}, false},
      // inside double quotes a backslash only escapes what is special there
      {"echo \"\\a \\$ \\` \\\\\"", {"echo", "\\a $ ` \\"}, false},
      {"", {}, false},
  };
  for (const SplitCase& c : cases) {
    std::optional<ShellWords> words = shell_split(c.text);
    ASSERT_TRUE(words) << c.text;
    EXPECT_THAT(words->tokens, ElementsAreArray(c.tokens)) << c.text;
    EXPECT_EQ(words->special, c.special) << c.text;
  }
}

// The shell rewrites these words before it runs them (a variable may hold blanks that split a word
// into options), so the words here are not the ones it runs.
TEST(ShellSplitTest, MarksWhatTheShellStillRewrites) {
  struct RewriteCase {
    std::string text;
    bool unmodelled;
  };
  const RewriteCase cases[] = {
      {"ssh -oBatchMode=yes${IFS}-oProxyCommand=x host", true},
      {"echo $HOME", true},
      {"echo \"$HOME\"", true},
      {"echo $'\\x2d'", true},
      {"echo $((1+1))", true},
      {"echo `x`", true},
      {"echo \"$(x)\"", true},
      {"ls *.txt", true},
      {"ls a?", true},
      {"ls [ab]", true},
      {"echo {a,b}", true},
      {"echo '$HOME *.txt {a,b} `x`'", false},
      {"echo \"*.txt {a,b} ?\"", false},
      {"echo \\$HOME \\* \\{a,b}", false},
      {"echo \"\\$HOME \\`x\\`\"", false},
      {"echo a#b ~/x a=b", false},
      {"ssh h > out.txt", false},
      {"# $HOME *", false},
  };
  for (const RewriteCase& c : cases) {
    std::optional<ShellWords> words = shell_split(c.text);
    ASSERT_TRUE(words) << c.text;
    EXPECT_EQ(words->unmodelled, c.unmodelled) << c.text;
  }
}

TEST(ShellSplitTest, AnOpenQuoteFailsTheWholeSplit) {
  for (const char* text : {"echo 'a", "echo \"a", "echo \"a\\\"", "a 'b' \"c"}) {
    EXPECT_FALSE(shell_split(text)) << text;
  }
}

}  // namespace
}  // namespace qor::agent
