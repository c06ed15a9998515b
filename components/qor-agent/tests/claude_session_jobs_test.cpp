/*
 * Runs the session jobs on files in a temporary home: listing sessions, reading one as a
 * transcript and adding a title to one. The fixture gets the session folder from
 * claude_project_dir, so its files land where the jobs must look, and small helpers build JSON
 * lines that end in a newline and can be joined. Home is passed as an optional so that a missing
 * one can be tried, and refusals are compared by their exact text. Titles are checked both as
 * bytes in the file and through a new listing.
 */
#include "qor/agent/claude_session_jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "qor/agent/claude_paths.h"
#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kRoot = "/w/my app";
constexpr const char* kIdA = "0f3c2a9e-1b2c-4d5e-8f90-abcdefabcdef";
constexpr const char* kIdB = "1f3c2a9e-1b2c-4d5e-8f90-abcdefabcdef";
constexpr const char* kIdC = "2F3C2A9E-1B2C-4D5E-8F90-ABCDEFABCDEF";

class ClaudeSessionJobs : public ::testing::Test {
 protected:
  fs::path folder() const { return claude_project_dir(home_.path(), kRoot); }
  // Makes the folder on first use and replaces a file of the same name, which lets the looping
  // tests write one session id again and again.
  fs::path write(const std::string& name, const std::string& text) const {
    fs::create_directories(folder());
    fs::path file = folder() / name;
    FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return file;
  }
  // Sets access and modification time in whole seconds. It returns void because ASSERT_EQ leaves
  // the function with a bare return, so the calling test goes on after a failure here.
  static void set_mtime(const fs::path& file, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
  }
  std::optional<fs::path> home() const { return home_.path(); }

  qor::testing::TempTree home_;
};

std::string user(const std::string& text, const std::string& stamp = "2025-01-31T09:15:02.250Z") {
  return json{{"type", "user"}, {"timestamp", stamp}, {"message", {{"content", text}}}}.dump() +
         "\n";
}

std::string assistant(const std::string& id, const json& blocks) {
  return json{{"type", "assistant"},
              {"timestamp", "2025-01-31T09:15:03.000Z"},
              {"message", {{"id", id}, {"content", blocks}}}}
             .dump() +
         "\n";
}

// The JSON library takes a list of pairs that begin with strings as an object. Callers wrap blocks
// in json::array so that a list of one block stays an array.
json text_block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

TEST_F(ClaudeSessionJobs, ScanListsNewestFirstAndKeepsListingOrderForTies) {
  // Must come before the first write, which creates the folder. A missing folder and a missing
  // home both give an empty list, not an error.
  EXPECT_TRUE(claude_sessions_scan(home(), kRoot).empty());  // no session folder yet
  EXPECT_TRUE(claude_sessions_scan(std::nullopt, kRoot).empty());

  set_mtime(write(std::string(kIdA) + ".jsonl", user("old one")), 1000);
  set_mtime(write(std::string(kIdB) + ".jsonl", user("tie")), 2000);
  set_mtime(write(std::string(kIdC) + ".jsonl", user("tie too")), 2000);
  write(std::string(kIdA) + ".JSONL", user("wrong extension"));
  write("notes.jsonl", user("not a session"));
  fs::create_directories(folder() /
                         (std::string("3f3c2a9e-1b2c-4d5e-8f90-abcdefabcdef") + ".jsonl"));

  // The file system decides the order of directory entries, so the expected order of the two tied
  // sessions is read from the folder itself, after the last entry has been made.
  std::vector<std::string> listing_order;
  for (const auto& entry : fs::directory_iterator(folder())) {
    std::string stem = entry.path().stem().string();
    if (stem == kIdB || stem == kIdC) listing_order.push_back(stem);
  }
  std::vector<ClaudeSessionSummary> rows = claude_sessions_scan(home(), kRoot);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, listing_order[0]);
  EXPECT_EQ(rows[1].id, listing_order[1]);
  EXPECT_EQ(rows[2].id, kIdA);
  EXPECT_EQ(rows[2].last_at, 1000000u);
  EXPECT_EQ(rows[2].title, "old one");
  EXPECT_EQ(rows[2].title_source, "prompt");
  EXPECT_EQ(rows[2].started_at, 1738314902250u);

  json listed = json::parse(claude_sessions_json({rows[2]}));
  std::vector<std::string> keys;
  std::string text = claude_sessions_json({rows[2]});
  for (const char* key : {"id", "title", "titleSource", "firstPrompt", "entrypoint", "cwd",
                          "gitBranch", "startedAt", "lastAt", "bytes"}) {
    keys.push_back(key);
  }
  // Searches the raw text because parsing into this JSON type sorts the keys. Each search starts
  // at the previous hit, so a member out of order is not found; the closing quote and colon keep
  // title from matching titleSource.
  std::size_t at = 0;
  for (const std::string& key : keys) {  // every member, in the record's order
    std::size_t found = text.find("\"" + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_EQ(listed[0]["bytes"], rows[2].bytes);
}

TEST_F(ClaudeSessionJobs, TranscriptMergesAgentLinesIntoTurns) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<ClaudeTranscriptItem> expected;
  };
  json tool_use = {{"type", "tool_use"}, {"id", "t1"}, {"name", "Read"}};
  // A tool result arrives on a line of type user but holds no prompt, so it must not start a user
  // turn or split the agent's.
  std::string tool_result =
      json{{"type", "user"},
           {"message", {{"content", json::array({{{"type", "tool_result"}, {"content", "x"}}})}}}}
          .dump() +
      "\n";
  // Items hold role, text, time and tool count. In the first case both A lines and the B line form
  // one agent turn: its time is that of the first line, the tool call counts 1, and the change of
  // id puts a blank line between the texts. Lines with the same id join directly, so "onetwo" in
  // the third case also shows that ids Z and Y were not remembered. Two user lines in a row stay
  // two items.
  std::vector<Case> cases = {
      {"ids A, A with a tool, a tool result, then B",
       user("hi") + assistant("A", json::array({text_block("first")})) +
           assistant("A", json::array({tool_use})) + tool_result +
           assistant("B", json::array({text_block("second")})),
       {{"user", "hi", 1738314902250u, 0}, {"agent", "first\n\nsecond", 1738314903000u, 1}}},
      {"two lines of one message join with nothing between",
       assistant("A", json::array({text_block("one")})) +
           assistant("A", json::array({text_block("two")})),
       {{"agent", "onetwo", 1738314903000u, 0}}},
      {"a string content or a side chain adds nothing and keeps the previous id",
       assistant("A", json::array({text_block("one")})) +
           json{{"type", "assistant"}, {"message", {{"id", "Z"}, {"content", "plain"}}}}.dump() +
           "\n" +
           json{{"type", "assistant"},
                {"isSidechain", true},
                {"message", {{"id", "Y"}, {"content", json::array({text_block("side")})}}}}
               .dump() +
           "\n" + assistant("A", json::array({text_block("two")})),
       {{"agent", "onetwo", 1738314903000u, 0}}},
      {"CRLF endings, a line that is not JSON, a last line without a newline",
       "{\"type\":\"user\" broken\r\n" + user("a") + "\xff\"type\":\"user\"\n" +
           user("b").substr(0, user("b").size() - 1),
       {{"user", "a", 1738314902250u, 0}, {"user", "b", 1738314902250u, 0}}},
  };
  for (const Case& c : cases) {
    write(std::string(kIdA) + ".jsonl", c.file);
    auto read = claude_transcript_read(home(), kRoot, kIdA);
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    EXPECT_EQ(read.value(), c.expected) << c.name;
  }
}

