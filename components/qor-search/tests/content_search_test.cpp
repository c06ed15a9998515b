/*
 * Checks text search over a folder from the query down to the single file. Most tests write a
 * small temporary tree, run the search through one helper that unwraps its either-hits-or-error
 * result, and compare the text, line or byte column of the hits. Some go below that helper: to the
 * include and exclude choice, to the extension check, and to the scan of one file under an open
 * folder descriptor. One test takes its expected answers from an installed ripgrep, with a stored
 * table to fall back on. Others cover limits, error texts, hit order and files that turn into
 * links while being searched.
 */
#include "qor/search/content_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/path_search.h"
#include "qor/base/unique_fd.h"
#include "qor/search/walker.h"
#include "qor/testing/link_flipper.h"
#include "qor/testing/temp_tree.h"

namespace qor::search {
namespace {

using qor::testing::TempTree;

// Runs a search that is expected to succeed. An error text is recorded as a non-fatal failure and
// turned into an empty list, so the calling test goes on and its own expectations fail too. Tests
// that expect an error call search_content directly instead.
std::vector<ContentMatch> search(const TempTree& tree, std::string_view query,
                                 const SearchOptions& options = {}) {
  auto result = search_content(tree.path().string(), query, options);
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << *error;
    return {};
  }
  return std::get<std::vector<ContentMatch>>(result);
}

std::vector<std::string> texts(const std::vector<ContentMatch>& hits) {
  std::vector<std::string> out;
  for (const ContentMatch& hit : hits) out.push_back(hit.text);
  return out;
}

// The options the tables below search with, besides the defaults.
struct OptionSets {
  SearchOptions regex;
  SearchOptions sensitive;
  SearchOptions word;
  SearchOptions word_regex;
};

OptionSets option_sets() {
  OptionSets sets;
  sets.regex.use_regex = true;
  sets.sensitive.case_sensitive = true;
  sets.word.whole_word = true;
  // Copied after whole_word is set on the source, so this set carries both flags once use_regex is
  // added.
  sets.word_regex = sets.word;
  sets.word_regex.use_regex = true;
  return sets;
}

TEST(ContentSearchTest, LiteralRegexCaseAndWholeWord) {
  TempTree tree;
  tree.write("a.txt", "a.b\naxb\nTODO later\ntodo now\ncat\ncat.\nconcat\ncats\n(x|y)+\n");
  struct Case {
    const char* query;
    SearchOptions options;
    std::vector<std::string> lines;
  };
  // The names bind by position to the fields of OptionSets. The four fields have the same type, so
  // reordering them there would swap the meanings here without a compile error.
  const auto [regex, sensitive, word, word_regex] = option_sets();
  // Expected lines stand in file order. In the last row the boundaries join the two ends of the
  // pattern without grouping it: "cats" passes through the branch \bcat, which asks nothing of its
  // end, while "concat" has no boundary before its "cat" and fails.
  for (const Case& c : std::vector<Case>{
           {"a.b", {}, {"a.b"}},
           {"a.b", regex, {"a.b", "axb"}},
           {"todo", {}, {"TODO later", "todo now"}},
           {"todo", sensitive, {"todo now"}},
           {"cat", word, {"cat", "cat."}},
           {"(x|y)+", {}, {"(x|y)+"}},  // special characters taken literally
           {"^cat", regex, {"cat", "cat.", "cats"}},
           {"now\\n", regex, {}},  // a line is searched alone
           {"cat|now", word_regex, {"todo now", "cat", "cat.", "cats"}},  // \bcat|now\b
       }) {
    EXPECT_EQ(texts(search(tree, c.query, c.options)), c.lines) << c.query;
  }
}

// The byte columns of the hits of `query` in a file holding the one line `line`.
std::vector<std::uint32_t> columns(std::string_view query, const SearchOptions& options,
                                   const std::string& line) {
  // A fresh tree per call holds one file with one line, so every column returned belongs to that
  // line and hits of earlier rows cannot mix in.
  TempTree tree;
  tree.write("f.txt", line + "\n");
  std::vector<std::uint32_t> out;
  for (const ContentMatch& hit : search(tree, query, options)) out.push_back(hit.column);
  return out;
}

// Regression: whole-word search and "\w" knew only ASCII letters and digits, so "cat" was found
// inside "écat", "café" not as a word, and digits of other scripts ended words.
TEST(ContentSearchTest, WordsAreMadeOfLettersAndDigitsOfEveryScript) {
  const auto [regex, sensitive, word, word_regex] = option_sets();
  struct Case {
    const char* query;
    SearchOptions options;
    std::string line;
    std::vector<std::uint32_t> columns;
  };
  // Columns count bytes from 1, and the letters beyond ASCII used in most rows take two bytes. For
  // "Привет мир" the first word fills bytes 1 to 12 and the space is byte 13, so the hit is at 14.
  // An empty list means the query occurs in the line but is refused at a word edge.
  for (const Case& c : std::vector<Case>{
           {"cat", word, "écat", {}},
           {"cat", word, "caté", {}},
           {"cat", word, "cat_x", {}},
           {"cat", word, "cat\u0663", {}},  // ARABIC-INDIC DIGIT THREE
           {"cat", word, "\u0663cat", {}},
           {"cafe", word, "cafe\u0301", {}},  // a combining accent belongs to its letter
           {"naïve", word, "a naïve plan", {3}},
           {"ïve", word, "naïve", {}},
           {"naï", word, "naïve", {}},
           {"café", word, "un café", {4}},
           {"мир", word, "Привет мир", {14}},
           {"мир", word, "мирный", {}},
           {"日本", word, "日本語", {}},
           {"日本語", word, "日本語 text", {1}},
           {"\u0663", word, "x \u0663 y", {3}},
           {"12", word, "12\u0663", {}},
           {"\u096a\u0968", word, "\u096a\u0968 items", {1}},  // Devanagari 42
           {"écat", word, "ÉCAT écat", {1, 7}},
           // A match refused at its edges lets the search go on right after its start.
           {"cat", word, "écat cat", {7}},
           {"cat", word, "cat écat cat", {1, 11}},
           {"cat", word, "catcat cat", {8}},
           {"cat|now", word_regex, "écats snow", {9}},  // \bcat|now\b, in Unicode words
           {"na\\w+", word_regex, "naïve", {1}},
           {"caf\\w", regex, "café", {1}},
           {"[\\w]+", regex, "naïve", {1}},
           {"a\\Wb", regex, "a b aéb", {1}},
           {"\\\\w", regex, "\\w", {1}},  // an escaped backslash, then a plain w
           {"\\Q\\w\\E", regex, "\\w", {1}},
           {"\\Q\\b\\E", regex, "\\b", {1}},
           {"[\\d\\s]+", regex, "x\u0663\u00a0\u0664", {2}},
           // Each form of the syntax keeps its meaning beside a word boundary in Unicode text.
           {"\\Qa.b\\E\\b", regex, "é a.b a.bc", {4}},
           {"\\bx{2}\\b", regex, "é xx xxx", {4}},
           {"\\bx{2,}\\b", regex, "é x xxx", {6}},
           {"a{\\b", regex, "é a{y a{", {4}},
           {"\\b\\101\\b", regex, "é A AA", {4}},
           {"\\b\\x{416}\\w", regex, "Жук уЖу", {1}},
           {"\\b\\pL\\b", regex, "é x xy", {1, 4}},
           {"(?P<w>ж)\\b", regex, "жж ж", {3, 6}},
           {"(?i)\\bжук\\b", regex, "ЖУК жуки", {1}},
           {"(?i:Ж)\\B", regex, "ж жу", {4}},
           {"[]é]\\b", regex, "x] é", {4}},
           {"^\\bé|é\\b$", regex, "éx é", {1, 5}},
       }) {
    EXPECT_EQ(columns(c.query, c.options, c.line), c.columns)
        << c.query << " in " << c.line << (c.options.use_regex ? " (regex)" : "");
  }

  // The line jump over the whole file passes over a line whose only match is inside a word.
  TempTree tree;
  tree.write("f.txt", "écat\nthe cat\n");
  std::vector<ContentMatch> hits = search(tree, "cat", word);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].line, 2u);
  EXPECT_EQ(hits[0].column, 5u);

  // A line on which every long match would be refused at its end still costs linear time and
  // finds the one match a word boundary allows.
  std::string refused;
  // Builds 3000 times "a " and then "aé". The longest match would end on the "a" before "é", where
  // there is no word boundary, so the match has to end one step earlier, on the 3000th "a", which
  // a space follows. What remains is " aé", which holds no further match, hence exactly one hit.
  for (int i = 0; i < 3000; ++i) refused += "a ";
  refused += "aé";
  EXPECT_EQ(columns("(?:a )+a", word_regex, refused).size(), 1u);

  // Unicode word characters make a class larger: a long repeat of one may pass the size limit.
  auto large = search_content("/no/such/root", "\\w{1000}", regex);
  ASSERT_TRUE(std::holds_alternative<std::string>(large));
  EXPECT_EQ(std::get<std::string>(large), "Compiled regex exceeds size limit of 10485760 bytes.");
}

