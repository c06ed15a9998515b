// The session task against the scripted fake adapter: the handshake, refusals, steps, replacing
// and ending sessions, and adapters that do not go by themselves.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

#include "qor/testing/temp_tree.h"
#include "session_harness.h"

namespace qor::dap {
namespace {

using testing::Event;
using testing::SessionHarness;

// One fake adapter's folder: its script in, what it read and its pid out.
struct FakeFolder {
  // The script has to be on disk before the launch, so the constructor writes it. The default is
  // an empty object, which leaves the adapter to its own defaults.
  explicit FakeFolder(const nlohmann::json& script = nlohmann::json::object()) {
    tree.write("fake-dap.json", script.dump());
  }
  std::string root() const { return tree.path().string(); }
  // The fake adapter stands in for the Python interpreter, so the session starts it through its
  // ordinary python launch path. The program path only names a file in the folder; nothing here
  // creates it.
  LaunchConfig config() const {
    LaunchConfig c;
    c.language = "python";
    c.program = root() + "/prog.py";
    c.python_path = QOR_FAKE_DAP_ADAPTER;
    return c;
  }
  // The messages the adapter read, in order.
  std::vector<nlohmann::json> received() const {
    std::vector<nlohmann::json> messages;
    std::ifstream log(tree.path() / "fake-dap.log");
    // A log that does not exist yet fails to open and the loop ends at once, giving an empty list.
    // wait_received relies on that while the adapter is still starting.
    for (std::string line; std::getline(log, line);)
      messages.push_back(nlohmann::json::parse(line));
    return messages;
  }
  std::vector<nlohmann::json> received(const std::string& command) const {
    std::vector<nlohmann::json> found;
    for (auto& m : received()) {
      // A message without a "command" member reads as an empty string here, so it is passed over
      // instead of throwing.
      if (m.value("command", "") == command) found.push_back(m);
    }
    return found;
  }
  bool wait_received(const std::string& command) const {
    // Each poll reads the whole log again, for up to 30 seconds. Tests need this for messages the
    // adapter may read only after the harness call has returned, such as a disconnect.
    return testing::eventually([&] { return !received(command).empty(); });
  }
  pid_t pid(const char* file_name = "fake-dap.pid") const {
    pid_t pid = 0;
    // The file may be absent or still empty, so each try opens a new stream, as a failed one would
    // stay failed. When no number turns up in 30 seconds the result is 0, which is no process of
    // the test's.
    testing::eventually([&] {
      std::ifstream file(tree.path() / file_name);
      return static_cast<bool>(file >> pid);
    });
    return pid;
  }
  qor::testing::TempTree tree;
};

// A short linger; the request limits stay generous, as a loaded machine starts Python slowly.
DapTimings quick() {
  DapTimings t;
  t.request = std::chrono::milliseconds(8000);
  t.initialized = std::chrono::milliseconds(8000);
  t.linger = std::chrono::milliseconds(300);
  return t;
}

// Tells two kinds of "dap:terminated" apart: the one that follows an adapter's own terminated
// event carries an exitCode, while the one sent because the reader ended on a bad frame does not.
bool has_exit_code(const Event& e) { return e.payload.contains("exitCode"); }

TEST(DapSession, HandshakeSendsConfigurationDoneBeforeTheLaunchIsAnswered) {
  SessionHarness harness;
  FakeFolder fake;
  LaunchOutcome launched = harness.launch("s1", fake.config(), fake.root());
  ASSERT_TRUE(launched) << launched.error();
  // Read without waiting, on purpose: if the launch were answered before the adapter had read
  // configurationDone, the log could still be one message short.
  std::vector<nlohmann::json> got = fake.received();
  // Guards the indexing below; the adapter may have logged more than these three.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0]["command"], "initialize");
  EXPECT_EQ(got[0]["seq"], 1);
  EXPECT_EQ(got[0]["arguments"]["adapterID"], "quorvane");
  EXPECT_EQ(got[1]["command"], "launch");
  EXPECT_EQ(got[1]["seq"], 2);
  EXPECT_EQ(got[1]["arguments"]["python"], QOR_FAKE_DAP_ADAPTER);
  EXPECT_EQ(got[2]["command"], "configurationDone");
  EXPECT_EQ(got[2]["seq"], 3);
  EXPECT_EQ(harness.events().count("dap:initialized"), 1u);
}

TEST(DapSession, AnEarlyLaunchAnswerEndsTheWaitAndNeedsNoConfigurationDone) {
  SessionHarness harness;  // the real ten seconds: the launch must not wait them out
  FakeFolder fake(nlohmann::json{{"configurationDone", false}});
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(harness.launch("s1", fake.config(), fake.root()));
  // Nine seconds lies just under the ten-second limit, so a launch that sat out the whole wait for
  // the initialized event would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(9));
  EXPECT_TRUE(fake.received("configurationDone").empty());
}

TEST(DapSession, ALaunchAnsweredBeforeInitializedStillGetsConfigurationDone) {
  SessionHarness harness(quick());
  // The JSON library turns a braced list of string-led pairs into an object, so the extra braces
  // matter: they make afterConfigurationDone an array holding one event object,
  // {"event":"output","body":{"output":"configured"}}.
  FakeFolder fake(nlohmann::json{
      {"launchFirst", true},
      {"afterConfigurationDone", {{{"event", "output"}, {"body", {{"output", "configured"}}}}}}});
  ASSERT_TRUE(harness.launch("s1", fake.config(), fake.root()));
  // Here the launch answer may come back before configurationDone has been read, so the log is
  // polled, unlike in the plain handshake test.
  ASSERT_TRUE(fake.wait_received("configurationDone"));
  EXPECT_EQ(fake.received("configurationDone").size(), 1u);
  // The script ties this output to configurationDone, so its arrival shows that the adapter took
  // the message and that events still flow to the page.
  EXPECT_TRUE(harness.events().wait_count("dap:output", 1));
}

TEST(DapSession, AnAdapterThatEndsItsSessionIsDisconnectedAndDropped) {
  SessionHarness harness(quick());
  // With "linger" the adapter does not leave by itself after the disconnect, so the process check
  // at the end depends on the kill after the linger time.
  FakeFolder fake(nlohmann::json{
      {"linger", true},
      {"afterLaunch",
       {{{"event", "exited"}, {"body", {{"exitCode", 0}}}}, {{"event", "terminated"}}}}});
  ASSERT_TRUE(harness.launch("s1", fake.config(), fake.root()));
  pid_t pid = fake.pid();
  // No Terminate was sent: the adapter's own terminated event is what makes the session disconnect
  // it.
  ASSERT_TRUE(fake.wait_received("disconnect"));
  EXPECT_EQ(fake.received("disconnect")[0]["arguments"]["terminateDebuggee"], true);
  EXPECT_EQ(harness.stack_trace("s1", 1).error(), "no session s1");
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(pid); }));
}

