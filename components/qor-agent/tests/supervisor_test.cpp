// Agent sessions end to end: the supervisor starts the scripted fake agent over real pipes.
#include "qor/agent/supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "agent_sessions.h"
#include "qor/agent/protocol.h"
#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing_sessions;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Host tools that answer from a table: "echo" gives its params, "nothing" null, "slow" answers
// from another thread once a "fast" call has been answered, anything else kErrorUnsupported.
class FakeTools final : public HostToolContext {
 public:
  // done may run before dispatch returns, as for "echo", or later on another thread, as for
  // "slow"; the supervisor has to cope with both.
  void dispatch(std::string method, nlohmann::json params,
                std::function<void(HostToolOutcome)> done) override {
    if (method == "slow") {
      // The thread owns done and its own copy of the shared future, so it uses no member of this
      // object after detaching. The wait is bounded: without a "fast" call, "slow" still answers
      // once kPatience is over.
      std::thread([fast = fast_seen_, done = std::move(done)] {
        fast.wait_for(kPatience);
        done(HostToolOutcome::success("slow"));
      }).detach();
    } else if (method == "fast") {
      done(HostToolOutcome::success("fast"));
      // Set after done has returned, so "slow" is released once the "fast" answer has been handed
      // over. A promise can be fulfilled once, so a second "fast" call on the same object would
      // throw.
      fast_answered_.set_value();
    } else if (method == "echo") {
      done(HostToolOutcome::success({{"echo", std::move(params)}}));
    } else if (method == "nothing") {
      done(HostToolOutcome::success(nullptr));
    } else {
      done(HostToolOutcome::failure(
          rpc_error_new(kErrorUnsupported, "unknown host tool: " + method)));
    }
  }

 private:
  // Declared ahead of fast_seen_, whose initialiser takes its future from this promise.
  std::promise<void> fast_answered_;
  std::shared_future<void> fast_seen_ = fast_answered_.get_future().share();
};

// Starts the runtime with short timings and a factory that makes a new FakeTools at each call, so
// the "fast" latch is not carried from one object to the next. SetUp is virtual, which lets a
// derived fixture choose other timings before the runtime starts.
class Sessions : public AgentSessions {
 protected:
  void SetUp() override { start_runtime(fast_timings()); }
  void start_runtime(AgentTimings timings) {
    AgentSessions::start_runtime(timings,
                                 [](const std::filesystem::path&, std::shared_ptr<PermissionState>,
                                    const std::string&) { return std::make_shared<FakeTools>(); });
  }
};

