// The adapter program driven as the debug bridge drives it, against a stand-in for php with
// Xdebug that answers with replies recorded from the real one.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qor/base/fd_io.h"
#include "qor/base/process.h"
#include "qor/dap/framing.h"
#include "qor/testing/temp_tree.h"

namespace qor::phpdebug {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// True while `pid` is a process that has not ended (a zombie has ended).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // No stat file means the process has ended and has been reaped.
  if (!std::getline(stat, text)) return false;
  // The state letter follows the process name, which stands in parentheses and may hold a ')'
  // itself, so the last one is searched for. In "42 (php) S 1" close is 7 and the state is at 9.
  std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Runs one adapter process and talks to it over its standard input and output. Requests are
// written at once; answers and events share one stream, which next() reads in order and does not
// go back over. A test must therefore wait for messages in the order they arrive: waiting for a
// later one passes over the earlier ones, which are then found only in seen.
class AdapterClient {
 public:
  AdapterClient(const std::string& mode, const std::string& php = QOR_FAKE_XDEBUG_PHP)
      : pids_(tree_.path() / "pids"), commands_(tree_.path() / "commands") {
    base::SpawnOptions options;
    options.program = QOR_PHP_DEBUG_BINARY;
    options.args = {"--php", php};
    options.stderr_mode = base::Stdio::kInherit;
    // The two paths set here are the files that expect_all_ended() and last_dbgp_command() read
    // back.
    options.env_changes = {{"FAKE_XDEBUG", mode},
                           {"FAKE_XDEBUG_PIDS", pids_.string()},
                           {"FAKE_XDEBUG_COMMANDS", commands_.string()}};
    std::string error;
    adapter_ = base::ChildProcess::spawn(options, &error);
    EXPECT_TRUE(adapter_) << error;
  }

  // A fatal assertion can leave a test early, so the adapter is killed here rather than left
  // running.
  ~AdapterClient() {
    if (adapter_) (void)adapter_->kill();
  }

  // The client going away: the adapter reads the end of its input.
  void close_input() { adapter_->close_stdin(); }

  void send(const std::string& command, Json arguments = Json::object()) {
    // A failed assertion returns from send() only; the calling test goes on.
    ASSERT_TRUE(try_send(command, std::move(arguments)));
  }
  // Whether the request was written: an adapter that has already ended its session on its own
  // may have closed its input by then.
  bool try_send(const std::string& command, Json arguments = Json::object()) {
    Json request = {{"seq", seq_++},
                    {"type", "request"},
                    {"command", command},
                    {"arguments", std::move(arguments)}};
    // The result of write_stdin is true when the write failed, hence the negation.
    return !adapter_->write_stdin(dap::dap_frame(request.dump()));
  }

  // The next message that `match` accepts; the ones before it are kept in `seen`. Null when the
  // adapter's output ends or nothing comes within the guard.
  Json next(const std::function<bool(const Json&)>& match, std::chrono::seconds guard = 20s) {
    // One deadline covers the whole call, so a stream of other messages cannot stretch the wait.
    auto until = std::chrono::steady_clock::now() + guard;
    while (true) {
      // Queued messages are tried before the deadline and ended_ are looked at, so those that came
      // just before the end of the output are still found.
      while (!queue_.empty()) {
        Json message = std::move(queue_.front());
        queue_.erase(queue_.begin());
        seen.push_back(message);
        if (match(message)) return message;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      // The null pointer becomes a JSON null. Indexing that result gives null again, so a test's
      // comparison fails instead of throwing.
      if (left.count() <= 0 || ended_) return nullptr;
      pollfd fd{adapter_->stdout_pipe().get(), POLLIN, 0};
      // A timeout leaves ended_ false, which lets expect_all_ended() tell a hanging adapter from
      // one that closed its output.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char buffer[65536];
      ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) {
        ended_ = true;
        continue;
      }
      // One read may hold several messages or a part of one; the decoder is a member so that a
      // part is carried over to the next read.
      decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)),
                    [&](std::string&& body) { queue_.push_back(Json::parse(body)); });
    }
  }
  Json response(const std::string& command) {
    // Answers are matched by command name, not by sequence number, so two open requests with the
    // same command could not be told apart. The type is tested first because only a response is
    // sure to have a command key.
    return next([&](const Json& m) { return m["type"] == "response" && m["command"] == command; });
  }
  Json event(const std::string& name) {
    return next([&](const Json& m) { return m["type"] == "event" && m["event"] == name; });
  }
  // Everything the output events said so far and up to the end of the output.
  std::string output_until_end() {
    // Nothing matches, so this reads until the output ends or the guard runs out, and leaves every
    // message in seen.
    next([](const Json&) { return false; });
    std::string text;
    for (const Json& m : seen) {
      if (m["type"] == "event" && m["event"] == "output")
        text += m["body"]["output"].get<std::string>();
    }
    return text;
  }

  // Returns without waiting for the launch answer, because the tests differ in what they expect of
  // it and in what must come before it.
  void start(bool stop_on_entry) {
    send("initialize", {{"adapterID", "quorvane"}});
    ASSERT_EQ(response("initialize")["success"], true);
    send("launch", {{"program", "/srv/app/total.php"},
                    {"cwd", tree_.path().string()},
                    {"args", Json::array()},
                    {"stopOnEntry", stop_on_entry}});
  }

  // The adapter has ended with its output, and no php it started is left.
  void expect_all_ended() {
    // Reading to the end first keeps the adapter from blocking on a full pipe while wait() waits
    // for it to exit.
    next([](const Json&) { return false; });
    EXPECT_TRUE(ended_);
    auto status = adapter_->wait();
    EXPECT_TRUE(status.success()) << status.describe();
    std::ifstream pids(pids_);
    pid_t pid = 0;
    int count = 0;
    while (pids >> pid) {
      ++count;
      EXPECT_FALSE(alive(pid)) << "php " << pid << " is left";
    }
    // Without a recorded pid the loop above would have checked nothing and still passed.
    EXPECT_GT(count, 0);
  }

  // The last DBGp command the fake Xdebug read.
  std::string last_dbgp_command() const {
    std::ifstream in(commands_);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
  }

  // Every message next() has taken, the matched ones included, in order of arrival.
  std::vector<Json> seen;

 private:
  // Declared first because the two paths below are built from it; it is also destroyed last, after
  // the adapter's handle.
  testing::TempTree tree_;
  std::filesystem::path pids_;
  std::filesystem::path commands_;
  std::unique_ptr<base::ChildProcess> adapter_;
  dap::DapFrameDecoder decoder_;
  std::vector<Json> queue_;
  bool ended_ = false;
  int seq_ = 1;
};

