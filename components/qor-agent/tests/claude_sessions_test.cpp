/*
 * Checks how a session file becomes one summary, both as a whole and through the helpers that do
 * the parts. A path goes in as a directory entry, whose name and kind decide whether there is a
 * summary at all. Lines are then taken from the start and end of the file, and title, prompt,
 * times and other facts are picked from them. Test lines are mostly raw text, because the reader
 * passes over a line whose spacing differs from the tool's own.
 */
#include "qor/agent/claude_sessions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qor/base/unique_fd.h"
#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kId = "0f3c2a9e-1b2c-4d5e-8f90-abcdefabcdef";

// Both arguments are JSON source, not plain values: a string brings its own quotes, and extra
// starts with a comma. The result has no newline, so callers add one when another line follows.
std::string user_line(const std::string& content, const std::string& extra = "") {
  return R"({"type":"user")" + extra + R"(,"message":{"role":"user","content":)" + content + "}}";
}

std::optional<ClaudeSessionSummary> summarise(const fs::path& file) {
  return claude_session_summary(fs::directory_entry(file));
}

std::vector<std::string> window(const fs::path& file, uint64_t offset, bool at_start) {
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  return session_window_lines(fd.get(), offset, at_start);
}

TEST(ClaudeSessions, SessionIdsAndFileNames) {
  struct Case {
    const char* text;
    bool id;
  };
  // The path-like text and the one with a missing dash are both 36 characters long, so length
  // alone is not enough: the dashes must be in place and the rest must be hex digits of either
  // case.
  const Case ids[] = {
      {"0F3C2A9E-1B2C-4D5E-8F90-ABCDEFabcdef", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"0F3C2A9E-1B2C-4D5E-8F90ABCDEFabcdef0", false},  // a "-" missing, length kept
      {"0F3C2A9E-1B2C-4D5E-8F90-ABCDEFabcde", false},
      {"0F3C2A9E-1B2C-4D5E-8F90-ABCDEFabcdeg", false},
      {"../../../../../../../etc/passwd-aaaa", false},
      {"", false},
  };
  for (const Case& c : ids) EXPECT_EQ(is_session_id(c.text), c.id) << c.text;

  testing::TempTree tree;
  std::string body = user_line(R"("hi")") + "\n";
  // The body is the same good one each time, so the name alone decides. The id in the summary
  // keeps the letter case of the name.
  const std::pair<std::string, bool> names[] = {
      {"0F3C2A9E-1B2C-4D5E-8F90-ABCDEFabcdef.jsonl", true},
      {"notes.jsonl", false},
      {"0F3C2A9E-1B2C-4D5E-8F90-ABCDEFabcdef.JSONL", false},
      {"0F3C2A9E1B2C-4D5E-8F90-ABCDEFabcdef.jsonl", false},
      {"0F3C2A9E-1B2C-4D5E-8F90-ABCDEFabcdef.jsonl.bak", false},
  };
  for (const auto& [name, summarised] : names) {
    auto summary = summarise(tree.write(name, body));
    EXPECT_EQ(summary.has_value(), summarised) << name;
    if (summary) {
      EXPECT_EQ(summary->id, "0F3C2A9E-1B2C-4D5E-8F90-ABCDEFabcdef");
    }
  }
  // A folder with a session file's name is not a session file.
  EXPECT_FALSE(summarise(tree.mkdir("11111111-2222-3333-4444-555555555555.jsonl")));
}

TEST(ClaudeSessions, AFifoNamedLikeASessionIsPassedOverWithoutBlocking) {
  testing::TempTree tree;
  fs::path fifo = tree.path() / (std::string(kId) + ".jsonl");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none, so a summary that
  // did so would hang the test instead of failing it.
  EXPECT_FALSE(summarise(fifo));
}