TEST_F(Sessions, HandshakeGivesReadyAndTheFirstPromptIsRequestTwo) {
  auto started =
      start("s1", fake({"init", "expect=session/prompt", R"(update={"sessionId":"$SESSION","n":1})",
                        R"(update={"sessionId":"$SESSION","n":2})",
                        R"(reply={"stopReason":"end_turn"})", "drain"}));
  ASSERT_TRUE(started && started->ok());
  EXPECT_EQ(started->value().agent.name, "Fake");
  EXPECT_EQ(started->value().protocol_version, 1u);

  std::string init = log_.wait_log("\"method\":\"initialize\"");
  // The fake agent logs each line it receives behind the five characters "recv ", which have to go
  // before the rest parses as JSON.
  nlohmann::json request = nlohmann::json::parse(init.substr(5));
  EXPECT_EQ(request["id"], 1);
  // Compared as raw text because parsing would hide the order of the envelope's members: jsonrpc,
  // id, then method. Thirty characters end inside the word "method".
  EXPECT_EQ(init.substr(5, 30), R"({"jsonrpc":"2.0","id":1,"metho)");
  EXPECT_EQ(request["params"]["protocolVersion"], 1);
  EXPECT_EQ(request["params"]["client"],
            nlohmann::json({{"name", "Quorvane"}, {"version", "0.1.0"}}));
  EXPECT_EQ(request["params"]["workspace"]["name"], tree_.path().filename().string());
  // Pins the advertised list by its length and one position: adding or removing a tool, or moving
  // terminal/run away from index 8, fails here.
  EXPECT_EQ(request["params"]["hostTools"].size(), 12u);
  EXPECT_EQ(request["params"]["hostTools"][8], "terminal/run");
  // Generic params are written with their members in ascending order of name.
  EXPECT_LT(init.find("\"client\""), init.find("\"hostTools\""));
  EXPECT_LT(init.find("\"resume\""), init.find("\"sessionId\""));

  // wait_state yields an index into log_.events(), not the event, and is empty when the state did
  // not turn up.
  auto ready = log_.wait_state("s1", "ready");
  ASSERT_TRUE(ready);
  nlohmann::json event = log_.events()[*ready].second;
  EXPECT_EQ(event["agent"], nlohmann::json({{"name", "Fake"}, {"version", "1"}, {"vendor", ""}}));
  EXPECT_EQ(event["capabilities"]["prompt"], true);
  EXPECT_EQ(event["auth"], nlohmann::json({{"state", "ok"}}));

  auto answer = prompt("s1", "hello");
  auto outcome = await(answer);
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ(outcome->value(), nlohmann::json({{"stopReason", "end_turn"}}));
  nlohmann::json sent = nlohmann::json::parse(log_.wait_log("session/prompt").substr(5));
  EXPECT_EQ(sent["id"], 2);
  EXPECT_EQ(sent["params"]["prompt"], "hello");
  EXPECT_EQ(sent["params"]["guardrails"], guardrails_to_value(Guardrails{}));

  // busy, both updates, then idle: every update written before the answer comes first.
  std::vector<std::string> order;
  // States and updates go into one list, since separate lists could not show that both updates
  // fall between "busy" and "idle".
  for (const Event& e : log_.events()) {
    if (e.first == "agent:update") order.push_back("update " + e.second["n"].dump());
    if (e.first == "agent:state") order.push_back(e.second["state"].get<std::string>());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "busy", "update 1", "update 2", "idle"}));
}

TEST_F(Sessions, TwoParallelPromptsGetTheirOwnAnswers) {
  // The agent reads both prompts before it answers, so two requests are pending at once and each
  // answer has to find its caller by request id.
  start_ok("s1", {"expect=session/prompt", "expect=session/prompt", "echoback", "drain"});
  auto a = prompt("s1", "first");
  auto b = prompt("s1", "second");
  auto first = await(a);
  auto second = await(b);
  ASSERT_TRUE(first && first->ok() && second && second->ok());
  EXPECT_EQ(first->value(), nlohmann::json({{"prompt", "first"}}));
  EXPECT_EQ(second->value(), nlohmann::json({{"prompt", "second"}}));
}

TEST_F(Sessions, PromptFailuresCarryTheirSentence) {
  start_ok("s1", {"expect=session/prompt", "replyerr=-32602:bad params", "expect=session/prompt",
                  "exit=3"});
  auto bad = prompt("s1", "x");
  auto outcome = await(bad);
  ASSERT_TRUE(outcome);
  // The sentence is the agent's message followed by its code in brackets: "bad params" and -32602
  // give "bad params (-32602)".
  EXPECT_EQ(outcome->error(), "bad params (-32602)");

  // The agent dies while the second prompt waits: it fails, and the session reports exited.
  auto dying = prompt("s1", "y");
  outcome = await(dying);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error(), "the agent exited (-32006)");
  EXPECT_TRUE(log_.wait_state("s1", "exited"));
  // The reader's "exited" and the prompt's "idle" come from two tasks, in either order.
  std::vector<std::string> states = log_.states("s1");
  // One "ready", a "busy" and an "idle" for each of the two prompts, and one "exited": 1 + 4 + 1 =
  // 6.
  ASSERT_EQ(states.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(states.begin(), states.begin() + 4),
            (std::vector<std::string>{"ready", "busy", "idle", "busy"}));
  EXPECT_THAT(std::vector<std::string>(states.begin() + 4, states.end()),
              ::testing::UnorderedElementsAre("idle", "exited"));
}

