// Picking lines by their literals first must not change a single hit: every case below is
// scanned with and without that step, and a fixture tree is compared with ripgrep.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "qor/base/path_search.h"
#include "qor/base/unique_fd.h"
#include "qor/search/content_search.h"
#include "qor/testing/temp_tree.h"

namespace qor::search {
namespace {

using qor::testing::TempTree;

// Flattens each hit to path:line:column:text, so two scans compare as plain string lists. The
// order is kept, so hits found in a different order also count as a difference.
std::vector<std::string> keys(const std::vector<ContentMatch>& hits) {
  std::vector<std::string> out;
  for (const ContentMatch& hit : hits) {
    out.push_back(hit.path + ":" + std::to_string(hit.line) + ":" + std::to_string(hit.column) +
                  ":" + hit.text);
  }
  return out;
}

void write_fixture(const TempTree& tree) {
  tree.write("code.c",
             "#include <stdio.h>\n"
             "int main(void) {\n"
             "  int x = 42;\n"
             "  printf(\"foo bar %d\\n\", x);  // FOO\n"
             "  return fooBar(baz);\n"
             "}\n"
             "color colour COLOR\n"
             "\tfoo_bar foo-bar foobar\n"
             "a+b aab ab\n"
             "end without newline foo");
  // Covers CRLF line ends, an empty line between two others and a file that ends with a line end,
  // unlike code.c, whose last line has none.
  tree.write("crlf.txt", "foo one\r\nbar two\r\n\r\nfoo\r\n");
  tree.write("unicode.txt", "Grüße foo\nstraße STRASSE\n\xe2\x84\xaa kelvin k\nfoo é bar\n");
  // The three escaped bytes are U+212A, the Kelvin sign, which Unicode case folding maps to k. The
  // ß, ü and é put multi-byte characters before and inside matches.
  std::string many;
  for (int i = 0; i < 80; ++i) many += "foo " + std::to_string(i) + (i % 3 ? " bar\n" : "\n");
  tree.write("many.txt", many);
  tree.write("none.txt", "nothing to see here\n12345\n");
}

TEST(Prefilter, GivesTheSameHitsAsMatchingEveryLine) {
  TempTree tree;
  write_fixture(tree);
  SearchOptions literal;
  SearchOptions sensitive;
  sensitive.case_sensitive = true;
  SearchOptions word;
  word.whole_word = true;
  SearchOptions regex;
  regex.use_regex = true;
  // Copied after use_regex is set, so this one and regex_word below are regex searches too.
  SearchOptions regex_sensitive = regex;
  regex_sensitive.case_sensitive = true;
  SearchOptions regex_word = regex;
  regex_word.whole_word = true;
  struct Case {
    const char* query;
    SearchOptions options;
    bool filtered;  // whether the pattern has literals to pick lines by
  };
  // The last four patterns have no usable literals: three can match the empty string, and in
  // "foo|[a-z]" the second branch accepts a whole range of letters. They must still give the same
  // hits, simply without a filter to drop. An optional part alone does not cost the filter:
  // "(foo|)bar" still needs "bar".
  const Case cases[] = {
      {"foo", literal, true},
      {"FOO", sensitive, true},
      {"foo", word, true},
      {"foo bar", literal, true},
      {"a+b", literal, true},
      {"foo|bar", regex, true},
      {"foo|BAR", regex_sensitive, true},
      {"(?i)FOO", regex_sensitive, true},
      {"colou?r", regex, true},
      {"ba[rz]", regex, true},
      {"[Ff]oo[Bb]ar", regex_sensitive, true},
      {"foo.*bar", regex, true},
      {"\\d{2};", regex, true},
      {"^int ", regex, true},
      {"main\\(void\\) \\{$", regex, true},
      {"\\bfoo\\b", regex, true},
      {"foo", regex_word, true},
      {"\\w+oo", regex, true},
      {"gr(ü|ue)ße", regex, true},
      {"straße", regex, true},
      {"é", literal, true},
      {"k", regex_sensitive, true},
      {"(foo|)bar", regex, true},
      {"fooBar\\s*\\(", regex, true},  // lines picked by the long atom only
      {"(printf|return)\\s*\\(", regex, true},
      {"x = \\d", regex, true},  // short atoms only: the whole-text scan
      {"ab", sensitive, true},
      {"\\Afoo", regex, true},
      {"[0-9]+", regex, true},  // a small class is a set of atoms
      {"x*", regex, false},
      {"^", regex, false},
      {"(foo)?", regex, false},
      {"foo|[a-z]", regex, false},
  };
  // O_PATH gives a handle that only serves as the starting point for opening the fixture files by
  // their relative names.
  base::UniqueFd root(::open(tree.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root);
  for (const Case& c : cases) {
    auto compiled = SearchPattern::compile(c.query, c.options);
    ASSERT_TRUE(std::holds_alternative<SearchPattern>(compiled)) << c.query;
    SearchPattern& pattern = std::get<SearchPattern>(compiled);
    // Checked before the scans, so a pattern that silently lost its filter fails here instead of
    // comparing two unfiltered runs.
    EXPECT_EQ(pattern.has_prefilter(), c.filtered) << c.query;
    std::vector<std::vector<ContentMatch>> filtered;
    for (const char* name : {"code.c", "crlf.txt", "unicode.txt", "many.txt", "none.txt"}) {
      filtered.push_back(scan_file(pattern, root.get(), name, name));
    }
    // This changes the pattern itself, so the filtered scans have to be finished and stored by
    // now. The second loop must name the files in the same order as the first, because i pairs the
    // results by position.
    pattern.drop_prefilter();
    size_t i = 0;
    for (const char* name : {"code.c", "crlf.txt", "unicode.txt", "many.txt", "none.txt"}) {
      EXPECT_EQ(keys(filtered[i++]), keys(scan_file(pattern, root.get(), name, name)))
          << c.query << " in " << name;
    }
  }
  // The table is not vacuous: the scans above found hits through the filtered path.
  auto compiled = SearchPattern::compile("foo", literal);
  const SearchPattern& pattern = std::get<SearchPattern>(compiled);
  // With 80 matching lines the scan has to stop at the cap, so this holds only while
  // kMaxHitsPerFile is at most 80.
  EXPECT_EQ(scan_file(pattern, root.get(), "many.txt", "many.txt").size(), kMaxHitsPerFile);
  // The seven, ignoring case: "foo bar" and "FOO" on the printf line, "fooBar", then "foo_bar",
  // "foo-bar" and "foobar" on one line, and the final "foo".
  EXPECT_EQ(scan_file(pattern, root.get(), "code.c", "code.c").size(), 7u);
}

// Each match as "relative:line:column", sorted.
std::vector<std::string> sorted_positions(const std::vector<ContentMatch>& hits,
                                          const std::string& root) {
  std::vector<std::string> out;
  for (const ContentMatch& hit : hits) {
    // Drops the root and the slash after it, so root must come without a trailing slash. With root
    // "/t", "/t/code.c" becomes "code.c", the form ripgrep's lines are cut down to.
    out.push_back(hit.path.substr(root.size() + 1) + ":" + std::to_string(hit.line) + ":" +
                  std::to_string(hit.column));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ripgrep_positions(const std::string& rg, const std::string& root,
                                           const std::string& query, bool ignore_case) {
  // Queries are fixed below and hold no single quote.
  std::string command = "cd '" + root + "' && '" + rg + "' --vimgrep --no-config --color never " +
                        (ignore_case ? "-i " : "-s ") + "-e '" + query + "' . 2>/dev/null";
  // The --vimgrep output has one line for each match, not for each matching line, which is what
  // makes it comparable with our hits. --no-config keeps a user's ripgrep settings from changing
  // the result.
  std::vector<std::string> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty list makes the caller's comparison fail for a query that has hits.
  if (pipe == nullptr) return out;
  char buffer[4096];
  // Reads one output line per turn as long as it fits the buffer, which the short fixture lines
  // do.
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    // Searching "." makes ripgrep print "./code.c:4:11:...", while our positions start at
    // "code.c".
    if (line.rfind("./", 0) == 0) line.erase(0, 2);
    // path:line:column:text — keep the first three fields.
    size_t first = line.find(':');
    size_t second = line.find(':', first + 1);
    size_t third = line.find(':', second + 1);
    // Cutting at the third colon is right only because no fixture path holds a colon; colons in
    // the matched text come later and do no harm.
    out.push_back(line.substr(0, third));
  }
  ::pclose(pipe);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Prefilter, AgreesWithRipgrepOnAFixtureTree) {
  std::optional<std::filesystem::path> rg = base::find_on_path("rg");
  if (!rg) GTEST_SKIP() << "rg is not installed";
  TempTree tree;
  write_fixture(tree);
  tree.write("src/deep/more.h", "#define FOO_BAR 1\nstatic int foo_bar(int);\n// foo? bar!\n");
  const std::string root = tree.path().string();
  struct Case {
    const char* query;
    bool ignore_case;
  };
  const Case cases[] = {{"foo", true},        {"FOO", false},           {"foo|bar", true},
                        {"colou?r", true},    {"foo.*bar", false},      {"^int ", false},
                        {"\\d{2};", false},   {"ba[rz]", true},         {"foo_?bar", true},
                        {"\\bfoo\\b", false}, {"main\\(void\\)", false}};
  for (const Case& c : cases) {
    SearchOptions options;
    // ripgrep reads -e as a regex, so even the plain word "foo" is compiled as one here.
    options.use_regex = true;
    // Has to mirror the -i or -s flag that ripgrep_positions derives from the same field.
    options.case_sensitive = !c.ignore_case;
    auto result = search_content(root, c.query, options);
    ASSERT_TRUE(std::holds_alternative<std::vector<ContentMatch>>(result)) << c.query;
    std::vector<ContentMatch> hits = std::get<std::vector<ContentMatch>>(result);
    // Files beyond the per-file cap would differ by design; the fixture stays under it except
    // many.txt, which is left out of the comparison.
    std::erase_if(hits, [](const ContentMatch& hit) { return hit.path.ends_with("/many.txt"); });
    std::vector<std::string> ours = sorted_positions(hits, root);
    std::vector<std::string> theirs = ripgrep_positions(rg->string(), root, c.query, c.ignore_case);
    std::erase_if(theirs, [](const std::string& key) { return key.rfind("many.txt:", 0) == 0; });
    EXPECT_EQ(ours, theirs) << c.query;
  }
}

}  // namespace
}  // namespace qor::search