// ripgrep's own answer for `pattern` over `file` in `folder`, as "line:column" of each match, or
// nothing when rg refuses the pattern.
std::optional<std::string> ripgrep_matches(const std::string& rg,
                                           const std::filesystem::path& folder,
                                           const std::string& pattern, const std::string& file) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the folder of the child alone. The file can then be given by its bare name, and rg
  // prints that same name in front of each match.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // A refused pattern makes rg write an error message. It is dropped here, since the exit status
  // already tells of the refusal.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // "--no-config" keeps a user's own rg settings from changing the answer, "-o" with "--vimgrep"
  // gives one output line per match, and "--" lets a pattern begin with a dash without being read
  // as an option.
  std::vector<std::string> args = {rg, "--vimgrep", "-o", "--no-config", "--", pattern, file};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay alive and unchanged until the spawn.
  // posix_spawn finds the end of the list by the null pointer added after the loop.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number directly, with 0 for success. The value is kept because
  // both the read loop and the wait below depend on a child having started.
  int spawned = posix_spawn(&pid, rg.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // The read ends when the last write end of the pipe is closed, which is why the parent closed
  // its own copy first; otherwise this loop would wait forever. Reading comes before waitpid
  // because a child with more output than the pipe holds blocks until somebody reads it.
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return std::nullopt;
  // 0: matches, 1: none, 2: the pattern (or anything else) refused.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  std::string found;
  // Takes one output line per round. A last line without a line end is taken too: find then gives
  // npos, and the position is moved to the end of the text, which stops the loop.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // path:line:column:match — the second and third fields.
    std::size_t first = line.find(':');
    // For "classes.txt:3:7:x" the first colon is at 11 and the third at 15, so the 3 characters
    // from 12 on give "3:7". Colons inside the matched text do no harm, as they come after the
    // third one.
    std::size_t third = line.find(':', line.find(':', first + 1) + 1);
    found += (found.empty() ? "" : " ") + line.substr(first + 1, third - first - 1);
  }
  return found;
}