TEST_F(Sessions, DeadAgentIsReapedWhileItsSessionStaysInTheTable) {
  // The agent leaves right after the handshake, with no prompt pending and no stop requested, so
  // the supervisor has to notice the exit by itself.
  int pid = start_ok("s1", {"exit=0"});
  ASSERT_TRUE(log_.wait_state("s1", "exited"));
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  // Still known to the supervisor until the page stops it.
  runtime_->submit(command::Stop{"s1"});
  EXPECT_TRUE(log_.wait_state("s1", "stopped"));
}

TEST_F(Sessions, CancelWithAnUnansweredPromptFailsItThenKills) {
  // The agent reads everything and answers nothing, so the cancel can only end in a kill. Its
  // grandchild shows whether that kill reaches further than the direct child.
  int pid = start_ok("s1", {"grandchild", "expect=session/prompt", "drain"});
  int grandchild = pid_of(log_.wait_log("grandchild "));
  auto answer = prompt("s1", "long");
  // Waits until the agent has read the prompt, so that the cancel meets a request that is really
  // in flight.
  log_.wait_log("session/prompt");
  runtime_->submit(command::Cancel{"s1"});
  auto outcome = await(answer);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error(), "cancelled (-32006)");
  std::string cancel = log_.wait_log("session/cancel");
  // The id is 2^64 - 1, the largest unsigned 64-bit value, far from the prompt ids that count up
  // from the handshake's 1. The whole line is compared, which also pins the member order.
  EXPECT_EQ(cancel, R"(recv {"jsonrpc":"2.0","id":18446744073709551615,"method":"session/cancel",)"
                    R"("params":{"sessionId":"s1"}})");
  EXPECT_TRUE(log_.wait_state("s1", "exited"));
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
}

TEST_F(Sessions, CancelAnsweredInTimeKillsNothing) {
  // reply@0 answers the first request the script expected, the prompt, although the cancel is the
  // one read last.
  int pid = start_ok("s1", {"expect=session/prompt", "expect=session/cancel",
                            R"(reply@0={"stopReason":"cancelled"})", "expect=session/prompt",
                            R"(reply={"stopReason":"end_turn"})", "drain"});
  auto first = prompt("s1", "one");
  log_.wait_log("session/prompt");
  runtime_->submit(command::Cancel{"s1"});
  auto outcome = await(first);
  // An answer that comes in time counts as a success with stopReason "cancelled"; the caller sees
  // an error only when the agent leaves the prompt unanswered.
  ASSERT_TRUE(outcome && outcome->ok());
  EXPECT_EQ(outcome->value()["stopReason"], "cancelled");
  // Give the cancel task its grace period and more: the agent must still be there afterwards.
  std::this_thread::sleep_for(timings_.cancel_grace * 3);
  // A second full exchange shows that the session is still usable, which a living process alone
  // would not prove.
  auto second = prompt("s1", "two");
  outcome = await(second);
  ASSERT_TRUE(outcome && outcome->ok()) << (outcome ? outcome->error() : "");
  EXPECT_TRUE(process_alive(pid));
}

TEST_F(Sessions, StopAlwaysWaitsItsGraceThenKillsTheWholeGroup) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
  };
  // Both scripts start a grandchild, so each case checks the kill of the group, whether or not the
  // agent itself has already left.
  const Case cases[] = {
      {"exits at once on shutdown", {"grandchild", "expect=shutdown", "exit=0"}},
      {"ignores shutdown", {"grandchild", "drain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = std::string("stop-") + c.name;
    int pid = start_ok(id, c.script);
    int grandchild = pid_of(log_.wait_log("grandchild "));
    auto asked = std::chrono::steady_clock::now();
    runtime_->submit(command::Stop{id});
    ASSERT_TRUE(log_.wait_state(id, "stopped"));
    // The lower bound holds for both scripts. An agent that exits at once does not shorten the
    // wait, since its grandchild may still be running.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, timings_.shutdown_grace);
    std::string line = log_.wait_log(R"("method":"shutdown")");
    // The id is 2^64 - 2, one below the id of the cancel request, so the two cannot be confused.
    EXPECT_THAT(line, HasSubstr(R"("id":18446744073709551614,"method":"shutdown","params":{})"));
    // Checked without polling: by the time "stopped" is published the direct child must be gone
    // already. The grandchild gets some time to disappear.
    EXPECT_TRUE(process_gone(pid));
    EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
    // Gone from the table: a prompt now finds no session.
    auto after = prompt(id, "x");
    auto outcome = await(after);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error(), "no such agent session");
  }
}