TEST(ClaudeSessions, TitleChoice) {
  auto custom = [](const char* t) {
    return std::string(R"({"type":"custom-title","customTitle":)") + t + "}";
  };
  auto ai = [](const char* t) { return std::string(R"({"type":"ai-title","aiTitle":)") + t + "}"; };
  std::string prompt = user_line(R"("  Fix the   login form ")");
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* title;
    const char* source;
  };
  // The order is custom title, generated title, first prompt, none, and within one kind of title
  // the later line counts even when blank. A followed by two spaces leaves no custom title, so
  // Generated is used; Gen followed by an empty string falls through to the prompt.
  const Case cases[] = {
      {"custom before ai", {prompt, custom(R"(" Mine ")"), ai(R"("Generated")")}, "Mine", "custom"},
      {"later custom wins", {custom(R"("One")"), custom(R"("Two")")}, "Two", "custom"},
      {"blank custom clears",
       {ai(R"("Generated")"), custom(R"("A")"), custom(R"("  ")")},
       "Generated",
       "ai"},
      {"later ai wins, even empty",
       {prompt, ai(R"("Gen")"), ai(R"("")")},
       "Fix the login form",
       "prompt"},
      {"wrong JSON type is absent", {custom("42"), ai(R"("Gen")")}, "Gen", "ai"},
      {"prompt", {prompt}, "Fix the login form", "prompt"},
      {"nothing", {R"({"type":"assistant","message":{"content":"x"}})"}, "", "none"},
  };
  testing::TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body;
    for (const std::string& line : c.lines) body += line + "\n";
    auto summary = summarise(tree.write(std::string(kId) + ".jsonl", body));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->title, c.title);
    EXPECT_EQ(summary->title_source, c.source);
  }
}

TEST(ClaudeSessions, FactsComeFromTheFirstLinesThatHaveThem) {
  testing::TempTree tree;
  // Each fact is taken on its own from the first usable line. The meta line offers a time that
  // does not parse and an empty entrypoint, so both come from the next prompt line. That line's
  // gitBranch is a number, so main comes from the assistant line, whose sdk is too late to replace
  // cli.
  std::string body =
      // Spaced out: not written by the tool, so the cheap text test passes it over.
      R"({"type": "user", "cwd": "/spaced", "message": {"content": "spaced"}})"
      "\n"
      R"({"type":"summary","cwd":"/other-type"})"
      "\n"
      "not json but \"type\":\"user\"\n" +
      user_line(R"("meta")", R"(,"isMeta":true,"timestamp":"yesterday","entrypoint":"")") + "\n" +
      user_line(R"("  Fix the   login\n   form  ")",
                R"(,"timestamp":"2025-01-31T09:15:02.250Z","entrypoint":"cli","cwd":"/w",)"
                R"("gitBranch":7)") +
      "\n" +
      R"({"type":"assistant","timestamp":"2026-01-01T00:00:00Z","entrypoint":"sdk",)"
      R"("gitBranch":"main","message":{"content":[{"type":"text","text":"ok"}]}})"
      "\n" +
      user_line(R"("second prompt")") + "\n";
  fs::path file = tree.write(std::string(kId) + ".jsonl", body);
  // Leaves the access time alone; the 123456789 nanoseconds become the last three digits, 123, of
  // the expected milliseconds.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  auto summary = summarise(file);
  ASSERT_TRUE(summary);
  ClaudeSessionSummary expected;
  expected.id = kId;
  expected.title = "Fix the login form";
  expected.title_source = "prompt";
  expected.first_prompt = "Fix the login form";
  expected.entrypoint = "cli";
  expected.cwd = "/w";
  expected.git_branch = "main";
  expected.started_at = 1738314902250;
  expected.last_at = 1700000000123;
  expected.bytes = body.size();
  EXPECT_EQ(*summary, expected);
}

TEST(ClaudeSessions, LongPromptsAreClipped) {
  testing::TempTree tree;
  std::string words;
  while (words.size() < 300) words += "abcd ";
  words.resize(300);  // 60 words of four letters and their spaces
  auto summary = summarise(tree.write(std::string(kId) + ".jsonl", user_line(json(words).dump())));
  ASSERT_TRUE(summary);
  // The 200th and 60th characters are spaces, which are not kept before the ellipsis.
  EXPECT_EQ(summary->first_prompt, words.substr(0, 199) + "\u2026");
  EXPECT_EQ(summary->title, words.substr(0, 59) + "\u2026");
}