// Perl's classes and assertions in every script (Cyrillic, Latin with combining marks,
// Arabic-Indic digits, no-break and ideographic spaces), as ripgrep answers them. Each pattern is
// run through rg itself where it is installed; the fixture holds each pattern's matches as
// ripgrep 13 gave them (and the command that made them), which stand for rg where it is not, and
// for the few patterns RE2 takes and rg refuses.
TEST(ContentSearchTest, PerlClassesAndWordBoundariesAnswerAsRipgrep) {
  const std::filesystem::path fixtures =
      std::filesystem::path(std::getenv("QOR_TEST_FIXTURES")) / "unicode-classes";
  TempTree tree;
  std::ifstream text(fixtures / "classes.txt");
  // The fixture text is copied into the tree so that rg and the search read the very same file.
  tree.write("classes.txt", std::string(std::istreambuf_iterator<char>(text), {}));
  SearchOptions regex;
  regex.use_regex = true;
  // rg heeds letter case unless told otherwise, while the search ignores it by default, so the two
  // agree only with this set.
  regex.case_sensitive = true;
  std::optional<std::filesystem::path> rg = base::find_on_path("rg");
  std::ifstream answers(fixtures / "rg-answers.tsv");
  int rows = 0;
  int asked = 0;
  for (std::string row; std::getline(answers, row);) {
    // Blank rows and rows starting with "#" hold no pattern. The others hold the pattern, a tab,
    // and the expected "line:column" pairs separated by spaces.
    if (row.empty() || row[0] == '#') continue;
    std::size_t tab = row.find('\t');
    std::string pattern = row.substr(0, tab);
    std::string expected = row.substr(tab + 1);
    if (rg) {
      // An empty answer from rg is still an answer, namely no matches, and replaces the fixture's.
      // Only nullopt, for a refused pattern or a failed run, leaves the stored one in place.
      if (std::optional<std::string> theirs =
              ripgrep_matches(rg->string(), tree.path(), pattern, "classes.txt")) {
        expected = *theirs;
        ++asked;
      }
    }
    // Written in the same form as the expected text, so one string comparison checks the number,
    // the places and the order of the hits.
    std::string found;
    for (const ContentMatch& hit : search(tree, pattern, regex)) {
      found +=
          (found.empty() ? "" : " ") + std::to_string(hit.line) + ":" + std::to_string(hit.column);
    }
    EXPECT_EQ(found, expected) << pattern;
    ++rows;
  }
  // A fixture that cannot be opened yields no rows, and the loop would then pass without checking
  // anything. This lower bound makes that a failure.
  EXPECT_GE(rows, 20);
  if (rg) {
    // Up to five rows may fall back on the stored answers. With 24 rows, for example, rg must have
    // answered at least 19, so a broken rg call cannot hide behind the fixture.
    EXPECT_GE(asked, rows - 5) << "rg refused more of the patterns than the fixture says";
  }
}