TEST_F(Sessions, ASlowHandshakeHoldsUpOnlyItsOwnSession) {
  start_ok("quick", {"expect=session/prompt", R"(reply={"stopReason":"end_turn"})", "drain"});
  // The slow agent waits for this file before it answers the handshake, so the test decides when
  // the handshake ends and needs no guessed delay.
  const std::string go = (tree_.path() / "go").string();
  auto [slow_reply, slow_started] = reply_pair<StartOutcome>();
  runtime_->submit(command::Start{"slow",
                                  fake({"waitfile=" + go, "init", "expect=session/prompt",
                                        R"(reply={"stopReason":"late"})", "drain"}),
                                  tree_.path(),
                                  {},
                                  false,
                                  std::move(slow_reply)});
  // Queued behind the start: it must reach the session the start makes, not find none.
  auto slow_answer = prompt("slow", "after the start");

  auto quick_answer = prompt("quick", "meanwhile");
  auto quick = await(quick_answer);
  ASSERT_TRUE(quick && quick->ok()) << (quick ? quick->error() : "");
  EXPECT_EQ(quick->value()["stopReason"], "end_turn");
  // Zero-length waits only look: with the quick session's answer already here, the slow start and
  // its queued prompt must both still be open.
  EXPECT_EQ(slow_started.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(slow_answer.wait_for(0s), std::future_status::timeout);

  // The temporary stream creates the file and closes it at the end of this statement, which lets
  // the slow agent go on.
  std::ofstream(go).put('\n');
  auto started = await(slow_started);
  ASSERT_TRUE(started && started->ok()) << (started ? started->error() : "");
  auto slow = await(slow_answer);
  ASSERT_TRUE(slow && slow->ok()) << (slow ? slow->error() : "");
  EXPECT_EQ(slow->value()["stopReason"], "late");
  // The prompt was submitted before the handshake ended, yet "busy" must not come before "ready".
  EXPECT_EQ(log_.states("slow"), (std::vector<std::string>{"ready", "busy", "idle"}));
}

TEST_F(Sessions, AtTheEndEveryAgentGetsShutdownAndIsGoneBeforeDone) {
  start_ok("quits", {"expect=shutdown", "exit=0"});
  start_ok("stays", {"grandchild", "drain"});
  // Both agents write to one log with the same prefixes, such as "pid ", so the search also
  // matches the session id. rfind(start, 0) == 0 means "begins with". The result is empty if
  // nothing matched in time.
  auto logged = [&](const std::string& session, const std::string& start) -> std::string {
    auto at = log_.wait_for([&](const Event& e) {
      return e.first == "agent:log" && e.second["sessionId"] == session &&
             e.second["message"].get<std::string>().rfind(start, 0) == 0;
    });
    return at ? log_.events()[*at].second["message"].get<std::string>() : std::string();
  };
  const int quits = pid_of(logged("quits", "pid "));
  const int stays = pid_of(logged("stays", "pid "));
  const int grandchild = pid_of(logged("stays", "grandchild "));

  std::promise<void> ended;
  runtime_->shut_down_all([&] { ended.set_value(); });
  // done arrives through a callback, so the test blocks on a promise. The checks below rely on
  // everything being finished at that point.
  ASSERT_EQ(ended.get_future().wait_for(kPatience), std::future_status::ready);
  for (const char* session : {"quits", "stays"}) {
    EXPECT_FALSE(
        logged(session, R"(recv {"jsonrpc":"2.0","id":18446744073709551614,"method":"shutdown")")
            .empty())
        << session;
  }
  // As with a single stop, the direct children must be gone when done is called; just the
  // grandchild is polled for.
  EXPECT_TRUE(process_gone(quits));
  EXPECT_TRUE(process_gone(stays));
  EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
  auto after = prompt("stays", "x");
  EXPECT_EQ(await(after)->error(), "no such agent session");

  // Nothing left to ask: done comes at once.
  std::promise<void> again;
  runtime_->shut_down_all([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(kPatience), std::future_status::ready);
}

TEST_F(Sessions, FailedStartsNameTheAgentAndLeaveNoProcess) {
  struct Case {
    std::vector<std::string> script;
    std::string error;
  };
  // Each script logs its pid before it goes wrong, so the process can be tracked although no
  // session comes of it. The cases are a wrong version, an error answer, a result without `agent`,
  // and an exit before any answer.
  const Case cases[] = {
      {{"pid", "init=2"},
       "protocol mismatch: Scrivlet speaks QAP v1, 'Fake Agent' speaks v2. Update whichever is "
       "older."},
      {{"pid", "init=error", "drain"}, "not today (-32000)"},
      {{"pid", "init=malformed", "drain"},
       "'Fake Agent' sent a malformed initialize result: missing field `agent`"},
      {{"pid", "exit=0"}, "the agent exited (-32006)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string id = "f" + std::to_string(++n);
    auto started = start(id, fake(c.script));
    ASSERT_TRUE(started);
    ASSERT_FALSE(started->ok());
    EXPECT_EQ(started->error(), c.error);
    auto failed = log_.wait_state(id, "failed");
    ASSERT_TRUE(failed);
    // The same sentence has to reach both the caller of start and the page, through the "failed"
    // event.
    EXPECT_EQ(log_.events()[*failed].second["error"], c.error);
    // The reader's end comes first, so the page is left with "failed".
    EXPECT_EQ(log_.states(id).back(), "failed");
    int pid = pid_of(log_.wait_log("pid "));
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
    // Nothing of a failed start is kept.
    auto p = prompt(id, "x");
    EXPECT_EQ(await(p)->error(), "no such agent session");
  }

  AgentSpec missing = fake({});
  // Here no process comes into being at all. Just the start of the sentence is compared, because
  // the reason after it depends on the system.
  missing.command = (tree_.path() / "no-such-agent").string();
  auto started = start("m", missing);
  ASSERT_TRUE(started && !started->ok());
  EXPECT_THAT(started->error(), StartsWith("cannot start agent '" + missing.command + "': "));
}

TEST_F(Sessions, EntryPathFindsTheProgramFirst) {
  auto bin = tree_.mkdir("bin");
  // The copy gets a name of its own in a directory that the entry's PATH names, so the bare
  // command "my-agent" is found only if that PATH is used for the lookup.
  std::filesystem::copy_file(QOR_FAKE_AGENT, bin / "my-agent");
  AgentSpec spec = fake({"init", "err=from the entry's PATH", "drain"});
  spec.command = "my-agent";
  spec.env["PATH"] = bin.string();
  spec.env["FAKE_MARK"] = "1";
  auto started = start("p", spec);
  ASSERT_TRUE(started && started->ok()) << started->error();
  EXPECT_FALSE(log_.wait_log("from the entry's PATH").empty());
}

// Sets the handshake limit to one whole second, which the expected error quotes as "1s". It has to
// be chosen before the runtime starts, hence the separate fixture.
class SlowHandshake : public Sessions {
 protected:
  void SetUp() override {
    AgentTimings t = fast_timings();
    t.initialize_limit = 1s;
    start_runtime(t);
  }
};

TEST_F(SlowHandshake, AHangingHandshakeFailsAfterTheLimitWhileStderrStillArrives) {
  auto started = start("h", fake({"pid", "err=still starting", "hang"}));
  ASSERT_TRUE(started && !started->ok());
  EXPECT_EQ(started->error(), "'Fake Agent' did not answer initialize within 1s");
  // The stderr line must be logged although the handshake never completes, so stderr has to be
  // read while the answer is still awaited.
  EXPECT_FALSE(log_.wait_log("still starting").empty());
  int pid = pid_of(log_.wait_log("pid "));
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

TEST_F(Sessions, AgentRequestsAreServedWithTheirIdUnchanged) {
  // The three calls cover a result with content, a null result that must still be written as
  // "result":null, and a tool that FakeTools does not know.
  start_ok("s1", {R"(call=echo:{"a":1})", "call=nothing:{}", "call=fs/Read:{}", "drain"});
  EXPECT_EQ(log_.wait_log(R"(answer {"jsonrpc":"2.0","id":"call-1")"),
            R"(answer {"jsonrpc":"2.0","id":"call-1","result":{"echo":{"a":1}}})");
  EXPECT_EQ(log_.wait_log(R"(answer {"jsonrpc":"2.0","id":"call-2")"),
            R"(answer {"jsonrpc":"2.0","id":"call-2","result":null})");
  // The failure made with kErrorUnsupported appears on the wire as code -32005, in an "error"
  // member in place of "result".
  EXPECT_EQ(log_.wait_log(R"(answer {"jsonrpc":"2.0","id":"call-3")"),
            R"(answer {"jsonrpc":"2.0","id":"call-3","error":{"code":-32005,)"
            R"("message":"unknown host tool: fs/Read"}})");
}

TEST_F(Sessions, AnswersEchoAnIdBeyond64BitsUnchanged) {
  // The id is about 1.2e22, while 64 bits end near 1.8e19. Read as a number it would turn into a
  // rounded double, so it has to be carried through as text. The request has no params, which
  // reach the tool as null.
  start_ok("s1", {R"(out={"jsonrpc":"2.0","id":12345678901234567890123,"method":"echo"})",
                  "answers=1", "drain"});
  EXPECT_EQ(log_.wait_log("answer "),
            R"(answer {"jsonrpc":"2.0","id":12345678901234567890123,"result":{"echo":null}})");
}

TEST_F(Sessions, AnAgentsUpdatesNamingAnotherSessionNeverReachIt) {
  // s2 really exists, so the planted update cannot be dropped merely because its session is
  // unknown; what counts is which agent sent it.
  start_ok("s2", {"drain"});
  start_ok("s1", {R"(update={"sessionId":"s2","text":"planted"})",
                  R"(update={"sessionId":"$SESSION","text":"own"})", "drain"});
  auto own = log_.wait_for([](const Event& e) {
    return e.first == "agent:update" && e.second.value("text", "") == "own";
  });
  ASSERT_TRUE(own);
  // Lines are handled in order: by the time "own" is out, the planted one has been judged.
  for (const Event& e : log_.events()) {
    if (e.first == "agent:update") {
      EXPECT_EQ(e.second["sessionId"], "s1") << e.second.dump();
    }
  }
  EXPECT_EQ(log_.wait_log("does not own"),
            R"(ignoring session/update for a session this agent does not own: "s2")");
}

TEST_F(Sessions, ASlowToolDoesNotHoldUpTheAnswersOfLaterRequests) {
  // The slow request is sent first, and its tool waits until the fast one is answered. If requests
  // were served one at a time, slow would sit out kPatience and its answer would come first,
  // failing the order check below.
  start_ok("s1", {"send=slow:{}", "send=fast:{}", "answers=2", "drain"});
  std::string fast = log_.wait_log(R"(answer {"jsonrpc":"2.0","id":"send-2")");
  std::string slow = log_.wait_log(R"(answer {"jsonrpc":"2.0","id":"send-1")");
  EXPECT_EQ(fast, R"(answer {"jsonrpc":"2.0","id":"send-2","result":"fast"})");
  EXPECT_EQ(slow, R"(answer {"jsonrpc":"2.0","id":"send-1","result":"slow"})");
  // Gives the position of a log line among the events, or their number if the line is absent,
  // which sorts a missing line last.
  auto at = [&](const std::string& line) {
    auto events = log_.events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].first == "agent:log" && events[i].second["message"] == line) return i;
    }
    return events.size();
  };
  EXPECT_LT(at(fast), at(slow));
}

TEST_F(Sessions, BadBytesAndStrayLinesNeverEndTheSession) {
  start_ok("s1", {"outhex=7bff7d", "out=plain words", "notify=other/thing", "errhex=41ff42",
                  R"(update={"sessionId":"$SESSION","after":true})", "drain"});
  // The script sends this update after the malformed lines, so its arrival shows that the reader
  // carried on past them.
  auto update = log_.wait_for([](const Event& e) { return e.first == "agent:update"; });
  ASSERT_TRUE(update);
  EXPECT_EQ(log_.events()[*update].second, nlohmann::json({{"sessionId", "s1"}, {"after", true}}));
  EXPECT_THAT(log_.wait_log("not valid UTF-8"),
              StartsWith("non-protocol line on stdout (the line is not valid UTF-8): "));
  EXPECT_THAT(log_.wait_log("plain words"), StartsWith("non-protocol line on stdout ("));
  EXPECT_EQ(log_.wait_log("other/thing"), "ignoring unknown notification: other/thing");
  // On stderr the invalid byte ff is replaced by U+FFFD and the rest of the line is kept. The
  // literal is split because B is a hex digit and would otherwise be read as part of the \xBD
  // escape.
  EXPECT_EQ(log_.wait_log("A\xEF\xBF\xBD"),
            "A\xEF\xBF\xBD"
            "B");
  EXPECT_EQ(log_.states("s1"), (std::vector<std::string>{"ready"}));
}

TEST_F(Sessions, StartingAnIdInUseStopsTheOldAgentFirst) {
  int old_pid = start_ok("s1", {"drain"});
  auto started = start("s1", fake({"init", "drain"}));
  ASSERT_TRUE(started && started->ok());
  // No polling here: the new start may report success only after the old process is gone.
  EXPECT_TRUE(process_gone(old_pid));
  // The old agent's "exited" comes before the second "ready", so the page does not take the new
  // session for a dead one.
  EXPECT_EQ(log_.states("s1"), (std::vector<std::string>{"ready", "exited", "ready"}));
}

TEST_F(Sessions, InProcessSessionsAndUnknownIds) {
  auto [opened, opened_future] = reply_pair<std::monostate>();
  runtime_->submit(command::OpenInProcess{"in", tree_.path(), {}, opened});
  ASSERT_TRUE(await(opened_future));
  auto ready = log_.wait_state("in", "ready");
  ASSERT_TRUE(ready);
  // The whole event is compared: with no handshake behind it, "ready" carries no agent,
  // capabilities or auth members.
  EXPECT_EQ(log_.events()[*ready].second,
            nlohmann::json({{"sessionId", "in"}, {"state", "ready"}}));

  auto answer = prompt("in", "x");
  auto outcome = await(answer);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error(), "this agent has no child process");
  // A prompt that is bound to fail still goes through "busy" and "idle", so the page is not left
  // showing a busy session.
  EXPECT_EQ(log_.states("in"), (std::vector<std::string>{"ready", "busy", "idle"}));

  auto [tool, tool_future] = reply_pair<HostToolOutcome>();
  // Host tools need no child process, so the call works in the same session whose prompt has just
  // failed.
  runtime_->submit(command::ToolCall{"in", "echo", {{"q", 1}}, tool});
  auto tool_outcome = await(tool_future);
  ASSERT_TRUE(tool_outcome && tool_outcome->ok());
  EXPECT_EQ(tool_outcome->value(), nlohmann::json({{"echo", {{"q", 1}}}}));

  auto [unknown, unknown_future] = reply_pair<HostToolOutcome>();
  runtime_->submit(command::ToolCall{"nobody", "echo", {}, unknown});
  auto unknown_outcome = await(unknown_future);
  ASSERT_TRUE(unknown_outcome && !unknown_outcome->ok());
  EXPECT_EQ(unknown_outcome->error().code, kErrorSessionGone);
  EXPECT_EQ(unknown_outcome->error().message, "no such agent session");

  // Commands for an unknown id have no reply to fail through. They are queued ahead of the stop
  // for "in", so once that one reports "stopped" they have been handled, and the loop can check
  // that they left no event.
  runtime_->submit(command::Stop{"nobody"});
  runtime_->submit(command::Cancel{"nobody"});
  runtime_->submit(command::Stop{"in"});
  EXPECT_TRUE(log_.wait_state("in", "stopped"));
  for (const Event& e : log_.events()) EXPECT_NE(e.second.value("sessionId", ""), "nobody");
}

