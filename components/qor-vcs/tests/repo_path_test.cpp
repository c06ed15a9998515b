/*
 * Literal texts go into the path functions and the returned text or refusal is compared, so no
 * repository or folder is set up. The style argument picks the rules: under posix a backslash is
 * an ordinary character, under windows it separates names and a drive prefix counts. Calls that
 * leave the style out expect the posix answers.
 */
#include "qor/vcs/repo_path.h"

#include <gtest/gtest.h>

#include "qor/vcs/error_text.h"

namespace qor::vcs {
namespace {

struct CheckCase {
  std::string path;
  PathStyle style;
  std::string expected;  // the text for libgit2, or "!" + the failure text
};

// Dots matter in the first name alone: "../x" is refused, "a/../b" passes unchanged, and
// ".hidden/x" passes because its first name is not exactly ".".
TEST(RepoPathCheck, AcceptsOrRefusesByFirstComponent) {
  // The NUL row gives the length 3, since the literal alone would end at the NUL and test just
  // "a".
  const CheckCase cases[] = {
      {"", PathStyle::posix, "!repo path should not be empty"},
      {"/etc/passwd", PathStyle::posix, "!repo path `/etc/passwd` should be relative"},
      {"./a", PathStyle::posix, "!repo path `./a` should not start with `.`"},
      {"../x", PathStyle::posix, "!repo path `../x` should not start with `..`"},
      {"a/../b", PathStyle::posix, "a/../b"},
      {".hidden/x", PathStyle::posix, ".hidden/x"},
      {std::string("a\0b", 3), PathStyle::posix, std::string("!") + kNulByteText},
      {"bad\xff", PathStyle::posix, "!only valid unicode paths are accepted on windows"},
      // A backslash is part of a Linux name.
      {"src\\a.txt", PathStyle::posix, "src\\a.txt"},
      {"..\\x", PathStyle::posix, "..\\x"},
      // The Windows form of the same rules.
      {"src\\a.txt", PathStyle::windows, "src/a.txt"},
      {"C:\\a", PathStyle::windows, "!repo path `C:\\a` should be relative, not a windows prefix"},
      {"\\a", PathStyle::windows, "!repo path `\\a` should be relative"},
      {"..\\x", PathStyle::windows, "!repo path `..\\x` should not start with `..`"},
  };
  for (const CheckCase& c : cases) {
    auto result = check_repo_path(c.path, c.style);
    // Both outcomes become one text, so a row whose accepted path began with "!" would read as a
    // failure.
    std::string got = result ? result.value() : "!" + result.error();
    EXPECT_EQ(got, c.expected) << c.path;
  }
}

TEST(RepoPathParent, DropsTrailingSeparatorsAndDots) {
  // An empty parent means a lone relative name, nullopt means there is no parent at all. "/a/b/."
  // first loses "/.", then "b", which leaves "/a".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/a/b/c.txt", "/a/b"}, {"/a/b/", "/a"},    {"/a/b/.", "/a"}, {"/a", "/"}, {"a.txt", ""},
      {"/", std::nullopt},    {"", std::nullopt}, {"dir\\x", ""},  // one name on Linux
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(parent_folder(path), parent) << path;
  EXPECT_EQ(parent_folder("C:\\a\\b\\", PathStyle::windows), "C:\\a");
  EXPECT_EQ(parent_folder("C:\\", PathStyle::windows), std::nullopt);
}

TEST(RepoPathRelative, ComparesExactlyOnLinuxAndFoldsCaseOnWindows) {
  EXPECT_EQ(workdir_root_text("/w/repo/"), "/w/repo");
  EXPECT_EQ(relative_below("/w/repo/src/x.txt", "/w/repo"), "src/x.txt");
  EXPECT_EQ(relative_below("/w/Repo/x.txt", "/w/repo"), std::nullopt);
  // A shared text prefix is not enough: after "/w/repo" comes "s", not a separator.
  EXPECT_EQ(relative_below("/w/repository/x.txt", "/w/repo"), std::nullopt);
  EXPECT_EQ(relative_below("x.txt", "/w/repo"), std::nullopt);
  EXPECT_EQ(relative_below("/w/repo/a\\b.txt", "/w/repo"), "a\\b.txt");

  std::string root = workdir_root_text("C:/srv/repo/", PathStyle::windows);
  EXPECT_EQ(relative_below("c:\\Srv\\Repo\\x.txt", root, PathStyle::windows), "x.txt");
}

TEST(RepoPathPathspecs, EscapePatternCharactersAndReachBelowFolders) {
  EXPECT_EQ(literal_pathspecs("a[1].txt"),
            (std::vector<std::string>{"a\\[1].txt", "a\\[1].txt/*"}));
  EXPECT_EQ(literal_pathspecs("*?\\"), (std::vector<std::string>{"\\*\\?\\\\", "\\*\\?\\\\/*"}));
  EXPECT_EQ(literal_pathspecs("src/"), (std::vector<std::string>{"src", "src/*"}));
  EXPECT_EQ(literal_pathspecs(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace qor::vcs