TEST(DapSession, AReplacedAdapterEndingLateLeavesTheNewSessionAlone) {
  SessionHarness harness(quick());
  // The first adapter reports its end only when told to disconnect, which happens while the second
  // launch is taking over the same id.
  FakeFolder first(nlohmann::json{{"onDisconnect", {{{"event", "terminated"}}}}});
  // An empty frame list is still a successful answer, so the stack trace below fails only if the
  // session is gone or broken.
  FakeFolder second(
      nlohmann::json{{"answers", {{"stackTrace", {{"stackFrames", nlohmann::json::array()}}}}}});
  ASSERT_TRUE(harness.launch("s1", first.config(), first.root()));
  ASSERT_TRUE(harness.launch("s1", second.config(), second.root()));
  // The first adapter's terminated has queued its drop by the time its page event is seen.
  ASSERT_TRUE(harness.events().wait_count("dap:terminated", 1, has_exit_code));
  // This request is queued behind the old adapter's drop. If the drop went by id alone it would
  // remove the new session, and the answer would be "no session s1".
  EXPECT_TRUE(harness.stack_trace("s1", 1));
  EXPECT_TRUE(second.received("disconnect").empty());
}

TEST(DapSession, ARefusedLaunchFailsDisconnectsAndLeavesNoSession) {
  SessionHarness harness(quick());
  // The first case passes the adapter's message on, the second has none and gets the fixed text.
  // Both turns use the id s1, so the second also shows that a refused launch leaves the id free.
  for (const auto& [launch, expected] : std::vector<std::pair<nlohmann::json, std::string>>{
           {{{"success", false}, {"message", "program not found"}},
            "launch failed: program not found"},
           {{{"success", false}}, "launch failed: adapter refused the launch"}}) {
    FakeFolder fake(nlohmann::json{{"launch", launch}});
    LaunchOutcome launched = harness.launch("s1", fake.config(), fake.root());
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error(), expected);
    ASSERT_TRUE(fake.wait_received("disconnect"));
    // The whole object is compared, so an added or missing argument fails too.
    EXPECT_EQ(fake.received("disconnect")[0]["arguments"],
              nlohmann::json::parse(R"({"restart":false,"terminateDebuggee":true})"));
    EXPECT_EQ(harness.stack_trace("s1", 1).error(), "no session s1");
    pid_t pid = fake.pid();
    EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(pid); }));
  }
}

