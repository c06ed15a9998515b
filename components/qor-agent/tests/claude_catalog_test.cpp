/*
 * Runs claude_model_catalog against small shell scripts that play the bridge, and checks the
 * reply, the relayed progress lines, the warnings and the cache file. A script prints JSON lines;
 * their events are folded into one reply whose source is "cli" for a fresh list, "cache" for a
 * remembered one and "none" without either. Since a successful run writes the cache, the order of
 * runs within a test matters. The later tests cover time limits, child processes left running,
 * broken text, a program that cannot be started and two runs at once.
 */
#include "qor/agent/claude_catalog.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Gone, or ended and waiting only to be reaped by whoever inherited it.
bool ended(pid_t pid) {
  // A killed process does not vanish at once, so this looks up to 50 times, 20 ms apart, about one
  // second in all.
  for (int i = 0; i < 50; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::string stat = qor::testing::TempTree::read("/proc/" + std::to_string(pid) + "/stat");
    // The program's name stands in parentheses and may itself contain one, so the last `)` is the
    // one that ends it. The state letter follows after a space: in `12 (a) b) Z 1` it is Z, a
    // zombie.
    std::size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

const char* kModels =
    R"({"event":"models","version":"2.1.0","models":[{"value":"opus"}],"account":{"email":"a@b"}})";

// The script stands in for the bridge: /bin/sh runs it where node would, with the same arguments.
class ClaudeCatalog : public ::testing::Test {
 protected:
  json run(const std::string& script_body, bool update = false,
           std::chrono::milliseconds limit = 20s) {
    ClaudeCatalogOptions options;
    options.node = "/bin/sh";
    options.script = tree_.write("bridge.sh", script_body);
    options.update = update;
    options.cache_file = cache_;
    options.limit = limit;
    options.progress = [this](const json& line) { progress_.push_back(line); };
    options.warn = [this](std::string_view message) { warnings_.emplace_back(message); };
    return claude_model_catalog(options);
  }
  // Each line becomes one printf command in single quotes, so a line must not contain a single
  // quote itself. Passing it through %s keeps its backslashes as they are: `42` becomes printf
  // '%s\n' '42'.
  static std::string print(const std::vector<std::string>& lines) {
    std::string body;
    for (const std::string& line : lines) body += "printf '%s\\n' '" + line + "'\n";
    return body;
  }
  // Writes to the same path as `cache_`, whose folder does not exist before the first run.
  void seed_cache(const std::string& text) {
    fs::create_directories(cache_.parent_path());
    tree_.write("app/claude-models.json", text);
  }

  qor::testing::TempTree tree_;
  // This initializer uses `tree_`, which must therefore stay declared before it. The cache has a
  // folder to itself so that a test can count the files there.
  fs::path cache_ = tree_.path() / "app" / "claude-models.json";
  std::vector<json> progress_;
  std::vector<std::string> warnings_;
};

TEST_F(ClaudeCatalog, ModelsLineGivesCliReplyAndCache) {
  // The echo goes to standard error, and the checks below show that it causes neither a progress
  // line nor a warning.
  json reply = run(print({"not json", "", "42", "[1]", kModels}) + "echo \"$@\" >&2\n");
  EXPECT_EQ(reply["source"], "cli");
  EXPECT_EQ(reply["version"], "2.1.0");
  EXPECT_EQ(reply["models"], json::parse(R"([{"value":"opus"}])"));
  EXPECT_EQ(reply["error"], nullptr);
  EXPECT_EQ(reply["update"], nullptr);
  // The seven keys are source, version, models, account, at, error and update; they are there even
  // when their value is null.
  EXPECT_EQ(reply.size(), 7u);
  // Only JSON is relayed: the bare number and array too, the text and the empty line not.
  ASSERT_EQ(progress_.size(), 3u);
  EXPECT_EQ(progress_[0], 42);
  json cached = json::parse(qor::testing::TempTree::read(cache_));
  EXPECT_EQ(cached["at"], reply["at"]);
  // The exact text can be compared because nlohmann::json keeps object keys sorted and dump() adds
  // no spaces.
  EXPECT_EQ(qor::testing::TempTree::read(cache_),
            R"({"account":{"email":"a@b"},"at":)" + reply["at"].dump() +
                R"(,"models":[{"value":"opus"}],"version":"2.1.0"})");
  EXPECT_TRUE(warnings_.empty());
  // No temporary sibling is left beside the cache.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(ClaudeCatalog, LineTable) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string source, version, error;
    json update = nullptr;
  };
  // Later lines override earlier ones: a models line without a list discards the good list before
  // it but leaves the version, and a version event without a string empties the version. Without a
  // version of its own, a list takes the update's `to`, here 2.0. Error messages add up, joined by
  // "; ".
  std::vector<Case> cases = {
      {"empty models",
       {R"({"event":"models","models":[]})"},
       "none",
       "",
       "Claude Code listed no models"},
      {"good models then none",
       {kModels, R"({"event":"models","models":"x"})"},
       "none",
       "2.1.0",
       "Claude Code listed no models"},
      {"update then models without version",
       {R"({"event":"update","status":"updated","from":"1.0","to":"2.0"})",
        R"({"event":"models","models":[{"value":"a"}]})"},
       "cli",
       "2.0",
       "",
       json::parse(R"({"status":"updated","from":"1.0","to":"2.0"})")},
      {"version without string",
       {R"({"event":"version","version":"1.0"})", R"({"event":"version"})"},
       "none",
       "",
       "Claude Code gave no answer"},
      {"error without message and two errors",
       {R"({"event":"error"})", R"({"event":"error","message":"b"})"},
       "none",
       "",
       "unknown error; b"},
      {"errors count beside models",
       {R"({"event":"error","message":"late"})", kModels},
       "cli",
       "2.1.0",
       "late"},
  };
  for (const Case& c : cases) {
    json reply = run(print(c.lines));
    EXPECT_EQ(reply["source"], c.source) << c.name;
    EXPECT_EQ(reply["version"], c.version) << c.name;
    // An empty error in the table stands for null in the reply.
    EXPECT_EQ(reply["error"], c.error.empty() ? json(nullptr) : json(c.error)) << c.name;
    EXPECT_EQ(reply["update"], c.update) << c.name;
    if (c.source == "none") {
      EXPECT_EQ(reply["models"], nullptr) << c.name;
      EXPECT_EQ(reply["at"], nullptr) << c.name;
    }
    // Without this, a list cached by one case would turn the next expected "none" into "cache".
    fs::remove(cache_);
  }
}

TEST_F(ClaudeCatalog, ArgumentsAreScriptCatalogAndUpdateOnRequest) {
  // The script reports its own call: $0 is the script path and $* the arguments after it, joined
  // by spaces into one JSON string.
  std::string echo_args = "printf '{\"event\":\"args\",\"a\":\"%s\"}\\n' \"$0 $*\"\n";
  run(echo_args);
  run(echo_args, true);
  ASSERT_EQ(progress_.size(), 2u);
  std::string script = (tree_.path() / "bridge.sh").string();
  EXPECT_EQ(progress_[0]["a"], script + " --catalog");
  EXPECT_EQ(progress_[1]["a"], script + " --catalog --update");
}

TEST_F(ClaudeCatalog, RemembersTheListWhenALaterRunHasNone) {
  // The first run fills the cache. The second prints only an error, so the list, version and
  // account come from the cache while the error is its own.
  run(print({kModels}));
  json reply = run(print({R"({"event":"error","message":"not logged in"})"}));
  EXPECT_EQ(reply["source"], "cache");
  EXPECT_EQ(reply["models"], json::parse(R"([{"value":"opus"}])"));
  EXPECT_EQ(reply["version"], "2.1.0");
  EXPECT_EQ(reply["account"], json::parse(R"({"email":"a@b"})"));
  EXPECT_TRUE(reply["at"].is_number_unsigned());
  EXPECT_EQ(reply["error"], "not logged in");
  EXPECT_EQ(warnings_, std::vector<std::string>{"Claude Code model list: not logged in"});
}

TEST_F(ClaudeCatalog, CacheFileForms) {
  struct Case {
    const char* name;
    std::string text;
    std::string source;
  };
  // The JSON reader of the program's files skips a byte-order mark, as editors on some systems
  // write one; the list behind it still counts.
  std::vector<Case> cases = {
      {"byte-order mark", "\xEF\xBB\xBF{\"models\":[1]}", "cache"},
      {"only models", R"({"models":[1]})", "cache"},
      {"empty models", R"({"models":[],"version":"1"})", "none"},
      {"models not an array", R"({"models":{"a":1}})", "none"},
      {"not JSON", "{", "none"},
      {"not UTF-8", "{\"models\":[\"\xff\"]}", "none"},
  };
  for (const Case& c : cases) {
    seed_cache(c.text);
    // The script prints nothing, so the cache alone decides the source. A cached list that is
    // empty counts as no list.
    json reply = run("exit 0\n");
    EXPECT_EQ(reply["source"], c.source) << c.name;
    EXPECT_EQ(reply["error"], "Claude Code gave no answer") << c.name;
    if (c.source == "cache") {
      EXPECT_EQ(reply["version"], nullptr) << c.name;  // missing keys answer null
      EXPECT_EQ(reply["at"], nullptr) << c.name;
    }
  }
}

TEST_F(ClaudeCatalog, HangingScriptIsCutAtTheLimitAndItsGroupKilled) {
  fs::path pid_file = tree_.path() / "child.pid";
  // The script starts a child of its own (as the bridge starts claude), prints the list and
  // hangs; the limit ends the reading and the kill must reach the child too.
  json reply =
      run("sleep 300 & echo $! > " + pid_file.string() + "\n" + print({kModels}) + "sleep 300\n",
          false, 300ms);
  // The list arrived before the cut, so it is kept and the reply has both a list and an error. The
  // error text is fixed: it says 6 minutes although this run's limit is 300 ms.
  EXPECT_EQ(reply["source"], "cli");
  EXPECT_EQ(reply["error"], "the model list did not arrive within 6 minutes");
  // The time-out line is not relayed.
  EXPECT_EQ(progress_.size(), 1u);
  pid_t child = std::stoi(qor::testing::TempTree::read(pid_file));
  EXPECT_TRUE(ended(child));
}

TEST_F(ClaudeCatalog, ScriptThatExitsLeavesNoChildBehind) {
  fs::path pid_file = tree_.path() / "child.pid";
  // The child's output goes to /dev/null so that it does not hold the script's pipe open;
  // otherwise the reading could not end when the script exits. The child must be killed after a
  // normal exit too.
  json reply = run("sleep 300 >/dev/null & echo $! > " + pid_file.string() + "\n" +
                   print({kModels}) + "exit 0\n");
  EXPECT_EQ(reply["source"], "cli");
  pid_t child = std::stoi(qor::testing::TempTree::read(pid_file));
  EXPECT_TRUE(ended(child));
}

TEST_F(ClaudeCatalog, TextThatIsNotUtf8EndsTheReading) {
  // The shell's printf turns \377 into the byte 0xFF, which is not valid in UTF-8. The good models
  // line behind it must not count either, which is why the source is "none".
  json reply = run("printf '{\"event\":\"error\",\"message\":\"x\\377\"}\\n'\n" + print({kModels}));
  EXPECT_EQ(reply["source"], "none");
  EXPECT_EQ(reply["error"], "Claude Code gave no answer");
  EXPECT_TRUE(progress_.empty());
}

TEST_F(ClaudeCatalog, NodeMissing) {
  ClaudeCatalogOptions options;
  options.node = (tree_.path() / "no-node-here").string();
  options.script = "claude-cli.mjs";
  options.cache_file = cache_;
  json reply = claude_model_catalog(options);
  EXPECT_EQ(reply["source"], "none");
  // With no cache the version is an empty string, while the version missing from a cache file is
  // null in CacheFileForms.
  EXPECT_EQ(reply["version"], "");
  EXPECT_EQ(reply["models"], nullptr);
  EXPECT_EQ(reply["account"], nullptr);
  std::string error = reply["error"];
  // The text between the parentheses is left unchecked; only the fixed start and end are compared.
  EXPECT_TRUE(error.starts_with("node could not be started (")) << error;
  EXPECT_TRUE(error.ends_with("); Claude Code is run through it")) << error;
}

// Two runs at once both write the cache; a reader in between must always see a whole file.
TEST_F(ClaudeCatalog, ConcurrentRunsNeverLeaveATornCache) {
  // 2000 entries make a line of about 45 KB, so that a reader has a chance to catch a cache file
  // that is only partly written.
  std::string big = R"({"event":"models","models":[)";
  for (int i = 0; i < 2000; ++i)
    big += (i ? "," : "") + std::string(R"({"value":"model-)") + std::to_string(i) + "\"}";
  big += "]}";
  tree_.write("big.jsonl", big + "\n");
  std::string body =
      "for i in 1 2 3 4 5; do cat " + (tree_.path() / "big.jsonl").string() + "; done\n";
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    while (!done) {
      std::error_code error;
      if (!fs::exists(cache_, error)) continue;
      // With exceptions switched off, broken JSON comes back as a discarded value that can be
      // counted. An exception leaving this thread would end the whole test program.
      json value = json::parse(qor::testing::TempTree::read(cache_), nullptr, false);
      if (value.is_discarded()) ++torn;
    }
  });
  // These options are shared by both threads and set no callbacks: the fixture's progress and
  // warning lists have no lock, so run() cannot be used here.
  ClaudeCatalogOptions options;
  options.node = "/bin/sh";
  options.script = tree_.write("bridge.sh", body);
  options.cache_file = cache_;
  auto runs = [&] {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(claude_model_catalog(options)["source"], "cli");
  };
  std::thread other(runs);
  runs();
  other.join();
  // The reader is told to stop only after both writers have finished, so it keeps reading through
  // all ten runs.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace qor::agent