TEST(PhpAdapter, StopsOnEntryStepsReadsLocalsAndRunsToTheEnd) {
  AdapterClient client("script");
  client.start(true);
  // Initialized comes before the launch answer, so the client's configuration can follow it.
  ASSERT_FALSE(client.event("initialized").is_null());
  // Waiting in this order is the check itself: had the launch answer come first, event() would
  // have passed over it and this would be null.
  Json launched = client.response("launch");
  ASSERT_EQ(launched["success"], true) << launched.dump();
  client.send("configurationDone");
  Json stopped = client.event("stopped");
  EXPECT_EQ(stopped["body"]["reason"], "entry");
  EXPECT_EQ(stopped["body"]["threadId"], 1);

  client.send("threads");
  EXPECT_EQ(client.response("threads")["body"]["threads"][0]["name"], "PHP");
  client.send("next");
  EXPECT_EQ(client.event("stopped")["body"]["reason"], "step");

  client.send("stackTrace", {{"threadId", 1}});
  Json frames = client.response("stackTrace")["body"]["stackFrames"];
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["name"], "{main}");
  EXPECT_EQ(frames[0]["source"]["path"], "/srv/app/total.php");
  EXPECT_EQ(frames[0]["line"], 3);

  // Each reference comes from the answer before it: the frame id gives the scopes, the scope's
  // reference gives the locals, and the reference of $items gives its elements.
  client.send("scopes", {{"frameId", frames[0]["id"]}});
  Json scopes = client.response("scopes")["body"]["scopes"];
  ASSERT_GE(scopes.size(), 1u);
  EXPECT_EQ(scopes[0]["name"], "Locals");
  client.send("variables", {{"variablesReference", scopes[0]["variablesReference"]}});
  Json locals = client.response("variables")["body"]["variables"];
  std::map<std::string, Json> by_name;
  for (const Json& v : locals) by_name[v["name"].get<std::string>()] = v;
  EXPECT_EQ(by_name["$total"]["value"], "6");
  EXPECT_EQ(by_name["$total"]["type"], "int");
  // Zero is the debug adapter protocol's mark for a value with nothing to expand.
  EXPECT_EQ(by_name["$total"]["variablesReference"], 0);
  EXPECT_EQ(by_name["$o"]["value"], "stdClass");
  ASSERT_EQ(by_name["$items"]["value"], "array(3)");
  ASSERT_GT(by_name["$items"]["variablesReference"], 0);
  client.send("variables", {{"variablesReference", by_name["$items"]["variablesReference"]}});
  Json items = client.response("variables")["body"]["variables"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2]["name"], "2");
  EXPECT_EQ(items[2]["value"], "3");
  EXPECT_EQ(items[2]["evaluateName"], "$items[2]");

  // The stops report thread 1, yet a continue for thread 0 is expected to resume the script as
  // well.
  client.send("continue", {{"threadId", 0}});
  Json exited = client.event("exited");
  EXPECT_EQ(exited["body"]["exitCode"], 0);
  EXPECT_FALSE(client.event("terminated").is_null());
  // Output that came before the exited and terminated events counts too, since it was kept in
  // seen.
  std::string output = client.output_until_end();
  EXPECT_NE(output.find("total: 6\n"), std::string::npos) << output;
  EXPECT_NE(output.find("fake php ended\n"), std::string::npos) << output;
  client.expect_all_ended();
}