TEST(DapSession, StepsNameTheThreadOfTheLastStop) {
  SessionHarness harness(quick());
  FakeFolder fake(nlohmann::json{
      {"onStep", {{{"event", "stopped"}, {"body", {{"reason", "step"}, {"threadId", 7}}}}}}});
  ASSERT_TRUE(harness.launch("s1", fake.config(), fake.root()));
  // No thread is known yet, so this step goes out with threadId 0. The scripted stop it causes
  // names thread 7, which the later commands must use.
  harness.supervisor().send(command::Next{"s1"});  // before any stop
  // The stop has to be seen before the next commands are sent, or they could still carry thread 0.
  ASSERT_TRUE(harness.events().wait_count("dap:stopped", 1));
  harness.supervisor().send(command::Next{"s1"});
  harness.supervisor().send(command::StepIn{"s1"});
  harness.supervisor().send(command::StepOut{"s1"});
  harness.supervisor().send(command::Continue{"s1"});
  harness.supervisor().send(command::Pause{"s1"});
  // Pause is sent last and the adapter logs messages in the order it reads them, so once it is
  // there the earlier steps are too.
  ASSERT_TRUE(fake.wait_received("pause"));
  auto next = fake.received("next");
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0]["arguments"], nlohmann::json::parse(R"({"threadId":0,"singleThread":false})"));
  EXPECT_EQ(next[1]["arguments"], nlohmann::json::parse(R"({"threadId":7,"singleThread":false})"));
  EXPECT_EQ(fake.received("stepIn")[0]["arguments"]["threadId"], 7);
  EXPECT_EQ(fake.received("stepOut")[0]["arguments"]["threadId"], 7);
  EXPECT_EQ(fake.received("continue")[0]["arguments"]["threadId"], 7);
  // Unlike the steps, pause carries no singleThread member.
  EXPECT_EQ(fake.received("pause")[0]["arguments"], nlohmann::json::parse(R"({"threadId":7})"));
}

TEST(DapSession, ALaunchUnderAnIdInUseDisconnectsTheOldAdapterFirst) {
  SessionHarness harness(quick());
  FakeFolder first;
  FakeFolder second;
  ASSERT_TRUE(harness.launch("s1", first.config(), first.root()));
  ASSERT_TRUE(harness.launch("s1", second.config(), second.root()));
  // Not polled: the old adapter must have read its disconnect by the time the second launch is
  // answered.
  auto disconnect = first.received("disconnect");
  ASSERT_EQ(disconnect.size(), 1u);
  EXPECT_EQ(disconnect[0]["arguments"]["terminateDebuggee"], true);
  EXPECT_TRUE(second.received("disconnect").empty());
}

TEST(DapSession, TerminateDisconnectsOnceAndAStayingAdapterIsKilled) {
  SessionHarness harness(quick());
  FakeFolder fake(nlohmann::json{{"linger", true}});
  ASSERT_TRUE(harness.launch("s1", fake.config(), fake.root()));
  pid_t pid = fake.pid();
  harness.supervisor().send(command::Terminate{"s1"});
  // The second Terminate finds the session already ended and must not send another disconnect.
  harness.supervisor().send(command::Terminate{"s1"});
  ASSERT_TRUE(fake.wait_received("disconnect"));
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(pid); }));
  EXPECT_TRUE(harness.events().wait_count("dap:terminated", 1));
  // Counted only after the process is gone, when nothing more can be added to the log.
  EXPECT_EQ(fake.received("disconnect").size(), 1u);
}

TEST(DapSession, AKilledAdapterTakesItsDebuggeeInAGroupOfItsOwnAlong) {
  SessionHarness harness(quick());
  FakeFolder fake(nlohmann::json{{"linger", true}, {"debuggee", true}});
  ASSERT_TRUE(harness.launch("s1", fake.config(), fake.root()));
  pid_t adapter = fake.pid();
  pid_t debuggee = fake.pid("fake-dap.child");
  // A pid of 0 means the file never appeared, and the checks below would then say nothing about a
  // debuggee.
  ASSERT_GT(debuggee, 0);
  harness.supervisor().send(command::Terminate{"s1"});
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(adapter); }));
  // The debuggee is the adapter's child, not the test's, so the test cannot reap it; process_gone
  // therefore also accepts a zombie.
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(debuggee); }));
}