TEST_F(Sessions, PolicyAndSandboxCommandsReachTheSession) {
  auto [opened, opened_future] = reply_pair<std::monostate>();
  runtime_->submit(command::OpenInProcess{"in", tree_.path(), {}, opened});
  ASSERT_TRUE(await(opened_future));
  // Fetched before the commands and read after them, so they have to change this shared object;
  // putting a new one in its place would go unnoticed by whoever holds the pointer.
  std::shared_ptr<PermissionState> state = permissions("in");
  ASSERT_TRUE(state);

  SessionPolicy policy;
  policy.auto_approve_edits = true;
  policy.guardrails.ask_remote = false;
  runtime_->submit(command::SetPolicy{"in", policy});
  runtime_->submit(command::Unlock{"in", ".env"});
  runtime_->submit(command::SetPolicy{"nobody", policy});
  // A command after them: once it is answered, the ones before it have been carried out.
  auto [later, later_future] = reply_pair<std::monostate>();
  runtime_->submit(command::OpenInProcess{"other", tree_.path(), {}, later});
  ASSERT_TRUE(await(later_future));
  EXPECT_TRUE(state->policy().auto_approve_edits);
  EXPECT_FALSE(current_guardrails(*state).ask_remote);
  EXPECT_TRUE(state->is_unlocked(".env"));
}

