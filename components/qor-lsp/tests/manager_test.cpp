/*
 * Drives the language server manager end to end against a scripted fake server and checks its
 * events, its answers and the bytes it writes. Most tests build a ManagerHarness, install the fake
 * under a server's name with fake(), then send notifications with put() and requests with hover()
 * or ask(). Results are read back from the recorded events, from the log of what a fake read,
 * which frames_read() splits, and from the log of its starts. put() does not wait for a message to
 * take effect, so a test first waits for an event or for the answer to a later request.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "lsp_harness.h"
#include "qor/lsp/framing.h"
#include "qor/lsp/uri.h"

namespace qor::lsp {
namespace {

using testing::ManagerHarness;
using namespace std::chrono_literals;

using Strings = std::vector<std::string>;

using testing::starting;
// Carries the default 60 s handshake limit, so it fits harnesses that leave the second timing
// alone; a test that shortens it has to build its own text.
const std::string kStartingRust = starting("rust-analyzer");

// The frames a fake read, split apart again.
std::vector<std::string> frames_read(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t header_end = bytes.find("\r\n\r\n", pos);
    if (header_end == std::string::npos) break;
    // Content-Length has to be the first and only header: its name, colon and space take 16
    // characters, and the digits run up to the blank line.
    std::size_t length = std::stoul(bytes.substr(pos + 16, header_end - pos - 16));
    // With "Content-Length: 52" the header ends at offset 18, so the frame ends at 18 + 4 + 52 =
    // 74, where the next one begins.
    std::size_t end = header_end + 4 + length;
    // substr stops at the end of the bytes, so a body cut short comes out as a shorter last frame
    // and the loop then ends.
    out.push_back(bytes.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// The document is opened before any server runs, so the manager has to start one, finish the
// handshake and only then send the didOpen. The version -1 must pass through unchanged.
TEST(LspManager, StartsWithByteExactHandshakeThenSendsTheDocument) {
  ManagerHarness h;
  h.fake("rust-analyzer");
  h.put(message::DidOpen{h.path("src/main.rs"), "rust", "fn main() {}", -1});
  // The diagnostics follow the didOpen, so once they are in, both states are recorded and the log
  // holds all three frames.
  ASSERT_TRUE(h.events().wait_for("lsp:diagnostics", 1));
  EXPECT_EQ(h.events().states(), (Strings{kStartingRust, "ready"}));

  std::string root_uri = lsp_path_to_uri(h.root().string());
  std::string uri = root_uri + "/src/main.rs";
  EXPECT_EQ(h.events().of("lsp:diagnostics")[0]["uri"], uri);
  // The harness root has a space, a # and an é in its name, which must become %20, %23 and the two
  // UTF-8 bytes %C3%A9.
  EXPECT_NE(root_uri.find("work%20space%20%231%20%C3%A9"), std::string::npos);

  auto frames = frames_read(ManagerHarness::read(h.log_path("rust-analyzer")));
  ASSERT_EQ(frames.size(), 3u);
  // The keys stand in alphabetical order because nlohmann::json sorts object keys when it dumps
  // them. The process id is this test's own, since the manager runs inside it.
  std::string initialize =
      R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{"textDocument":{)"
      R"("completion":{"completionItem":{"documentationFormat":["plaintext","markdown"],"snippetSupport":false},"contextSupport":true},)"
      R"("definition":{},"formatting":{"dynamicRegistration":false},"hover":{"contentFormat":["markdown","plaintext"]},)"
      R"("publishDiagnostics":{"relatedInformation":true,"versionSupport":false},"references":{},)"
      R"("rename":{"prepareSupport":false},"synchronization":{"didSave":true,"dynamicRegistration":false,"willSave":false}},)"
      R"("workspace":{"workspaceFolders":true}},"processId":)" +
      std::to_string(getpid()) + R"(,"rootUri":")" + root_uri +
      R"(","workspaceFolders":[{"name":"workspace","uri":")" + root_uri + R"("}]}})";
  EXPECT_EQ(frames[0],
            "Content-Length: " + std::to_string(initialize.size()) + "\r\n\r\n" + initialize);
  EXPECT_EQ(
      frames[1],
      "Content-Length: 52\r\n\r\n{\"jsonrpc\":\"2.0\",\"method\":\"initialized\",\"params\":{}}");
  std::string did_open =
      R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{)"
      R"("languageId":"rust","text":"fn main() {}","uri":")" +
      uri + R"(","version":-1}}})";
  // This header comes from lsp_frame itself, so it proves the body; the two frames above pin the
  // header format with text written out here.
  EXPECT_EQ(frames[2], lsp_frame(nlohmann::json::parse(did_open)));
}

TEST(LspManager, SendsEachRequestWithItsParamsAndIdsFromOne) {
  ManagerHarness h;
  h.fake("rust-analyzer");
  std::string file = h.path("a.rs");
  nlohmann::json document = {{"uri", lsp_path_to_uri(file)}};
  // The line is the largest 32-bit unsigned value, which would show up as -1 or a rounded number
  // if it passed through a narrower or signed type.
  nlohmann::json position = {{"line", 4294967295u}, {"character", 7}};

  auto hover = h.ask(message::Hover{file, 4294967295u, 7, {}});
  ASSERT_TRUE(hover);
  EXPECT_EQ((*hover)["contents"]["value"], "hover 4294967295:7");

  struct Case {
    std::optional<nlohmann::json> answer;
    const char* method;
    nlohmann::json params;
  };
  // A braced list is evaluated from first to last and ask() blocks until its answer, so completion
  // gets id 3 and formatting id 7. The fake's answers carry the method and params it received.
  const Case cases[] = {
      {h.ask(message::Completion{file, 4294967295u, 7, {}}),
       "textDocument/completion",
       {{"textDocument", document}, {"position", position}, {"context", {{"triggerKind", 1}}}}},
      {h.ask(message::Definition{file, 4294967295u, 7, {}}),
       "textDocument/definition",
       {{"textDocument", document}, {"position", position}}},
      {h.ask(message::References{file, 4294967295u, 7, {}}),
       "textDocument/references",
       {{"textDocument", document},
        {"position", position},
        {"context", {{"includeDeclaration", true}}}}},
      {h.ask(message::Rename{file, 4294967295u, 7, "renamed", {}}),
       "textDocument/rename",
       {{"textDocument", document}, {"position", position}, {"newName", "renamed"}}},
      {h.ask(message::Formatting{file, 0, false, {}}),
       "textDocument/formatting",
       {{"textDocument", document}, {"options", {{"tabSize", 0}, {"insertSpaces", false}}}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.answer) << c.method;
    EXPECT_EQ((*c.answer)["method"], c.method);
    EXPECT_EQ((*c.answer)["params"], c.params) << c.method;
  }
  auto frames = frames_read(ManagerHarness::read(h.log_path("rust-analyzer")));
  std::vector<std::uint64_t> ids;
  for (const std::string& frame : frames) {
    auto message = nlohmann::json::parse(frame.substr(frame.find("\r\n\r\n") + 4));
    // Notifications have no id, so "initialized" is skipped. Initialize took 1, the hover 2 and
    // the five cases 3 to 7.
    if (message.contains("id")) ids.push_back(message["id"].get<std::uint64_t>());
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));

  // Changes go whole, as the one content change; with no server running nothing is sent.
  h.put(message::DidChange{file, "new text", 3});
  h.put(message::DidClose{file});
  EXPECT_EQ(h.hover("x.md"), nlohmann::json(nullptr));  // no language: null, nothing started
  ASSERT_TRUE(h.hover("a.rs"));                         // the server has read everything before it
  frames = frames_read(ManagerHarness::read(h.log_path("rust-analyzer")));
  // Eight frames came before: initialize, initialized, the hover and five requests. The change is
  // therefore frame 8, the close frame 9 and the last hover frame 10.
  ASSERT_EQ(frames.size(), 11u);
  EXPECT_NE(frames[8].find(R"("contentChanges":[{"text":"new text"}])"), std::string::npos);
  EXPECT_NE(frames[9].find(R"("method":"textDocument/didClose","params":{"textDocument":{"uri")"),
            std::string::npos);
}

TEST(LspManager, AnswersNullForErrorRepliesSilenceAndUnknownPaths) {
  // This shortens the deadline of a request; the handshake keeps its 60 s, as the starting texts
  // below show.
  ManagerHarness h(LspTimings{2000ms});
  h.fake("rust-analyzer", "--error-replies");
  h.fake("intelephense", "--silent");
  // Comparing with a JSON null demands a real answer: a dropped request gives nullopt, which would
  // not be equal.
  EXPECT_EQ(h.hover("a.rs"), nlohmann::json(nullptr));
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(h.hover("a.php"), nlohmann::json(nullptr));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 2000ms);  // waited out the deadline
  EXPECT_EQ(h.hover("README"), nlohmann::json(nullptr));
  // Neither the error reply nor the silence counts as a death, and README, which has no language,
  // adds no state.
  EXPECT_EQ(h.events().states(),
            (Strings{kStartingRust, "ready", starting("intelephense"), "ready"}));
}

TEST(LspManager, ReportsAMissingServerOnceAndNeverStartsOneForChanges) {
  // The harness cuts PATH down to its own empty bin folder, so a pyright installed on the machine
  // is not found.
  ManagerHarness h;
  h.put(message::DidOpen{h.path("a.py"), "python", "x = 1", 1});
  h.put(message::DidOpen{h.path("b.py"), "python", "y = 1", 1});
  h.put(message::DidChange{h.path("c.rs"), "fn x() {}", 2});
  // The answer shows that the three messages before it were handled. It is also a third need for
  // the missing server, which must not be reported again.
  EXPECT_EQ(h.hover("a.py"), nlohmann::json(nullptr));
  EXPECT_EQ(h.events().states(), (Strings{"missing: pyright-langserver not found on PATH"}));
  // A language no row serves: a Restart leaves only its counter.
  h.put(message::Restart{"markdown"});
  EXPECT_EQ(h.hover("a.py"), nlohmann::json(nullptr));
  EXPECT_EQ(h.events().of("lsp:status").size(), 1u);
}

TEST(LspManager, RestartsADeadServerThreeTimesThenReportsFailed) {
  ManagerHarness h;
  // The fake answers one request and then exits with code 1, so each round of the loop is one
  // start and one death.
  h.fake("rust-analyzer", "--exit-after-answer 1");
  for (int death = 1; death <= 4; ++death) {
    ASSERT_TRUE(h.hover("a.rs").has_value());
    // Each round adds starting, ready and exited, so round 2 waits for 6 events. Without the wait
    // the next hover could reach the process before its death is noticed.
    ASSERT_TRUE(h.events().wait_for("lsp:status", static_cast<std::size_t>(3 * death)));
    // Changes for a dead server neither restart nor count.
    h.put(message::DidChange{h.path("a.rs"), "", 1});
  }
  // This is the fifth need. The first start and three restarts are used up, so it gets null, and
  // the second hover shows that "failed" is reported once.
  EXPECT_EQ(h.hover("a.rs"), nlohmann::json(nullptr));
  EXPECT_EQ(h.hover("a.rs"), nlohmann::json(nullptr));
  Strings expected;
  for (int i = 0; i < 4; ++i) {
    expected.insert(expected.end(),
                    {kStartingRust, "ready", "exited: rust-analyzer exited with code 1"});
  }
  expected.push_back(
      "failed: rust-analyzer exited 3 times in a row; not restarting again on its own");
  EXPECT_EQ(h.events().states(), expected);
  auto exited = h.events().of("lsp:status")[2];
  EXPECT_EQ(exited["exitCode"], 1);
  EXPECT_EQ(h.spawns("rust-analyzer").size(), 4u);

  // Restart starts it at once and counts from 0 again.
  h.put(message::Restart{"rust"});
  // Four rounds of three states and one "failed" make 13; the restart adds starting and ready. No
  // request follows, so this server stays up.
  ASSERT_TRUE(h.events().wait_for("lsp:status", 15));
  auto states = h.events().states();
  EXPECT_EQ(Strings(states.begin() + 13, states.end()), (Strings{kStartingRust, "ready"}));
  EXPECT_EQ(h.spawns("rust-analyzer").size(), 5u);
}

TEST(LspManager, RestartOfARunningServerReplacesItWithoutAnExitEvent) {
  ManagerHarness h;
  h.fake("rust-analyzer");
  ASSERT_TRUE(h.hover("a.rs").has_value());
  // The pid is taken before the restart, because the old process has to be checked after the new
  // one has taken its place.
  pid_t first = h.spawns("rust-analyzer").at(0);
  h.put(message::Restart{"rust"});
  ASSERT_TRUE(h.hover("a.rs").has_value());
  EXPECT_EQ(h.events().states(), (Strings{kStartingRust, "ready", kStartingRust, "ready"}));
  EXPECT_TRUE(ManagerHarness::gone(first));
  // The new server numbers its requests from 1 again.
  std::vector<std::uint64_t> ids;
  for (const std::string& frame : frames_read(ManagerHarness::read(h.log_path("rust-analyzer")))) {
    auto message = nlohmann::json::parse(frame.substr(frame.find("\r\n\r\n") + 4));
    if (message.contains("id")) ids.push_back(message["id"].get<std::uint64_t>());
  }
  // Both processes write to the same log, one after the other: initialize is 1 and the hover 2 in
  // each.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 1, 2}));
}

// A start whose process began and then failed (it exits in the handshake, or never answers
// initialize within the handshake's limit) counts toward the limit, and the texts say which; a
// missing binary is still tried freely.
TEST(LspManager, CountsHandshakeFailuresTowardTheRestartLimit) {
  // A request gets 200 ms and the handshake 300 ms, so the starting texts name 300 ms here.
  ManagerHarness h(LspTimings{200ms, 300ms});
  h.fake("rust-analyzer", "--exit-in-handshake 2");
  // Four needs start a process that exits at once, the first start and three restarts; the last
  // two are refused without a new start.
  for (int need = 0; need < 6; ++need) EXPECT_EQ(h.hover("a.rs"), nlohmann::json(nullptr));
  auto states = h.events().states();
  EXPECT_EQ(std::count(states.begin(), states.end(), starting("rust-analyzer", "300 ms")), 4);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(),
            "failed: rust-analyzer exited 3 times in a row; not restarting again on its own");
  EXPECT_EQ(std::count(states.begin(), states.end(),
                       "spawn_failed: rust-analyzer: exited before answering initialize"),
            4);

  // The count belongs to each server: this one begins at zero in the same manager although
  // rust-analyzer has already been given up.
  h.fake("intelephense", "--no-initialize-answer");
  // Four starts run into the 300 ms limit and the fifth need is refused.
  for (int need = 0; need < 5; ++need) EXPECT_EQ(h.hover("a.php"), nlohmann::json(nullptr));
  states = h.events().states();
  EXPECT_EQ(std::count(states.begin(), states.end(), starting("intelephense", "300 ms")), 4);
  EXPECT_EQ(std::count(states.begin(), states.end(),
                       "spawn_failed: intelephense: LSP request 'initialize' timed out"),
            4);
  EXPECT_EQ(
      states.back(),
      "failed: intelephense failed to start 3 times in a row; not restarting again on its own");
}

// A server that is only slow to answer initialize (a big project, a loaded machine) is no death:
// it has the handshake's own limit, becomes ready and counts nothing.
TEST(LspManager, ASlowHandshakeBecomesReadyAndCountsNothing) {
  ManagerHarness h;
  // The delay is longer than the harness's 5 s request deadline but below the 60 s for the
  // handshake, so the waiting hover must not be timed out while the server starts. It also has to
  // stay below the 30 s that ask() waits.
  h.fake("rust-analyzer", "--initialize-delay 12000");
  auto hover = h.hover("a.rs");
  ASSERT_TRUE(hover.has_value());
  EXPECT_TRUE(hover->is_object());
  EXPECT_EQ(h.events().states(), (Strings{kStartingRust, "ready"}));
  EXPECT_EQ(h.spawns("rust-analyzer").size(), 1u);
}

// A frame past the caps, or one the reader cannot read, ends that server: it is reported exited
// and started again at the next need, not left looking ready.
TEST(LspManager, AReaderThatStopsEndsItsServer) {
  for (const char* kind : {"huge-length", "long-header", "malformed"}) {
    SCOPED_TRACE(kind);
    // Each kind gets a manager of its own, so one kind's death does not count toward the next
    // one's limit.
    ManagerHarness h(LspTimings{1500ms});
    h.fake("rust-analyzer", std::string("--bad-frame ") + kind);
    // Initialize is answered well; the first request gets the broken frame.
    EXPECT_EQ(h.hover("a.rs"), nlohmann::json(nullptr));
    ASSERT_TRUE(h.events().wait_for("lsp:status", 3));
    EXPECT_EQ(h.events().states(),
              (Strings{kStartingRust, "ready", "exited: rust-analyzer was terminated"}));
    // The process did not exit by itself, so there is no code to report and the field is left out
    // instead of holding a made-up number.
    EXPECT_FALSE(h.events().of("lsp:status")[2].contains("exitCode"));
    EXPECT_TRUE(ManagerHarness::gone(h.spawns("rust-analyzer").at(0)));
    (void)h.hover("a.rs");
    // The second hover matters only as a need that starts the server again; its answer is ignored.
    auto states = h.events().states();
    EXPECT_EQ(std::count(states.begin(), states.end(), kStartingRust), 2);
  }
}

// A write that fails (the server closed its input but runs on) marks the server dead: the next
// need replaces it instead of sending to it for ever.
TEST(LspManager, AFailedWriteMakesTheNextNeedReplaceTheServer) {
  ManagerHarness h;
  h.fake("rust-analyzer", "--close-stdin");
  h.put(message::DidOpen{h.path("a.rs"), "rust", "", 1});
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The fake notes "closed" in its spawn log once its input is shut. A change sent before that
  // could still be written without an error, and the test would prove nothing.
  while (ManagerHarness::read(h.spawn_path("rust-analyzer")).find("closed") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  pid_t first = h.spawns("rust-analyzer").at(0);
  h.put(message::DidChange{h.path("a.rs"), "x", 2});
  // A change never starts a server, so here it can only trigger the failed write, and that alone
  // must end the old process.
  ASSERT_TRUE(ManagerHarness::gone(first));
  (void)h.hover("a.rs");
  EXPECT_EQ(h.spawns("rust-analyzer").size(), 2u);
  // The replaced server gets no "exited" state; the next need goes straight to a new start.
  EXPECT_EQ(h.events().states(), (Strings{kStartingRust, "ready", kStartingRust, "ready"}));
}

TEST(LspManager, EndsEveryServerWhenItsLastHandleGoes) {
  ManagerHarness h;
  h.fake("rust-analyzer", "--stderr-spam");
  h.fake("vtsls");
  h.put(message::DidOpen{h.path("a.rs"), "rust", "", 1});
  // TypeScript and JavaScript share the vtsls binary but get a process each, hence two spawns in
  // its log and three servers in all.
  h.put(message::DidOpen{h.path("a.ts"), "typescript", "", 1});
  h.put(message::DidOpen{h.path("b.js"), "javascript", "", 1});
  // One publication for each opened document shows that all three servers are up before the
  // manager is dropped.
  ASSERT_TRUE(h.events().wait_for("lsp:diagnostics", 3));
  std::vector<pid_t> pids = h.spawns("vtsls");
  EXPECT_EQ(pids.size(), 2u);
  pids.push_back(h.spawns("rust-analyzer").at(0));
  h.drop_manager();
  for (pid_t pid : pids) EXPECT_TRUE(ManagerHarness::gone(pid)) << pid;
  // No exit was reported for servers let go of on purpose.
  for (const auto& state : h.events().states())
    EXPECT_EQ(state.rfind("exited", 0), std::string::npos);
}

TEST(LspManagerHandle, ARequestTheEndedTaskNeverTookIsAnsweredWithNothing) {
  // The outer optional tells whether the callback ran at all, the inner one whether it carried an
  // answer. It lives outside the block because the callback writes to it while the block's locals
  // are destroyed.
  std::optional<std::optional<nlohmann::json>> answer;
  {
    boost::asio::io_context io;  // never run: the manager task ends with it, unfinished
    // The io_context is declared before the handle, so the handle goes first and the context then
    // destroys the unfinished task with the message still queued.
    auto handle = lsp_manager_spawn(io, "/w", nullptr);
    LspManagerMessage hover = message::Hover{
        "/w/a.rs", 0, 0, LspReply([&](std::optional<nlohmann::json> v) { answer = v; })};
    ASSERT_TRUE(handle->put(hover));
    // After put() the caller's message still holds its reply.
    EXPECT_NE(lsp_message_reply(hover), nullptr);
  }
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
}

}  // namespace
}  // namespace qor::lsp