// An adapter killed from outside ends its session's reader, and is reaped at once: its session
// stays until the page ends it, and a process left unreaped would sit in the table until then.
TEST(DapSession, AnAdapterKilledFromOutsideIsReapedWhileItsSessionStays) {
  SessionHarness harness(quick());
  FakeFolder fake;
  ASSERT_TRUE(harness.launch("s1", fake.config(), fake.root()));
  pid_t pid = fake.pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(harness.events().wait_count("dap:terminated", 1));
  // process_gone would not do here, as it counts a zombie as gone. A zombie still answers signal
  // 0, so only ESRCH proves that the adapter was reaped.
  EXPECT_TRUE(testing::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }))
      << "the killed adapter " << pid << " was not reaped";
}

TEST(DapSession, AnOversizedFrameEndsTheReaderAndTheAdapterIsKilled) {
  SessionHarness harness(quick());
  // One header line of 9010 bytes: 8 for the name and separator, 9000 of filler and 2 for the line
  // end.
  FakeFolder fake(
      nlohmann::json{{"linger", true}, {"raw", "X-Junk: " + std::string(9000, 'a') + "\r\n"}});
  ASSERT_TRUE(harness.launch("s1", fake.config(), fake.root()));
  pid_t pid = fake.pid();
  ASSERT_TRUE(harness.events().wait_count("dap:terminated", 1));
  // The reader gave up by itself, with no terminated event from the adapter, so there is no exit
  // code to report.
  EXPECT_EQ(harness.events().count("dap:terminated", has_exit_code), 0u);
  // The session stays in the table; its adapter is gone all the same.
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(pid); }));
}

// Copying a value recurses once per level: a frame nested a hundred thousand deep is a broken
// adapter's output, refused before anything reads it.
TEST(DapSession, AFrameNestedTooDeepEndsTheReaderAndTheAdapterIsKilled) {
  SessionHarness harness(quick());
  std::string body = R"({"type":"event","event":"output","body":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  // The length is right (40 + 200000 + 1 = 200041 bytes) and the brackets balance, so the frame is
  // not refused for a bad header or broken JSON.
  std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  FakeFolder fake(nlohmann::json{{"linger", true}, {"raw", frame}});
  ASSERT_TRUE(harness.launch("s1", fake.config(), fake.root()));
  pid_t pid = fake.pid();
  ASSERT_TRUE(harness.events().wait_count("dap:terminated", 1));
  // Had the frame been accepted, it would have reached the page as an output event.
  EXPECT_EQ(harness.events().count("dap:output"), 0u);
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(pid); }));
}

TEST(DapSession, ASilentAdapterTimesOutAndIsKilled) {
  DapTimings timings = quick();
  // Both limits are lowered, since the silent adapter sends neither an answer nor the initialized
  // event and the test has to wait a limit out.
  timings.request = std::chrono::milliseconds(1000);
  timings.initialized = std::chrono::milliseconds(1000);
  SessionHarness harness(timings);
  FakeFolder fake(nlohmann::json{{"silent", true}, {"linger", true}});
  LaunchOutcome launched = harness.launch("s1", fake.config(), fake.root());
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "launch failed: launch timed out");
  pid_t pid = fake.pid();
  EXPECT_TRUE(testing::eventually([&] { return testing::process_gone(pid); }));
}