TEST_F(ClaudeSessionJobs, TranscriptKeepsTheLastTurnsAndCutsLongOnes) {
  std::string file;
  for (int i = 0; i < 100; ++i) {
    file += user("question " + std::to_string(i));
    file += assistant("m" + std::to_string(i),
                      json::array({text_block("answer " + std::to_string(i))}));
  }
  // An empty block list adds no item, so the file holds 200 short turns and one long prompt, 201
  // in all. The 80 kept start at index 121, and as answer i sits at index 2i + 1, that is answer
  // 60.
  file += assistant("long", json::array());
  file += user(std::string(25000, 'x'));
  write(std::string(kIdA) + ".jsonl", file);
  auto read = claude_transcript_read(home(), kRoot, kIdA);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.value().size(), kTranscriptMaxItems);
  EXPECT_EQ(read.value()[0].text, "answer 60");
  EXPECT_EQ(read.value().back().text,
            std::string(20000, 'x') + "\n\n[\u2026cut here; the rest is in the session]");
  // Dumping the parsed value sorts its keys, so this compares the values; the raw text is checked
  // next for its own order, with role first.
  EXPECT_EQ(json::parse(claude_transcript_json({read.value()[0]})).dump(),
            R"([{"at":1738314903000,"role":"agent","text":"answer 60","tools":0}])");
  EXPECT_EQ(claude_transcript_json({read.value()[0]}).substr(0, 17), R"([{"role":"agent",)");
}