TEST(ContentSearchTest, HitsCarryPathLineAndByteColumn) {
  TempTree tree;
  // Mixes the three ways a line can end: a bare line feed, a carriage return with line feed, and
  // the end of the file with no line end.
  tree.write("f.txt", "first\nab ab ab\r\nnothing\r\nlast é ab");
  std::vector<ContentMatch> hits = search(tree, "ab");
  ASSERT_EQ(hits.size(), 4u);
  std::string path = tree.path().string() + "/f.txt";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hits[i].path, path);
    EXPECT_EQ(hits[i].line, 2u);
    EXPECT_EQ(hits[i].text, "ab ab ab");  // no "\r"
  }
  EXPECT_EQ(hits[0].column, 1u);
  EXPECT_EQ(hits[1].column, 4u);
  EXPECT_EQ(hits[2].column, 7u);
  EXPECT_EQ(hits[3].line, 4u);
  EXPECT_EQ(hits[3].column, 9u);  // "é" is two bytes: character position 8, byte column 9
}

TEST(ContentSearchTest, LineNumbersStayRightWhenJumpingBetweenMatches) {
  TempTree tree;
  std::string text;
  for (int i = 1; i <= 30; ++i) text += (i % 7 == 0 ? "hit " : "miss ") + std::to_string(i) + "\n";
  tree.write("f.txt", text);
  std::vector<ContentMatch> hits = search(tree, "hit");
  ASSERT_EQ(hits.size(), 4u);
  for (size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].line, 7 * (i + 1));
    EXPECT_EQ(hits[i].text, "hit " + std::to_string(7 * (i + 1)));
  }
  SearchOptions regex;
  regex.use_regex = true;
  // Empty matches: one per line, none after the final line end.
  EXPECT_EQ(search(tree, "^", regex).size(), 30u);
  EXPECT_EQ(search(tree, "$", regex).size(), 30u);
}

TEST(ContentSearchTest, PerFileCapAndResultCap) {
  TempTree tree;
  std::string many;
  for (int i = 0; i < 80; ++i) many += "match " + std::to_string(i) + "\n";
  tree.write("many.txt", many);
  std::vector<ContentMatch> hits = search(tree, "match");
  // The 80 matching lines are numbered from 0, so a last hit of "match 49" means the cap keeps the
  // first 50 hits of the file rather than some other part.
  ASSERT_EQ(hits.size(), kMaxHitsPerFile);
  EXPECT_EQ(hits.back().text, "match 49");

  SearchOptions ten;
  ten.max_results = 10;
  EXPECT_EQ(search(tree, "match", ten).size(), 10u);
  SearchOptions none;
  // Zero asks for no results; it does not stand for "no limit".
  none.max_results = 0;
  EXPECT_TRUE(search(tree, "match", none).empty());
}