TEST(PhpAdapter, EachStepIsXdebugsOwnStepAndStopsAgain) {
  AdapterClient client("script");
  client.start(true);
  ASSERT_EQ(client.response("launch")["success"], true);
  client.send("configurationDone");
  ASSERT_EQ(client.event("stopped")["body"]["reason"], "entry");
  // Each adapter request is paired with the DBGp command it must turn into.
  const std::pair<const char*, const char*> steps[] = {
      {"stepIn", "step_into"}, {"next", "step_over"}, {"stepOut", "step_out"}};
  for (const auto& [command, dbgp] : steps) {
    client.send(command, {{"threadId", 1}});
    EXPECT_EQ(client.response(command)["success"], true) << command;
    EXPECT_EQ(client.event("stopped")["body"]["reason"], "step") << command;
    // The last command is compared after the stop has arrived, so one that was recorded after the
    // step by then would fail here.
    EXPECT_EQ(client.last_dbgp_command(), dbgp) << command;
  }
  // Stopped already: a pause has nothing to do.
  client.send("pause", {{"threadId", 1}});
  EXPECT_EQ(client.response("pause")["success"], true);
  // The script is still stopped in the middle, so php has to be ended by the adapter and not by
  // reaching its own end.
  client.send("disconnect", {{"terminateDebuggee", true}});
  EXPECT_EQ(client.response("disconnect")["success"], true);
  client.expect_all_ended();
}

TEST(PhpAdapter, AnUncaughtErrorIsAnExceptionStopWithItsMessage) {
  AdapterClient client("exception");
  client.start(true);
  ASSERT_EQ(client.response("launch")["success"], true);
  client.send("configurationDone");
  // Takes the first stop of the session: in this mode it must be the exception, even though
  // stopOnEntry was asked for.
  Json stopped = client.event("stopped");
  EXPECT_EQ(stopped["body"]["reason"], "exception");
  EXPECT_EQ(stopped["body"]["text"], "Error: Call to undefined function nope()");
  client.send("disconnect", {{"terminateDebuggee", true}});
  EXPECT_EQ(client.response("disconnect")["success"], true);
  client.expect_all_ended();
}

TEST(PhpAdapter, EveryBrokenSessionEndsWithOneSentenceAndNoPhpLeft) {
  struct Case {
    const char* mode;
    const char* php;
    // Where the sentence comes: the launch answer, or an output event before terminated.
    bool at_launch;
    const char* sentence;
  } cases[] = {
      {"noxdebug", QOR_FAKE_XDEBUG_PHP, true,
       "php runs without the Xdebug extension: install php-xdebug to debug PHP scripts"},
      {"malformed", QOR_FAKE_XDEBUG_PHP, false,
       "Xdebug sent a message that is not well-formed XML, so the debug session was ended"},
      {"drop", QOR_FAKE_XDEBUG_PHP, false, "the connection to Xdebug was lost, so php was ended"},
      {"silent", QOR_FAKE_XDEBUG_PHP, true,
       "Xdebug did not connect within 10 seconds, so php was ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // A new client for each case gives it a directory and pid file of its own, so no pid from an
    // earlier case is counted.
    AdapterClient client(c.mode, c.php);
    client.start(true);
    // In the silent case this answer takes the adapter's 10 seconds, which fits in the 20 seconds
    // next() waits by default.
    Json launched = client.response("launch");
    if (c.at_launch) {
      EXPECT_EQ(launched["success"], false);
      EXPECT_EQ(launched["message"], c.sentence);
    } else {
      ASSERT_EQ(launched["success"], true) << launched.dump();
      (void)client.try_send("configurationDone");
      EXPECT_FALSE(client.event("terminated").is_null());
      // The sentence may have come before terminated; the search covers all output events in seen.
      EXPECT_NE(client.output_until_end().find(c.sentence), std::string::npos);
    }
    // Holds for the failed launches too: php must have been started and recorded its pid, and be
    // gone again.
    client.expect_all_ended();
  }
}

TEST(PhpAdapter, AMissingPhpIsRefusedAtLaunchWithTheSystemsReason) {
  // No php can start from this path, so no pid is recorded and expect_all_ended(), which wants at
  // least one, is not called.
  AdapterClient client("script", "/nonexistent/php");
  client.start(false);
  Json launched = client.response("launch");
  EXPECT_EQ(launched["success"], false);
  EXPECT_EQ(launched["message"],
            "failed to start php: could not start /nonexistent/php: "
            "No such file or directory (os error 2)");
}

TEST(PhpAdapter, TheClientGoingAwayEndsPhp) {
  AdapterClient client("script");
  client.start(true);
  ASSERT_EQ(client.response("launch")["success"], true);
  client.send("configurationDone");
  ASSERT_FALSE(client.event("stopped").is_null());
  // No disconnect is sent: the end of input alone must make the adapter end the stopped php and
  // exit with success.
  client.close_input();
  client.expect_all_ended();
}

}  // namespace
}  // namespace qor::phpdebug