TEST_F(ClaudeSessionJobs, TranscriptAndTitleRefusals) {
  fs::create_directories(folder());
  std::string fifo = (folder() / (std::string(kIdB) + ".jsonl")).string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder() / (std::string(kIdC) + ".jsonl"));
  // A read that fails ends the call with its error, never with a transcript cut short: this
  // session's file leads to the process's own memory, whose first page cannot be read.
  constexpr const char* kIdD = "3f3c2a9e-1b2c-4d5e-8f90-abcdefabcdef";
  fs::create_symlink("/proc/self/mem", folder() / (std::string(kIdD) + ".jsonl"));
  struct Case {
    std::optional<fs::path> home;
    std::string id;
    std::string transcript_error;  // empty: answered
  };
  // The id is checked before the home folder: the second case has neither and reports the id. The
  // link to /proc/self/mem gets past the regular-file check and fails when it is read.
  std::vector<Case> cases = {
      {home(), "nope", "not a session id: nope"},
      {std::nullopt, "nope", "not a session id: nope"},
      {std::nullopt, kIdA, "no home folder"},
      {home(), kIdA, "No such file or directory (os error 2)"},
      {home(), kIdB, "not a regular file: " + fifo},  // a FIFO: refused at once, never waited on
      {home(), kIdC, "not a regular file: " + (folder() / (std::string(kIdC) + ".jsonl")).string()},
      {home(), kIdD, "Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    auto read = claude_transcript_read(c.home, kRoot, c.id);
    ASSERT_FALSE(read.ok()) << c.id;
    EXPECT_EQ(read.error(), c.transcript_error) << c.id;
  }
  EXPECT_EQ(claude_title_write(home(), kRoot, "nope", "t").error(), "not a session id: nope");
  EXPECT_EQ(claude_title_write(std::nullopt, kRoot, kIdA, "t").error(), "no home folder");
  // Nothing to title: a blank title, a missing file, a folder, a FIFO. Nothing gets created.
  EXPECT_FALSE(claude_title_write(home(), kRoot, kIdA, "title").value());
  // These calls succeed and hold false: unlike reading a transcript, titling something that is not
  // a session file is no error.
  EXPECT_FALSE(claude_title_write(home(), kRoot, kIdB, "title").value());
  EXPECT_FALSE(claude_title_write(home(), kRoot, kIdC, "title").value());
  write(std::string(kIdA) + ".jsonl", "{}");
  EXPECT_FALSE(claude_title_write(home(), kRoot, kIdA, " \n\t ").value());
  // The bytes must be unchanged, without even the newline that a real title adds after an
  // unfinished last line.
  EXPECT_EQ(qor::testing::TempTree::read(folder() / (std::string(kIdA) + ".jsonl")), "{}");
  EXPECT_FALSE(fs::exists(claude_project_dir(home_.path(), "/w/other")));
  EXPECT_FALSE(claude_title_write(home(), "/w/other", kIdA, "title").value());
  EXPECT_FALSE(fs::exists(claude_project_dir(home_.path(), "/w/other")));
}

TEST_F(ClaudeSessionJobs, TitleAppendsTwoLinesAndTheListingShowsIt) {
  std::string lines = std::string(R"({"customTitle":"Fix the build","sessionId":")") + kIdA +
                      R"(","type":"custom-title"})"
                      "\n"
                      R"({"agentName":"Fix the build","sessionId":")" +
                      kIdA +
                      R"(","type":"agent-name"})"
                      "\n";
  struct Case {
    const char* before;
    std::string after;
  };
  // The starting files are an empty one, one whose last line lacks a newline and one that has it.
  // The second gets a newline before the title lines, since otherwise the title would land on the
  // end of the existing line.
  for (const Case& c : {Case{"", lines}, Case{"{\"a\":1}", "{\"a\":1}\n" + lines},
                        Case{"{\"a\":1}\n", "{\"a\":1}\n" + lines}}) {
    fs::path file = write(std::string(kIdA) + ".jsonl", c.before);
    auto wrote = claude_title_write(home(), kRoot, kIdA, "  Fix the build \n");
    ASSERT_TRUE(wrote.ok()) << wrote.error();
    EXPECT_TRUE(wrote.value());
    EXPECT_EQ(qor::testing::TempTree::read(file), c.after) << c.before;
  }
  // Accented letters are written as they are, two bytes each, and quotes are escaped; the 34 bytes
  // end inside the next key.
  EXPECT_EQ(claude_title_lines("\u00e9t\u00e9 \"q\"", kIdA).substr(0, 34),
            "{\"customTitle\":\"\u00e9t\u00e9 \\\"q\\\"\",\"sess");
  auto rows = claude_sessions_scan(home(), kRoot);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "Fix the build");
  EXPECT_EQ(rows[0].title_source, "custom");
}

// Claude Code appends to a session while a title is written; each title must stay whole lines.
TEST_F(ClaudeSessionJobs, TitleIsOneAppendThatConcurrentWritersCannotSplit) {
  fs::path file = write(std::string(kIdA) + ".jsonl", "");
  std::string title(3000, 't');  // long lines, so a split write would show
  auto titles = [&] {
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(claude_title_write(home(), kRoot, kIdA, title).ok());
  };
  std::thread other(titles);
  titles();
  other.join();
  std::string text = qor::testing::TempTree::read(file);
  std::size_t count = 0, start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // A write seen half-way by the other writer's last-byte check can earn an empty line before
    // it; an empty line is harmless, a line with another write inside it is not.
    if (end == start) continue;
    // With exceptions turned off, a bad line gives a discarded value, so the failure can say which
    // line it was.
    json line = json::parse(text.substr(start, end - start), nullptr, false);
    ASSERT_FALSE(line.is_discarded()) << "line " << count << " is torn";
    ++count;
  }
  // Two writers, 200 titles each, two lines per title. A lost or overwritten write would lower the
  // count even if the remaining lines parse.
  EXPECT_EQ(count, 800u);
}

}  // namespace
}  // namespace qor::agent