TEST(ClaudeSessions, ClipCountsCharactersAndCollapsesUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // The limit does not include the ellipsis: four accented letters cut at 3 keep three and add it,
  // though each takes two bytes. For "ab cd" the third character is a space, which is dropped
  // before the ellipsis. A run of white space becomes one space.
  const Case cases[] = {
      {"  a \n\t b  ", 10, "a b"},
      {"a\u3000\u00a0b\u2028c", 10, "a b c"},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9\u2026"},
      {"\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9"},
      {"ab cd", 3, "ab\u2026"},
      {"", 5, ""},
      {" \n ", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clip_to_chars(c.text, c.max), c.expected) << c.text;
}

TEST(ClaudeSessions, UserPromptText) {
  struct Case {
    std::string line;
    std::optional<std::string> prompt;
  };
  // Text blocks are joined with a newline, and an image or a text of the wrong type is passed
  // over, but a tool result rejects the whole line. isMeta rules a line out when it is true, not
  // when it is the text "yes". Some openings, such as a command tag or "Caveat:", rule it out as
  // well.
  const Case cases[] = {
      {user_line(R"("  hello  ")"), "hello"},
      {user_line(R"([{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}])"),
       "a\nb"},
      {user_line(R"([{"type":"text","text":7},{"type":"text","text":"only"}])"), "only"},
      {user_line(R"([{"type":"text","text":"a"},{"type":"tool_result","content":"x"}])"),
       std::nullopt},
      {user_line(R"("<command-name>/clear</command-name>")"), std::nullopt},
      {user_line(R"("<local-command-stdout>x</local-command-stdout>")"), std::nullopt},
      {user_line(R"("Caveat: the messages below")"), std::nullopt},
      {user_line(R"("x")", R"(,"isSidechain":true)"), std::nullopt},
      {user_line(R"("x")", R"(,"isMeta":true)"), std::nullopt},
      {user_line(R"("x")", R"(,"isMeta":"yes")"), "x"},
      {user_line(R"("   ")"), std::nullopt},
      {user_line("42"), std::nullopt},
      {user_line("[]"), std::nullopt},
      {R"({"type":"user","message":"hello"})", std::nullopt},
      {R"({"type":"assistant","message":{"content":"hello"}})", std::nullopt},
      {R"(["user"])", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(user_prompt_text(json::parse(c.line)), c.prompt) << c.line;

  EXPECT_EQ(content_block_text(json::parse(R"({"type":"text","text":"t"})")), "t");
  EXPECT_EQ(content_block_text(json::parse(R"({"text":null})")), std::nullopt);
  EXPECT_EQ(content_block_text(json::parse(R"("text")")), std::nullopt);
}

TEST(ClaudeSessions, ParseRfc3339Millis) {
  struct Case {
    std::optional<std::string_view> text;
    uint64_t millis;
  };
  // Zero stands for no time: it is the result for missing text, text of another shape and a time
  // before 1970. An offset after the fraction is not applied, so +02:00 and Z give the same value.
  // The dates in 2024 and 2000 check that both years have a leap day.
  const Case cases[] = {
      {"1970-01-01T00:00:01.500Z", 1500},
      {"1970-01-01T00:00:01Z", 1000},
      {"1970-01-01T00:00:01", 1000},
      {"1970-01-01T00:00:01.5Z", 1000},  // fewer than three fraction digits
      {"1970-01-01T00:00:01.123456Z", 1123},
      {"2025-01-31T09:15:02.250Z", 1738314902250},
      {"2025-01-31T09:15:02.250+02:00", 1738314902250},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2000-03-01T00:00:00Z", 951868800000},
      {"1969-12-31T23:59:59Z", 0},
      {"", 0},
      {"not a time at all, no", 0},
      {"2025-01-31 09:15:02Z", 0},
      {"2025-0x-31T09:15:02Z", 0},
      {std::nullopt, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_rfc3339_millis(c.text), c.millis) << (c.text ? *c.text : "(none)");
  }
}

TEST(ClaudeSessions, WindowLines) {
  testing::TempTree tree;
  fs::path file = tree.write("w.jsonl", "cut tail of a line}\n{\"a\":1}\r\n\n{\"b\":2}  \n{\"c\":");
  // A carriage return before the newline is removed, while trailing spaces and empty lines are
  // kept. The last piece has no newline and is not complete JSON, so it is left out.
  EXPECT_EQ(window(file, 0, true),
            (std::vector<std::string>{"cut tail of a line}", "{\"a\":1}", "", "{\"b\":2}  "}));
  // Away from the start of a file a window may open in the middle of a line, so the first piece is
  // dropped, even though it is whole here.
  EXPECT_EQ(window(file, 0, false), (std::vector<std::string>{"{\"a\":1}", "", "{\"b\":2}  "}));
  fs::path ends = tree.write("e.jsonl", "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(window(ends, 0, true), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
  fs::path bad = tree.write("u.jsonl", "{\"a\":\"\xC3\"}");
  // The unfinished UTF-8 sequence becomes one replacement character, and a complete last line is
  // kept although no newline ends it.
  EXPECT_EQ(window(bad, 0, true), (std::vector<std::string>{"{\"a\":\"\uFFFD\"}"}));
  EXPECT_TRUE(window(file, 1 << 20, false).empty());
  EXPECT_TRUE(session_window_lines(-1, 0, true).empty());
}

// A large file is read only at its two ends: a title set in the middle is not seen, one near the
// end is, and the first prompt comes from the head.
TEST(ClaudeSessions, ALargeFileIsReadAtItsEndsOnly) {
  const std::size_t size = 600000;
  std::string head = user_line(R"("first")") + "\n";
  std::string tail = R"({"type":"ai-title","aiTitle":"From the tail"})"
                     "\n";
  std::string middle = R"({"type":"custom-title","customTitle":"In the middle"})"
                       "\n";
  std::string filler_line = R"({"type":"progress","pad":")" + std::string(100, 'x') + "\"}\n";
  std::string body = head;
  // The middle line sits wholly inside the unread range 262,144 .. 337,856.
  while (body.size() + filler_line.size() < 300000) body += filler_line;
  // A filler line is 129 bytes, so this title starts between 299,871 and 299,999. If it were read,
  // it would win over the generated title at the end.
  body += middle;
  while (body.size() + filler_line.size() + tail.size() + 1 < size) body += filler_line;
  // Spaces fill the file to exactly 600,000 bytes. The loop above leaves room for at least one, so
  // the unsigned subtraction cannot wrap.
  body += std::string(size - body.size() - tail.size() - 1, ' ') + "\n" + tail;
  ASSERT_EQ(body.size(), size);

  testing::TempTree tree;
  auto summary = summarise(tree.write(std::string(kId) + ".jsonl", body));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->title, "From the tail");
  EXPECT_EQ(summary->title_source, "ai");
  EXPECT_EQ(summary->first_prompt, "first");
  EXPECT_EQ(summary->bytes, size);
}

TEST(ClaudeSessions, MemoryMarkdownEntries) {
  testing::TempTree tree;
  tree.write("notes.md", "n");
  tree.write("README.MD", "r");
  // The standard path class sees no extension in a name that is just .md, so the match has to be
  // on the end of the name itself.
  tree.write(".md", "dot");
  tree.write("notes.md.txt", "t");
  tree.mkdir("docs.md");
  // A link is left out even when it leads to a regular markdown file, as are the folder and the
  // FIFO with matching names.
  fs::create_symlink(tree.path() / "notes.md", tree.path() / "link.md");
  ASSERT_EQ(::mkfifo((tree.path() / "pipe.md").c_str(), 0600), 0);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tree.path())) {
    if (auto found = memory_markdown_entry(entry)) {
      EXPECT_EQ(found->path, entry.path());
      names.push_back(found->name);
      if (found->name == ".md") {
        EXPECT_EQ(found->bytes, 3u);
      }
    }
  }
  // Directory order is not fixed, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".md", "notes.md"}));
}

}  // namespace
}  // namespace qor::agent