TEST(ContentSearchTest, SizeAndBinaryLimitsAtTheirBoundaries) {
  TempTree tree;
  // Gives a text of exactly `size` bytes with the query on its first line, so a file missing from
  // the hits was left out for its size and not for lack of a match.
  auto padded = [](size_t size) {
    std::string text = "needle\n";
    text.resize(size, 'x');
    return text;
  };
  tree.write("at-limit.txt", padded(kMaxSearchedFileBytes));
  tree.write("over-limit.txt", padded(kMaxSearchedFileBytes + 1));
  std::string nul_inside = "needle\n" + std::string(5000, 'x');
  // This index is the last byte of the probed range, and the same position without the -1 is the
  // first byte after it. Both texts are 5007 bytes long, so either index lies inside the string.
  nul_inside[kBinaryProbeBytes - 1] = '\0';
  tree.write("nul-at-4095.txt", nul_inside);
  std::string nul_after = "needle\n" + std::string(5000, 'x');
  nul_after[kBinaryProbeBytes] = '\0';
  tree.write("nul-at-4096.txt", nul_after);
  // The byte 0xff cannot occur in valid UTF-8. The file has the query before it and still must
  // give no hit.
  tree.write("latin1.txt", "needle \xff\n");
  std::vector<std::string> found;
  for (const ContentMatch& hit : search(tree, "needle")) {
    found.push_back(std::filesystem::path(hit.path).filename().string());
  }
  // Sorted because the order of the walk is not what this test is about.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"at-limit.txt", "nul-at-4096.txt"}));
}

TEST(ContentSearchTest, SkippedExtensionsHeedLetterCase) {
  for (const char* name : {"logo.png", "app.exe", "data.sqlite3", "lib.a", "font.woff2"}) {
    EXPECT_TRUE(skipped_extension(name)) << name;
  }
  // Names that must pass: an upper-case extension, a source file, a name that is nothing but
  // ".png", a name with no dot, and a longer extension that merely resembles a known one.
  for (const char* name : {"NOTES.PNG", "main.rs", ".png", "png", "archive.tar.gzip"}) {
    EXPECT_FALSE(skipped_extension(name)) << name;
  }
  TempTree tree;
  tree.write("logo.png", "needle");
  tree.write("NOTES.PNG", "needle");
  std::vector<ContentMatch> hits = search(tree, "needle");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(std::filesystem::path(hits[0].path).filename(), "NOTES.PNG");
}

TEST(ContentSearchTest, IncludeAndExcludePatterns) {
  // The paths are plain strings and no such folder is needed: the choice is made from the root,
  // the path and the name alone.
  std::string root = "/w/proj";
  struct Case {
    std::optional<std::string> include;
    std::optional<std::string> exclude;
    const char* path;
    bool selected;
  };
  // The two patterns work differently. An include without wildcards names a whole path component,
  // ignoring case and a slash or backslash at its end, so "src" takes "src/a.ts" but not
  // "srcs/a.ts". An exclude without wildcards does not reach into the path: "node_modules" leaves
  // the file selected, and "*node_modules*" is needed to drop it. With wildcards, letter case
  // counts. A blank pattern is the same as none.
  for (const Case& c : std::vector<Case>{
           {"*.ts", {}, "/w/proj/src/a.ts", true},
           {"src", {}, "/w/proj/src/a.ts", true},
           {"src/", {}, "/w/proj/src/a.ts", true},
           {"./src", {}, "/w/proj/src/a.ts", true},
           {"SRC", {}, "/w/proj/src/a.ts", true},
           {"src\\", {}, "/w/proj/src/a.ts", true},
           {"src", {}, "/w/proj/srcs/a.ts", false},
           {"src/*.ts", {}, "/w/proj/src/deep/b.ts", true},
           {"*.TS", {}, "/w/proj/a.ts", false},
           {"   ", {}, "/w/proj/a.ts", true},
           {{}, "node_modules", "/w/proj/node_modules/x.js", true},
           {{}, "*node_modules*", "/w/proj/node_modules/x.js", false},
           {{}, "*.min.js", "/w/proj/a.min.js", false},
           {{}, "", "/w/proj/a.js", true},
       }) {
    SearchOptions options;
    options.include_pattern = c.include;
    options.exclude_pattern = c.exclude;
    std::string_view path = c.path;
    std::string_view name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(search_selects(options, root, path, name), c.selected)
        << c.include.value_or("-") << " / " << c.exclude.value_or("-") << " on " << c.path;
  }
}

TEST(ContentSearchTest, EmptyQueryAndIgnoredFiles) {
  // An empty query succeeds with no hits even for a root that does not exist.
  EXPECT_TRUE(std::get<std::vector<ContentMatch>>(search_content("/no/such/root", "", {})).empty());
  TempTree tree;
  tree.write(".git/HEAD", "needle");
  tree.write(".gitignore", "ignored.txt\n");
  tree.write("ignored.txt", "needle");
  tree.write(".env", "needle");
  std::vector<ContentMatch> hits = search(tree, "needle");
  // The one hit shows that hidden files are searched, while the .git folder and files named in
  // .gitignore are passed over.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(std::filesystem::path(hits[0].path).filename(), ".env");
}