// A supervisor that refuses each command, lets it go inside submit(), keeps it unanswered until
// told to let go, or answers it at once.
class StandInRuntime final : public AgentRuntime {
 public:
  enum class Act { refuse, drop_during_submit, keep, answer };
  explicit StandInRuntime(Act act) : act_(act) {}
  // The command is taken by value, so unless it is kept it is destroyed with the call, and its
  // reply along with it. Refusing and dropping therefore differ just in the return value, which
  // decides the sentence the caller gets.
  bool submit(AgentCommand command) override {
    if (act_ == Act::refuse) return false;
    if (act_ == Act::keep) kept_ = std::move(command);
    if (act_ == Act::answer) std::get<command::OpenInProcess>(command).reply.send({});
    return true;
  }
  void shut_down_all(std::function<void()> done) override { done(); }
  // Destroys the kept command together with its unanswered reply, which is what tells the waiting
  // caller that the request was dropped.
  void let_go() { kept_.reset(); }

 private:
  Act act_;
  std::optional<AgentCommand> kept_;
};

TEST(AgentRequest, AnswersOnceWithTheValueOrTheSentenceOfHowItEnded) {
  using Act = StandInRuntime::Act;
  constexpr std::string_view kNotRunning = "agent supervisor is not running";
  constexpr std::string_view kDropped = "agent supervisor dropped the request";
  struct Case {
    Act act;
    bool value;
    std::string_view failure;
  };
  for (const Case& c :
       {Case{Act::refuse, false, kNotRunning}, Case{Act::drop_during_submit, false, kDropped},
        Case{Act::keep, false, kDropped}, Case{Act::answer, true, ""}}) {
    SCOPED_TRACE(static_cast<int>(c.act));
    StandInRuntime runtime(c.act);
    // A list and not a single value, so that a second answer would show up.
    std::vector<std::pair<bool, std::string>> answers;
    agent_request<std::monostate>(
        runtime,
        [](Reply<std::monostate> reply) {
          return command::OpenInProcess{"s", "/", {}, std::move(reply)};
        },
        [&](std::optional<std::monostate> value, std::string_view failure) {
          answers.emplace_back(value.has_value(), std::string(failure));
        });
    if (c.act == Act::keep) {
      EXPECT_TRUE(answers.empty());  // still waiting for the supervisor
      runtime.let_go();
    }
    // Exactly one answer in each case. Refusal is the delicate one: submit returns false and the
    // reply is also destroyed unanswered, yet the caller must hear "not running" once and no
    // "dropped" besides.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, c.value);
    EXPECT_EQ(answers[0].second, c.failure);
  }
}

}  // namespace
}  // namespace qor::agent