TEST(DapSession, RequestsAndTheirAnswers) {
  SessionHarness harness(quick());
  nlohmann::json answers = {
      {"stackTrace",
       {{"stackFrames",
         {{{"id", 11},
           {"name", "<module>"},
           {"source", {{"path", "/p.py"}}},
           {"line", 3},
           {"column", 1}}}}}},
      {"scopes", {{"scopes", {{{"name", "Locals"}, {"variablesReference", 5}}}}}},
      {"variables", {{"variables", {{{"name", "x"}, {"value", "41"}, {"type", "int"}}}}}},
      {"setBreakpoints", {{"breakpoints", {{{"verified", true}}}}}}};
  FakeFolder fake(nlohmann::json{{"answers", answers}});
  ASSERT_TRUE(harness.launch("s1", fake.config(), fake.root()));

  FramesOutcome frames = harness.stack_trace("s1", 1);
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames.value().size(), 1u);
  EXPECT_EQ(frames.value()[0], (DapStackFrame{11, "<module>", "/p.py", 3, 1}));
  // The caller gives only the thread; the session adds the start frame and the limit of 20 levels.
  EXPECT_EQ(fake.received("stackTrace")[0]["arguments"],
            nlohmann::json::parse(R"({"threadId":1,"startFrame":0,"levels":20})"));

  ValueOutcome scopes = harness.scopes("s1", 11);
  ASSERT_TRUE(scopes);
  // Scopes come back as the adapter's whole response, so the data sits under "body", whereas
  // frames and variables are decoded into their own types.
  EXPECT_EQ(scopes.value()["body"]["scopes"][0]["variablesReference"], 5);
  EXPECT_EQ(scopes.value()["type"], "response");

  VariablesOutcome variables = harness.variables("s1", 5);
  ASSERT_TRUE(variables);
  // The scripted variable has no variablesReference, which decodes as 0.
  EXPECT_EQ(variables.value()[0], (DapVariable{"x", "41", 0, "int"}));

  ValueOutcome empty = harness.set_breakpoints("s1", {});
  ASSERT_TRUE(empty);
  // With no breakpoints there is no file to name, so the session answers by itself with a bare
  // object that has no "body" around it, and the adapter hears nothing.
  EXPECT_EQ(empty.value(), nlohmann::json::parse(R"({"breakpoints":[]})"));
  EXPECT_TRUE(fake.received("setBreakpoints").empty());

  ValueOutcome set = harness.set_breakpoints("s1", {{"/b.py", 4, std::nullopt, "2"},
                                                    {"/a.py", 1, "x > 1", std::nullopt},
                                                    {"/b.py", 2, std::nullopt, std::nullopt}});
  ASSERT_TRUE(set);
  EXPECT_EQ(set.value()["body"]["breakpoints"][0]["verified"], true);
  auto sent = fake.received("setBreakpoints");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    // Requests are told apart by path because the order of the files is not part of what is
    // tested.
    if (request["arguments"]["source"]["path"] == "/b.py") {
      // Conditions that are not set are left out, not sent as null.
      EXPECT_EQ(request["arguments"]["breakpoints"],
                nlohmann::json::parse(R"([{"line":4,"hitCondition":"2"},{"line":2}])"));
    } else {
      EXPECT_EQ(request["arguments"]["breakpoints"],
                nlohmann::json::parse(R"([{"line":1,"condition":"x > 1"}])"));
    }
  }
  // Every request of the connection drew from one counter.
  std::vector<nlohmann::json> all = fake.received();
  // For example initialize has 1, launch 2, configurationDone 3 and stackTrace 4; a gap or a
  // repeat would shift the rest.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["seq"], i + 1);
}

TEST(DapSession, UnknownSessionsAndLaunchesThatCannotStart) {
  SessionHarness harness(quick());
  EXPECT_EQ(harness.stack_trace("nope", 1).error(), "no session nope");
  EXPECT_EQ(harness.scopes("nope", 1).error(), "no session nope");
  EXPECT_EQ(harness.variables("nope", 1).error(), "no session nope");
  // The list is empty, yet the answer is an error: the session is looked up before the shortcut
  // for empty lists applies.
  EXPECT_EQ(harness.set_breakpoints("nope", {}).error(), "no session nope");
  harness.supervisor().send(command::Continue{"nope"});  // nothing happens

  FakeFolder fake;
  LaunchConfig config = fake.config();
  // Language names are matched by case, so "Python" is refused although "python" works.
  config.language = "Python";
  EXPECT_EQ(harness.launch("s1", config, fake.root()).error(), "unsupported language: Python");
  // Neither php nor its adapter is there to start: the test program has no adapter beside it.
  config.language = "php";
  std::string php = harness.launch("s1", config, fake.root()).error();
  // rfind with position 0 is a prefix test; the rest of the text depends on the system.
  EXPECT_EQ(php.rfind("failed to spawn adapter: ", 0), 0u) << php;
  config.language = "python";
  config.python_path = fake.root() + "/no-such-python";
  LaunchOutcome missing = harness.launch("s1", config, fake.root());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("failed to spawn adapter: ", 0), 0u) << missing.error();
  // The system's reason alone follows, not the process layer's own sentence again.
  EXPECT_EQ(missing.error().find("could not start"), std::string::npos) << missing.error();
  // Checked before the last launch, since a successful one does send events.
  EXPECT_TRUE(harness.events().copy().empty());
  // The task goes on after failed launches.
  EXPECT_TRUE(harness.launch("s1", fake.config(), fake.root()));
}

}  // namespace
}  // namespace qor::dap
