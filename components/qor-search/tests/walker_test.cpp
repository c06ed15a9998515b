/*
 * Walks small temporary trees with walk_folder and compares the files it reports with what git
 * keeps, or with a fixed list where git has no say, as for .ignore files. The git side lists every
 * file itself, feeds the names to git check-ignore and removes those it names, so git and a shell
 * must be available. Both sides are sorted before comparing. Further tests cover links,
 * version-control folders, visiting order, early stop and the table of skipped workspace names.
 */
#include "qor/search/walker.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "qor/testing/temp_tree.h"

namespace qor::search {
namespace {

namespace fs = std::filesystem;
using qor::testing::TempTree;

// Keeps only plain files, relative to root; folders and links are passed over. The callback
// returns true each time because false would end the walk.
std::vector<std::string> walked_files(const std::string& root) {
  std::vector<std::string> files;
  walk_folder(root, [&](const WalkEntry& entry) {
    if (entry.kind == EntryKind::file) files.emplace_back(entry.relative);
    return true;
  });
  std::sort(files.begin(), files.end());
  return files;
}

// Runs a command line in `folder`, feeding `input`, and gives its standard output.
std::string run_in(const fs::path& folder, const std::string& command, const std::string& input) {
  // Placed beside the folder, not in it: for /t/repo the input is /t/repo.stdin. Inside, it would
  // turn up in the listing being tested.
  fs::path input_file = folder.parent_path() / (folder.filename().string() + ".stdin");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell reads it.
  std::ofstream(input_file) << input;
  std::string line =
      "cd '" + folder.string() + "' && " + command + " < '" + input_file.string() + "' 2>/dev/null";
  // Stays empty when the command cannot be started, so callers see a failure only as missing
  // output.
  std::string output;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  // For a nested folder the input file lies in the outer tree, so it has to be gone before that
  // tree is walked.
  fs::remove(input_file);
  return output;
}

std::vector<std::string> all_files_outside_git(const fs::path& root) {
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git" && it->is_directory()) {
      // Without this the iterator would still descend into .git after the continue, and git's own
      // files would count as part of the tree.
      it.disable_recursion_pending();
      continue;
    }
    // is_regular_file() follows links, so a link to a file would pass without the second test.
    if (it->is_regular_file() && !it->is_symlink()) {
      files.push_back(fs::relative(it->path(), root).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What git itself considers not ignored: every file minus those `git check-ignore` names. Names
// go both ways NUL-separated, so git neither quotes nor splits names holding a backslash or a
// line end.
std::vector<std::string> files_git_keeps(const fs::path& repo, const std::string& below = "") {
  std::vector<std::string> all = all_files_outside_git(repo);
  std::string input;
  // The character is appended as a real NUL, since adding the literal "\0" would append nothing.
  for (const std::string& file : all) input += file + '\0';
  std::string ignored_text = run_in(repo, "git check-ignore -z --stdin", input);
  std::set<std::string> ignored;
  size_t start = 0;
  // Takes each name up to its NUL: "x.log\0m.o\0" gives "x.log" and "m.o". With no ignored files
  // the output is empty and the loop does not run.
  for (size_t end; (end = ignored_text.find('\0', start)) != std::string::npos; start = end + 1) {
    ignored.insert(ignored_text.substr(start, end - start));
  }
  std::vector<std::string> kept;
  for (const std::string& file : all) {
    if (ignored.count(file)) continue;
    if (below.empty()) {
      kept.push_back(file);
    } else if (file.rfind(below + "/", 0) == 0) {
      // The list was sorted with the prefix on, and cutting the same prefix from each name leaves
      // it sorted, as walked_files() gives it.
      kept.push_back(file.substr(below.size() + 1));
    }
  }
  return kept;
}

void git_init(const fs::path& folder) {
  // The quiet init prints nothing and "ok" follows only when it succeeded, so the exact text shows
  // that the repository exists. The folder must exist beforehand because run_in() changes into it.
  ASSERT_EQ(run_in(folder, "git init -q . && echo ok", ""), "ok\n");
}

// A tree that exercises the gitignore rules git applies: nested files overriding outer ones,
// negation, rooted and folder-only lines, "**", escapes, info/exclude and the global file.
void write_ignore_fixture(const TempTree& tree) {
  tree.write(".gitignore",
             "# comment\n"
             "*.log\n"
             "!important.log\n"
             "build/\n"
             "/rooted.txt\n"
             "docs/**/*.tmp\n"
             "\\#hash\n"
             "trailing.txt   \n"
             "cache/*\n"
             "!cache/keep.me\n"
             "deep/**\n"
             "[abc]-class.txt\n"
             "q?.txt\n");
  // The deeper file wins over the outer one: "!keep.log" restores sub/keep.log although "*.log"
  // above ignores it. The slash in "/only-here.txt" ties it to sub itself.
  tree.write("sub/.gitignore", "!keep.log\nlocal/\n*.o\n/only-here.txt\n");
  tree.write(".git/info/exclude", "excluded.txt\n");
  // Git reads per-user ignore rules from git/ignore under XDG_CONFIG_HOME, so that variable must
  // be set before this runs: a null pointer cannot be made into a path.
  fs::path global = fs::path(std::getenv("XDG_CONFIG_HOME")) / "git" / "ignore";
  fs::create_directories(global.parent_path());
  std::ofstream(global) << "*.global\n";
  // Many names come in pairs, one on each side of a rule: q1.txt is ignored and q12.txt kept,
  // since "?" stands for one character; sub/local/z.txt is ignored and local/z.txt kept, since
  // "local/" is written in sub. docs/c.tmp is ignored as well, because "**" may match no folder at
  // all.
  for (const char* file : {"a.txt",
                           "x.log",
                           "important.log",
                           "rooted.txt",
                           "sub/rooted.txt",
                           "sub/keep.log",
                           "sub/other.log",
                           "sub/local/z.txt",
                           "build/out.txt",
                           "sub/build/q.txt",
                           "docs/a/b/c.tmp",
                           "docs/c.tmp",
                           "docs/c.md",
                           "#hash",
                           "trailing.txt",
                           "excluded.txt",
                           "sub/excluded.txt",
                           "f.global",
                           "m.o",
                           "sub/m.o",
                           ".hidden",
                           "sub/.env",
                           "cache/x",
                           "cache/keep.me",
                           "deep/a/b.txt",
                           "a-class.txt",
                           "d-class.txt",
                           "q1.txt",
                           "q12.txt",
                           "sub/only-here.txt",
                           "only-here.txt",
                           "sub/deeper/only-here.txt",
                           "local/z.txt"}) {
    tree.write(file, "x");
  }
}

TEST(WalkerTest, AgreesWithGitCheckIgnore) {
  TempTree tree;
  git_init(tree.path());
  write_ignore_fixture(tree);
  std::vector<std::string> expected = files_git_keeps(tree.path());
  // With two empty lists the comparison below would pass without having tested anything.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(walked_files(tree.path().string()), expected);
  // Spot checks, so a broken git run cannot make both sides empty-handed alike.
  EXPECT_TRUE(std::count(expected.begin(), expected.end(), "important.log"));
  EXPECT_FALSE(std::count(expected.begin(), expected.end(), "x.log"));
  EXPECT_FALSE(std::count(expected.begin(), expected.end(), "f.global"));
}

// Regression: a byte-order mark stayed part of the first pattern, and a pattern ending in a lone
// backslash matched the name with a backslash at its end; git skips the one and lets the other
// match nothing.
TEST(WalkerTest, AgreesWithGitOnAByteOrderMarkAndALoneTrailingBackslash) {
  TempTree tree;
  git_init(tree.path());
  // C++ halves the backslashes, so "odd" is followed by three in the file: an escaped backslash,
  // then a lone one, which makes the line match nothing. "even" has two, one escaped backslash,
  // and so ignores the file named even with a single backslash. "kept*" ignores both kept names,
  // and the negation after it restores neither because it ends in a lone backslash.
  tree.write(".gitignore",
             "\xEF\xBB\xBF"
             "bom.txt\n"
             "lone\\\n"
             "kept*\n"
             "!kept\\\n"
             "odd\\\\\\\n"
             "even\\\\\n"
             "folder\\/\n"
             "\\\n");
  tree.write(".git/info/exclude",
             "\xEF\xBB\xBF"
             "excluded.txt\n");
  // Each pattern gets the names it could be mistaken for, with and without the closing backslash.
  // On Linux a backslash is an ordinary character in a name, so the folder here is really called
  // "folder\".
  for (const char* file : {"bom.txt", "lone", "lone\\", "kept", "kept\\", "odd\\", "odd\\\\",
                           "even\\", "folder\\/inside.txt", "\\", "excluded.txt", "plain.txt"}) {
    tree.write(file, "x");
  }
  std::vector<std::string> expected = files_git_keeps(tree.path());
  EXPECT_EQ(walked_files(tree.path().string()), expected);
  // Spot checks, so a broken git run cannot make both sides empty-handed alike.
  for (const char* kept : {"plain.txt", "lone", "lone\\", "odd\\\\", "\\", "folder\\/inside.txt"}) {
    EXPECT_TRUE(std::count(expected.begin(), expected.end(), kept)) << kept;
  }
  for (const char* ignored : {"bom.txt", "excluded.txt", "kept\\", "even\\"}) {
    EXPECT_FALSE(std::count(expected.begin(), expected.end(), ignored)) << ignored;
  }
}

TEST(WalkerTest, WalkFromASubfolderHonoursTheRepositoryAbove) {
  TempTree tree;
  git_init(tree.path());
  write_ignore_fixture(tree);
  // The walk starts in sub but must still apply the .gitignore, info/exclude and global rules from
  // above. Git is asked from the top of the repository, and its answer is then cut down to the
  // files below sub.
  EXPECT_EQ(walked_files((tree.path() / "sub").string()), files_git_keeps(tree.path(), "sub"));
}

TEST(WalkerTest, NestedRepositoryHasItsOwnRules) {
  TempTree tree;
  git_init(tree.path());
  tree.write(".gitignore", "*.tmp\n");
  // Comes before git_init(), which needs the folder to be there.
  tree.mkdir("inner");
  git_init(tree.path() / "inner");
  tree.write("inner/.gitignore", "*.out\n");
  tree.write("inner/a.tmp", "x");
  tree.write("inner/b.out", "x");
  tree.write("c.out", "x");
  tree.write("d.tmp", "x");
  // The outer "*.tmp" removes d.tmp but stops at the inner repository, so inner/a.tmp stays. The
  // inner "*.out" removes inner/b.out and has no effect on c.out outside.
  std::vector<std::string> expected = {".gitignore", "c.out", "inner/.gitignore", "inner/a.tmp"};
  EXPECT_EQ(walked_files(tree.path().string()), expected);
}

TEST(WalkerTest, OutsideARepositoryOnlyDotIgnoreCounts) {
  TempTree tree;
  // No git_init() here, so this line must have no effect and a.log stays in the list. That relies
  // on the temporary folder not lying in a repository, since rules from above a walk's root are
  // honoured.
  tree.write(".gitignore", "*.log\n");
  tree.write(".ignore", "*.tmp\n!keep.tmp\n");
  // A deeper .ignore overrides the outer one, so sub/again.tmp returns while sub/c.tmp stays
  // ignored.
  tree.write("sub/.ignore", "!again.tmp\n");
  for (const char* file : {"a.log", "b.tmp", "keep.tmp", "sub/again.tmp", "sub/c.tmp"}) {
    tree.write(file, "x");
  }
  std::vector<std::string> expected = {".gitignore", ".ignore",     "a.log",
                                       "keep.tmp",   "sub/.ignore", "sub/again.tmp"};
  EXPECT_EQ(walked_files(tree.path().string()), expected);
}

TEST(WalkerTest, DotIgnoreOverridesGitignoreInsideARepository) {
  TempTree tree;
  git_init(tree.path());
  tree.write(".gitignore", "*.log\n");
  tree.write(".ignore", "!wanted.log\nplain.txt\n");
  tree.write("wanted.log", "x");
  tree.write("other.log", "x");
  tree.write("plain.txt", "x");
  // Fixed by hand because git does not read .ignore. "!wanted.log" overrules the "*.log" of
  // .gitignore, other.log stays ignored by it, and plain.txt is dropped by .ignore alone.
  std::vector<std::string> expected = {".gitignore", ".ignore", "wanted.log"};
  EXPECT_EQ(walked_files(tree.path().string()), expected);
}

TEST(WalkerTest, NeverEntersVersionControlFoldersNorFollowsLinks) {
  TempTree tree;
  git_init(tree.path());
  for (const char* file : {".hg/a", ".svn/a", ".bzr/a", "_darcs/a", ".jj/a", "real/file.txt"}) {
    tree.write(file, "x");
  }
  tree.write("elsewhere/outside.txt", "x");
  // A walker that followed this link would report real/file.txt a second time as
  // link-to-real/file.txt.
  fs::create_directory_symlink(tree.path() / "real", tree.path() / "link-to-real");
  fs::create_symlink(tree.path() / "real" / "file.txt", tree.path() / "link-to-file");

  std::vector<std::pair<std::string, EntryKind>> seen;
  walk_folder(tree.path().string(), [&](const WalkEntry& entry) {
    seen.emplace_back(std::string(entry.relative), entry.kind);
    return true;
  });
  std::sort(seen.begin(), seen.end());
  // Holds every entry of the walk, so the version-control folders must be missing themselves, not
  // just their contents. Links are reported with their own kind, whether they lead to a folder or
  // a file.
  std::vector<std::pair<std::string, EntryKind>> expected = {
      {"elsewhere", EntryKind::folder},  {"elsewhere/outside.txt", EntryKind::file},
      {"link-to-file", EntryKind::link}, {"link-to-real", EntryKind::link},
      {"real", EntryKind::folder},       {"real/file.txt", EntryKind::file}};
  EXPECT_EQ(seen, expected);
}

TEST(WalkerTest, DepthFirstWithRootTextKeptAndEarlyStop) {
  TempTree tree;
  tree.write("a/x.txt", "x");
  tree.write("a/b/y.txt", "x");
  // The trailing slash is deliberate: reported paths must begin with the root exactly as given,
  // without a second slash being added.
  std::string root = tree.path().string() + "/";
  std::vector<std::string> paths;
  walk_folder(root, [&](const WalkEntry& entry) {
    paths.emplace_back(entry.path);
    return true;
  });
  // The four are a, a/x.txt, a/b and a/b/y.txt.
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[0], root + "a");  // a folder comes right before its own entries
  EXPECT_EQ(paths[0].find("//"), std::string::npos);
  // Whether x.txt or b comes first inside a is left open, so a/b is looked up and only the entry
  // right after it is checked.
  for (size_t i = 0; i < paths.size(); ++i) {
    if (paths[i] == root + "a/b") {
      ASSERT_LT(i + 1, paths.size());
      EXPECT_EQ(paths[i + 1], root + "a/b/y.txt");
    }
  }

  int visited = 0;
  // Returns true for the first entry and false for the second. A walk that ignored the answer
  // would count all four.
  walk_folder(root, [&](const WalkEntry&) { return ++visited < 2; });
  EXPECT_EQ(visited, 2);
}

TEST(WalkerTest, DotIgnoreAboveTheRootCountsForARepositoryRootToo) {
  TempTree tree;
  tree.write(".ignore", "*.skip\n");
  tree.mkdir("repo");
  git_init(tree.path() / "repo");
  tree.write("repo/a.skip", "x");
  tree.write("repo/b.txt", "x");
  // The .ignore one level above the repository still hides a.skip, so a repository's top does not
  // cut off .ignore files as it cuts off an outer .gitignore.
  EXPECT_EQ(walked_files((tree.path() / "repo").string()), std::vector<std::string>{"b.txt"});
}

TEST(WalkerTest, MissingRootWalksNothing) {
  TempTree tree;
  // A root that does not exist gives an empty walk, not an exception or an entry for the root.
  EXPECT_TRUE(walked_files((tree.path() / "missing").string()).empty());
}

TEST(WorkspaceNameSkippedTest, Table) {
  struct Case {
    const char* name;
    bool skipped;
  };
  // Names with a leading dot are skipped, and the listed folder names only on an exact match: a
  // different case or an extra character, as in "node_modules2", is not enough. The empty name is
  // not skipped, so it must be handled without reading a first character.
  for (const Case& c : std::vector<Case>{{".", true},
                                         {"..", true},
                                         {".git", true},
                                         {".github", true},
                                         {".env", true},
                                         {"node_modules", true},
                                         {"target", true},
                                         {"dist", true},
                                         {"venv", true},
                                         {"__pycache__", true},
                                         {"Node_Modules", false},
                                         {"Dist", false},
                                         {"node_modules2", false},
                                         {"build", false},
                                         {"", false}}) {
    EXPECT_EQ(workspace_name_skipped(c.name), c.skipped) << c.name;
  }
}

}  // namespace
}  // namespace qor::search