TEST(ContentSearchTest, HitsComeInWalkOrder) {
  TempTree tree;
  for (int i = 0; i < 200; ++i) {
    tree.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", "needle\n");
  }
  std::vector<std::string> walk_order;
  // The expected order is taken from the walk itself rather than written down, so the test holds
  // whatever order the walk uses. Each file has one matching line, so the two lists must agree
  // entry by entry.
  walk_folder(tree.path().string(), [&](const WalkEntry& entry) {
    if (entry.kind == EntryKind::file) walk_order.emplace_back(entry.path);
    return true;
  });
  std::vector<std::string> hit_order;
  for (const ContentMatch& hit : search(tree, "needle")) hit_order.push_back(hit.path);
  EXPECT_EQ(hit_order, walk_order);
}

TEST(ContentSearchTest, InvalidPatternGivesTheParseErrorLayout) {
  SearchOptions regex;
  regex.use_regex = true;
  regex.case_sensitive = true;
  auto result = search_content("/no/such/root", "(abc", regex);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  const std::string& text = std::get<std::string>(result);
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // text begins with the given layout. The wording after "error: " is left open.
  EXPECT_EQ(text.rfind("regex parse error:\n    (abc\n    ", 0), 0u) << text;
  EXPECT_NE(text.find("^"), std::string::npos);
  EXPECT_NE(text.find("\nerror: "), std::string::npos);

  SearchOptions huge = regex;
  // RE2 accepts a repeat count of 1000, so each part is valid by itself; it is the size of the
  // compiled whole that is refused.
  auto large = search_content("/no/such/root", "\\pL{1000}\\pL{1000}\\pL{1000}", huge);
  ASSERT_TRUE(std::holds_alternative<std::string>(large));
  EXPECT_EQ(std::get<std::string>(large), "Compiled regex exceeds size limit of 10485760 bytes.");
}

// What the walk saw as a file may be a link or a FIFO by the time it is read: neither is
// followed nor waited on.
TEST(ContentSearchTest, ScanPassesOverLinksAndFifosSwappedInAfterTheWalk) {
  TempTree tree;
  TempTree outside;
  auto other = outside.write("other.txt", "needle outside\n");
  tree.write("plain.txt", "needle inside\n");
  std::filesystem::create_symlink(other, tree.path() / "linked.txt");
  // Here the link is a folder in the middle of the path, while "other.txt" behind it is a regular
  // file. Checking the last component alone would let "dir/other.txt" through.
  std::filesystem::create_directory_symlink(outside.path(), tree.path() / "dir");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a scan
  // that waited would hang the test.
  ASSERT_EQ(::mkfifo((tree.path() / "pipe.txt").c_str(), 0600), 0);
  auto compiled = SearchPattern::compile("needle", {});
  // A reference into `compiled`, which therefore has to live as long as the scans below.
  const SearchPattern& pattern = std::get<SearchPattern>(compiled);
  // An O_PATH descriptor cannot be read from but serves as the starting point for opening names
  // below it. `root` owns it, and the scans borrow the number.
  base::UniqueFd root(::open(tree.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  // The plain file must be found first: it shows that the descriptor and the pattern work, so the
  // empty results below mean refusal and not a broken setup.
  EXPECT_EQ(texts(scan_file(pattern, root.get(), "plain.txt", "plain.txt")),
            std::vector<std::string>{"needle inside"});
  for (const char* name : {"linked.txt", "dir/other.txt", "pipe.txt"}) {
    EXPECT_TRUE(scan_file(pattern, root.get(), name, name).empty()) << name;
  }
}

TEST(ContentSearchTest, SearchesRacingALinkFlipNeverShowTheOutsideText) {
  TempTree tree;
  TempTree outside;
  auto other = outside.write("other.txt", "needle outside\n");
  qor::testing::LinkFlipper flipper(tree.path() / "notes.txt", other, "needle inside\n");
  for (int i = 0; i < 300; ++i) {
    // A round without hits is accepted, since the name may be a link at that moment. What must not
    // appear is any text other than that of the inside file.
    for (const ContentMatch& hit : search(tree, "needle")) {
      ASSERT_EQ(hit.text, "needle inside") << "search " << i;
    }
  }
  // Without a single flip the loop above would have proved nothing.
  EXPECT_GT(flipper.flips(), 0);
}

}  // namespace
}  // namespace qor::search
