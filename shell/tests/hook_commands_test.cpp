// The hook server in a desk host without a window: its start and stop with hook.json and the
// socket, consent through hook:consent and hook_consent, requests reaching the page as
// companion:request and answers coming back, status and revoke.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "command_call.h"
#include "core/app_identity.h"
#include "core/app_log.h"
#include "core/events.h"
#include "desk/desk.h"
#include "desk/desk_host.h"
#include "hook/hook_server.h"
#include "hook_client.h"
#include "qor/base/process.h"
#include "qor/hook/hook_file.h"
#include "qor/hook/socket_place.h"
#include "qor/testing/temp_tree.h"
#include "settings/settings_file.h"
#include "settings/settings_state.h"
#include "states/hook_state.h"

namespace qor::shell {
namespace {

using hook::testing::HookTestClient;
using hook::testing::own_exe_hash;
using nlohmann::json;

// A desk host window with no page: events and logs are caught here.
struct HookHost {
  // Puts together the parts of the program the hook commands use. The states go in before the desk
  // host and the seams that work on them.
  HookHost() {
    app.states.emplace<SettingsState>();
    app.states.emplace<HookState>();
    app.states.emplace<DeskState>().update_entry([](DeskWindowInfo& own) {
      // This label comes back as "w" in the events that companion_push sends.
      own.id = "main";
      own.ready = true;
    });
    desk_state(app).set_host(std::make_shared<DeskHost>(base::UniqueFd()));
    hook_fill_seams(app);
    previous_emitter = set_event_emitter([this](std::string_view name, const std::string& text) {
      // Events may come from other threads than the test's, so the record is made under the lock
      // and waiters are woken.
      std::lock_guard lock(mutex);
      events.push_back({std::string(name), json::parse(text)});
      changed.notify_all();
      return std::optional<std::string>();
    });
    previous_sink = set_log_sink(
        [this](long long, std::string_view category, LogLevel level, std::string_view message) {
          // With other categories left out, conditions on `logs` count the hook's lines alone.
          if (category != "hook") return;
          std::lock_guard lock(mutex);
          logs.push_back(std::string(log_level_name(level)) + ": " + std::string(message));
          changed.notify_all();
        });
  }
  ~HookHost() {
    // The server is stopped while the emitter and sink are still in place; both hold `this` and
    // are taken out before the members go.
    hook_stop(app);
    set_event_emitter(std::move(previous_emitter));
    set_log_sink(std::move(previous_sink));
  }

  CommandResult call(const std::string& command, json args = json::object()) {
    return parsed_answer(call_and_wait(app, command, std::move(args)));
  }

  std::filesystem::path socket() const {
    // XDG_RUNTIME_DIR must be set, because a path cannot be built from a null pointer.
    return std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / kAppIdentifier /
           hook::socket_name(::geteuid());
  }
  std::filesystem::path hook_json() const {
    return settings_file_path().parent_path() / "hook.json";
  }

  json read_hook_json() const {
    std::ifstream in(hook_json());
    // Parses without exceptions: a missing or broken file gives a discarded value.
    return json::parse(in, nullptr, false);
  }

  void start() {
    {
      std::lock_guard lock(mutex);
      // Lines from an earlier start are dropped, so the wait below can only be met by this one.
      logs.clear();
    }
    hook_start(app);
    ASSERT_TRUE(wait_log("info: the local hook is listening on " + socket().string()));
  }

  template <class Pred>
  bool wait_for(Pred pred) {
    // `pred` runs with the mutex held, so it must not call payloads() or count(), which lock it
    // again. It may read `events` and `logs` directly or use count_locked(). The result is the
    // predicate's last value, false if 20 s passed without it holding.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), pred);
  }
  bool wait_log(const std::string& line) {
    return wait_for([&] { return std::find(logs.begin(), logs.end(), line) != logs.end(); });
  }
  // Returns copies in order of arrival, so the caller can use them after the lock is gone.
  std::vector<json> payloads(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<json> found;
    for (const auto& [n, p] : events) {
      if (n == name) found.push_back(p);
    }
    return found;
  }
  std::size_t count(const std::string& name) { return payloads(name).size(); }
  // count() for wait_for's predicate, which runs with the lock held.
  std::size_t count_locked(const std::string& name) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                  [&](const auto& e) { return e.first == name; }));
  }

  std::string hello(const std::string& name = "tool", const std::string& hash = own_exe_hash()) {
    // Read from the file at each call, so the greeting fits the server running now. Call it only
    // after start(): without a readable hook.json, value() throws.
    std::string secret = read_hook_json().value("secret", "");
    return json{{"t", "hello"}, {"secret", secret}, {"app", {name, hash}}}.dump();
  }

  App app;
  // Guards `events` and `logs`.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::string> logs;
  EventEmitter previous_emitter;
  LogSink previous_sink;
};

TEST(HookCommands, StartWritesTheFileAndTheSocketAndStopRemovesBoth) {
  HookHost host;
  EXPECT_EQ(host.call("hook_status").value,
            (json{{"listening", false}, {"address", nullptr}, {"clients", json::array()}}));
  host.start();
  json file = host.read_hook_json();
  std::vector<std::string> keys;
  for (auto it = file.begin(); it != file.end(); ++it) keys.push_back(it.key());
  // nlohmann sorts keys; the written order is checked on the text.
  std::ifstream in(host.hook_json());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each search begins where the last key was found, so a key written too early is not found and
  // the test fails. "secret" ahead of "socket", for example, would be missed.
  std::size_t at = 0;
  for (auto key : {"\"protocol\": 1", "\"features\"", "\"socket\"", "\"secret\"", "\"pid\"",
                   "\"started_at\""}) {
    std::size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  EXPECT_EQ(text.find("\"pipe\""), std::string::npos);
  EXPECT_EQ(file["socket"], host.socket().string());
  EXPECT_EQ(file["features"], (json{"lookup", "focus"}));
  EXPECT_EQ(file["pid"], ::getpid());
  EXPECT_EQ(file["secret"].get<std::string>().size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat(host.hook_json().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // lstat does not follow links, so the entry itself has to be the socket.
  ASSERT_EQ(::lstat(host.socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(host.socket().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The secret must not show up in the hook's log lines.
  for (auto& l : host.logs) EXPECT_EQ(l.find(file["secret"].get<std::string>()), std::string::npos);

  std::string secret = file["secret"];
  hook_start(host.app);  // a second start changes nothing
  EXPECT_EQ(host.read_hook_json()["secret"], secret);
  EXPECT_EQ(
      host.call("hook_status").value,
      (json{{"listening", true}, {"address", host.socket().string()}, {"clients", json::array()}}));

  hook_stop(host.app);
  EXPECT_FALSE(std::filesystem::exists(host.hook_json()));
  EXPECT_FALSE(std::filesystem::exists(host.socket()));
  EXPECT_EQ(hook_server_handle(host.app), nullptr);
  hook_stop(host.app);  // nothing runs: nothing happens

  // A late server's end leaves a newer server's file alone.
  host.start();
  // A restart has to write a different secret; that difference is what keeps the old server's
  // clean-up from removing the new file.
  std::string newer = host.read_hook_json()["secret"];
  EXPECT_NE(newer, secret);
  hook::remove_hook_file_if_ours(host.hook_json(), secret);
  EXPECT_TRUE(std::filesystem::exists(host.hook_json()));
}

TEST(HookCommands, AnUnknownProgramIsAskedOnceAndThenServedThroughThePage) {
  HookHost host;
  host.start();
  HookTestClient first(host.socket());
  first.line(host.hello());
  ASSERT_TRUE(host.wait_for([&] {
    for (auto& [n, p] : host.events)
      if (n == "hook:consent") return true;
    return false;
  }));
  json asked = host.payloads("hook:consent")[0];
  EXPECT_EQ(asked["n"], 1);
  EXPECT_EQ(asked["name"], "tool");
  EXPECT_EQ(asked["exeHash"], own_exe_hash());
  // The client connects from the test process, so the program asked about is the test's own
  // executable.
  EXPECT_EQ(asked["path"], std::filesystem::read_symlink("/proc/self/exe").string());
  // No question has the number 99. The command still answers null, and question 1 stays open for
  // the next call.
  EXPECT_EQ(host.call("hook_consent", {{"n", 99}, {"allow", true}}).value, nullptr);
  EXPECT_EQ(host.call("hook_consent", {{"n", 1}, {"allow", true}}).value, nullptr);
  // The greeting arrives only after the consent and carries the name the page later uses as
  // "device".
  EXPECT_EQ(json::parse(*first.read_line())["client"], "hook:1");
  EXPECT_TRUE(host.wait_log("info: \"tool\" was allowed to use the local hook"));
  json apps = host.call("hook_apps").value;
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]["name"], "tool");
  EXPECT_EQ(apps[0]["exeHash"], own_exe_hash());
  EXPECT_GT(apps[0]["allowedAt"].get<std::uint64_t>(), 0u);
  std::ifstream saved(settings_file_path());
  // The allowance is in the settings file too, not just in memory.
  EXPECT_EQ(json::parse(saved)["hook"]["allowedApps"].size(), 1u);

  // Allowed now: the next connection is greeted without a question.
  HookTestClient second(host.socket());
  second.line(host.hello());
  EXPECT_EQ(json::parse(*second.read_line())["client"], "hook:2");
  EXPECT_EQ(host.count("hook:consent"), 1u);

  // A request reaches the page as companion:request; the page's answer comes back as a frame.
  first.line(R"({"t":"request","id":5,"method":"agent.catalog","params":{"x":1}})");
  ASSERT_TRUE(host.wait_for([&] {
    for (auto& [n, p] : host.events)
      if (n == "companion:request") return true;
    return false;
  }));
  EXPECT_EQ(
      host.payloads("companion:request")[0],
      (json{{"device", "hook:1"}, {"id", 5}, {"method", "agent.catalog"}, {"params", {{"x", 1}}}}));
  host.call("companion_respond",
            {{"device", "hook:1"}, {"id", 5}, {"result", {{"agents", json::array()}}}});
  // The exact text can be compared because nlohmann writes object keys in sorted order: "id",
  // "result", "t".
  EXPECT_EQ(first.read_line(), R"({"id":5,"result":{"agents":[]},"t":"respond"})");
  host.call("companion_respond",
            {{"device", "hook:2"}, {"id", 6}, {"error", "which conversation?"}});
  // The answer is routed by "device" alone: this connection never sent a request with id 6, yet it
  // receives the frame.
  EXPECT_EQ(second.read_line(), R"({"error":"which conversation?","id":6,"t":"respond"})");
  // A push without a device reaches every connection, with the pushing window's label.
  host.call("companion_push", {{"method", "agent.closed"}, {"payload", {{"conversation", "c"}}}});
  EXPECT_EQ(first.read_line(),
            R"({"method":"agent.closed","payload":{"conversation":"c","w":"main"},"t":"event"})");
  EXPECT_EQ(second.read_line(),
            R"({"method":"agent.closed","payload":{"conversation":"c","w":"main"},"t":"event"})");
}

// A hook client run by node from `script`: it greets with `hello` and prints what it is sent.
class NodeClient {
 public:
  NodeClient(const std::filesystem::path& script, const std::filesystem::path& socket,
             const std::string& hello) {
    base::SpawnOptions options;
    options.program = "/usr/bin/node";
    options.args = {script.string(), socket.string(), hello};
    options.cwd = script.parent_path();
    std::string error;
    child_ = base::ChildProcess::spawn(options, &error);
    // Throwing ends the constructor before the destructor could ever use an empty child_.
    if (!child_) throw std::runtime_error(error);
    out_ = child_->take_stdout();
  }
  ~NodeClient() {
    // The script keeps itself alive for a minute, so it is killed first; wait() then collects the
    // ended process.
    child_->kill();
    child_->wait();
  }
  // The first line it printed, or "" after 20 s.
  std::string first_line() {
    std::string got;
    // A read may bring only part of a line, so chunks are joined until a newline shows up. The 20
    // s limit starts again with each chunk.
    while (got.find('\n') == std::string::npos) {
      pollfd p{out_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return "";
      char chunk[512];
      ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
      // Zero means the child closed its output; a line cut off there counts as none.
      if (n <= 0) return "";
      got.append(chunk, static_cast<std::size_t>(n));
    }
    // Anything read past the newline is dropped, so this serves for one line per client.
    return got.substr(0, got.find('\n'));
  }

 private:
  std::unique_ptr<base::ChildProcess> child_;
  base::UniqueFd out_;
};

std::string node_hash() {
  // O_CLOEXEC keeps the descriptor from being inherited by the node processes the test starts.
  base::UniqueFd fd(::open("/usr/bin/node", O_RDONLY | O_CLOEXEC));
  return hook::sha256_of_fd(fd.get()).value_or("");
}

// Sends the greeting with its newline once connected and copies what arrives to stdout. slice(2)
// skips node and the script's path. The timer keeps the process alive for 60 s even if the socket
// closes.
constexpr const char* kNodeClient =
    "const net = require('net');\n"
    "const [socket, hello] = process.argv.slice(2);\n"
    "const c = net.createConnection(socket, () => c.write(hello + '\\n'));\n"
    "c.on('data', (d) => process.stdout.write(d));\n"
    "setTimeout(() => {}, 60000);\n";

TEST(HookCommands, EachScriptOfAnInterpreterIsAskedAboutOnItsOwn) {
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
  HookHost host;
  host.start();
  testing::TempTree tree;
  // Both files are called tool.js and do the same; only the folder and the last comment differ,
  // which gives them different content and so different hashes.
  auto first_script = tree.write("a/tool.js", std::string(kNodeClient) + "// the first\n");
  auto second_script = tree.write("b/tool.js", std::string(kNodeClient) + "// the second\n");

  // A client can hash only the program it runs: node's own hash is what its hello claims.
  const std::string node = node_hash();
  NodeClient first(first_script, host.socket(), host.hello("tool", node));
  ASSERT_TRUE(host.wait_for([&] { return host.count_locked("hook:consent") == 1; }));
  json asked = host.payloads("hook:consent")[0];
  // The question names the script with its resolved path, although the greeting said nothing about
  // a script.
  EXPECT_EQ(asked["script"], std::filesystem::canonical(first_script).string());
  EXPECT_EQ(asked["scriptHash"].get<std::string>().size(), 64u);
  EXPECT_TRUE(asked["path"].get<std::string>().find("node") != std::string::npos) << asked;
  host.call("hook_consent", {{"n", asked["n"]}, {"allow", true}});
  EXPECT_EQ(json::parse(first.first_line())["client"], "hook:1");
  json apps = host.call("hook_apps").value;
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]["script"], asked["script"]);
  EXPECT_EQ(apps[0]["exeHash"], asked["exeHash"]);

  // The same interpreter under the same name, another script: asked again.
  NodeClient second(second_script, host.socket(), host.hello("tool", node));
  ASSERT_TRUE(host.wait_for([&] { return host.count_locked("hook:consent") == 2; }));
  json again = host.payloads("hook:consent")[1];
  EXPECT_EQ(again["script"], std::filesystem::canonical(second_script).string());
  // Both clients sent node's hash, yet the questions carry different ones. An allowance is
  // therefore tied to the script as well, and allowing one tool.js does not let in the other.
  EXPECT_NE(again["exeHash"], asked["exeHash"]);
  host.call("hook_consent", {{"n", again["n"]}, {"allow", false}});

  // The allowed script again: served without a question.
  NodeClient third(first_script, host.socket(), host.hello("tool", node));
  // "hook:2", not "hook:3": the refused client used up no number.
  EXPECT_EQ(json::parse(third.first_line())["client"], "hook:2");
  EXPECT_EQ(host.count("hook:consent"), 2u);
}

TEST(HookCommands, TwoQuestionsForOneProgramLeaveOneAllowance) {
  // `first` and `second` are the answers in order of question number, `entries` the allowances
  // expected afterwards. Two yeses leave one entry, and a no does not cancel the yes that follows
  // it.
  struct Case {
    bool first;
    bool second;
    std::size_t entries;
  } cases[] = {{true, true, 1}, {false, true, 1}, {false, false, 0}};
  for (const auto& c : cases) {
    HookHost host;
    host.start();
    HookTestClient a(host.socket()), b(host.socket());
    a.line(host.hello());
    b.line(host.hello());
    // Both questions must be open before either is answered; an early yes would let the other
    // client in without one.
    ASSERT_TRUE(host.wait_for([&] {
      return std::count_if(host.events.begin(), host.events.end(),
                           [](auto& e) { return e.first == "hook:consent"; }) == 2;
    }));
    // The set sorts the numbers, since the questions may arrive in either order. The lower number
    // need not belong to `a`, so the greetings are counted over both clients and not checked for
    // each.
    std::set<std::uint64_t> numbers;
    for (auto& p : host.payloads("hook:consent")) numbers.insert(p["n"].get<std::uint64_t>());
    std::uint64_t base = *numbers.begin();
    EXPECT_EQ(numbers, (std::set<std::uint64_t>{base, base + 1}));
    host.call("hook_consent", {{"n", base}, {"allow", c.first}});
    host.call("hook_consent", {{"n", base + 1}, {"allow", c.second}});
    std::size_t greeted = 0;
    for (auto* client : {&a, &b}) {
      // A refused client may get no line at all or one that is not a greeting; neither is counted.
      auto line = client->read_line();
      if (line && json::parse(*line).value("t", "") == "hello") ++greeted;
    }
    // A refusal adds 0 and a yes adds 1, so {false, true} expects one greeting.
    EXPECT_EQ(greeted, std::size_t(c.first) + std::size_t(c.second));
    // The listening line from start() is already there, so two lines mean the answers have logged
    // something.
    host.wait_for([&] { return host.logs.size() >= 2; });
    EXPECT_EQ(host.call("hook_apps").value.size(), c.entries);
    // Leave the settings as the next case expects them.
    host.call("hook_revoke", {{"name", "tool"}, {"exeHash", own_exe_hash()}});
  }
}

TEST(HookCommands, RevokeClosesExactlyThatProgramsConnections) {
  HookHost host;
  host.app.states.find<SettingsState>()->change([](Settings& s) {
    // Stored before the start, so the greetings below raise no question. Both entries have the
    // same hash, which leaves the name as the only thing telling them apart.
    s.hook.allowed_apps = {{"a", own_exe_hash(), 1, "", ""}, {"b", own_exe_hash(), 2, "", ""}};
  });
  host.start();
  HookTestClient a1(host.socket()), a2(host.socket()), b(host.socket());
  for (auto* c : {&a1, &a2}) {
    c->line(host.hello("a"));
    // Reading each greeting before the next client says hello fixes the numbers: `a` gets hook:1
    // and hook:2, `b` gets hook:3.
    ASSERT_TRUE(c->read_line());
  }
  b.line(host.hello("b"));
  ASSERT_TRUE(b.read_line());
  EXPECT_EQ(host.call("hook_status").value["clients"], (json{"hook:1", "hook:2", "hook:3"}));

  // The hash has to match exactly: in capitals it closes nothing, and `b` is still connected and
  // allowed at the end.
  std::string upper = own_exe_hash();
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(host.call("hook_revoke", {{"name", "b"}, {"exeHash", upper}}).value,
            (json{{"closed", 0}}));
  EXPECT_EQ(host.call("hook_revoke", {{"name", "a"}, {"exeHash", own_exe_hash()}}).value,
            (json{{"closed", 2}}));
  // An empty rest means the connection was closed with nothing sent after the greeting.
  EXPECT_EQ(a1.read_to_end(), "");
  EXPECT_EQ(a2.read_to_end(), "");
  EXPECT_TRUE(host.wait_log("info: revoked \"a\" from the local hook (2 connection(s) closed)"));
  // Allows for closed connections that are still listed when the revoke has answered; the status
  // is compared only after that.
  ASSERT_TRUE(
      host.wait_for([&] { return hook_server_handle(host.app)->connections().size() == 1; }));
  EXPECT_EQ(host.call("hook_status").value["clients"], (json{"hook:3"}));
  json apps = host.call("hook_apps").value;
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]["name"], "b");
  // Without a hash the command fails; a name alone does not revoke.
  EXPECT_EQ(host.call("hook_revoke", {{"name", "a"}}).ok, false);
}

}  // namespace
}  // namespace qor::shell
