/*
 * Tests the pure helpers around shell commands first: building the argument list, trimming
 * captured output and spotting commands that run for long. The rest send terminal/run through the
 * host tools under a policy that approves commands, so a real shell works in a temporary tree. The
 * answer's JSON is then compared with the output events the fake host collected on the way. The
 * last test swaps in a policy that asks, to see a command given up before it starts.
 */
#include "qor/agent/command_process.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "command_output.h"
#include "host_fake.h"
#include "qor/agent/protocol.h"
#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

using nlohmann::json;

TEST(ShellCommandLine, ByShellKind) {
  EXPECT_EQ(shell_command_line(std::nullopt, "ls").args, (std::vector<std::string>{"-c", "ls"}));
  // A shell setting of blanks counts as no setting, so the default shell is used.
  EXPECT_EQ(shell_command_line("  ", "ls").program, "/bin/sh");
  // The blanks around the path are trimmed before the shell's kind is read from it; PowerShell
  // takes -Command where the others take -c.
  ShellCommand pwsh = shell_command_line("  /opt/PowerShell/pwsh ", "dir");
  EXPECT_EQ(pwsh.program, "/opt/PowerShell/pwsh");
  EXPECT_EQ(pwsh.args, (std::vector<std::string>{"-NoProfile", "-Command", "dir"}));
  EXPECT_EQ(shell_command_line("/usr/bin/bash", "x").args, (std::vector<std::string>{"-c", "x"}));
}

TEST(StreamText, KeepsABoundedTail) {
  CapturedStream capture;
  capture.append(std::string(CapturedStream::kKeptBytes, 'a'));
  // Starts as true so that the EXPECT_FALSE below proves stream_text writes the flag even when
  // nothing was cut.
  bool cut = true;
  EXPECT_EQ(stream_text(capture, &cut).size(), CapturedStream::kKeptBytes);
  EXPECT_FALSE(cut);
  // One byte over the limit pushes out the oldest 'a', so the note counts 1 byte and the text ends
  // in "ab".
  capture.append("b");
  std::string text = stream_text(capture, &cut);
  EXPECT_TRUE(cut);
  // 26 bytes: two ellipses of 3 bytes each, 19 for "[1 bytes truncated]" and the newline.
  EXPECT_EQ(text.substr(0, 26), "\xE2\x80\xA6[1 bytes truncated]\xE2\x80\xA6\n");
  EXPECT_EQ(text.substr(text.size() - 2), "ab");
}

TEST(LongRunning, Table) {
  struct Case {
    const char* command;
    bool yes;
  };
  // The pairs matter: a build by the same tool ends by itself, so "npx vite build" is false while
  // "npx vite --port 3000" is true. "tsc  -w" shows that repeated blanks do not hide a match, and
  // "NPM START" that case does not.
  const Case cases[] = {
      {"npm run dev", true},
      {"npm run build", false},
      {"pnpm dev", true},
      {"yarn run watch", true},
      {"npx vite --port 3000", true},
      {"npx vite build", false},
      {"php -S localhost:8000", true},
      {"jest --watch", true},
      {"tsc  -w", true},
      {"rerun", false},
      {"", false},
      {"NPM START", true},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_long_running(c.command), c.yes) << c.command;
  // A word needs a blank on both sides, which is why both texts are padded; in " rerun " the
  // letters before "run" rule it out.
  EXPECT_TRUE(contains_word(" npm run dev ", "run"));
  EXPECT_FALSE(contains_word(" rerun ", "run"));
}

class TerminalRunTest : public testing_host::HostToolsFixture {
 protected:
  TerminalRunTest() : HostToolsFixture(testing_host::commands_approved()) {}

  HostToolOutcome run(json params) { return call("terminal/run", std::move(params)); }
};

TEST_F(TerminalRunTest, CollectsExitCodeAndOutput) {
  tree.mkdir("sub");
  // The relative cwd is resolved against the workspace root, which pwd then proves.
  HostToolOutcome outcome =
      run({{"command", "pwd; echo oops >&2; printf 'a\\nb'; exit 3"}, {"cwd", "sub"}});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  json r = outcome.value();
  EXPECT_EQ(r["exitCode"], 3);
  // printf ends without a newline, yet the answer has one: an unfinished last line is closed, so
  // "a\nb" becomes "a\nb\n".
  EXPECT_EQ(r["stdout"], (tree.path() / "sub").string() + "\na\nb\n");
  EXPECT_EQ(r["stderr"], "oops\n");
  EXPECT_EQ(r["timedOut"], false);
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(r["hint"], nullptr);
  EXPECT_EQ(r["shell"], "/bin/sh");
  // The page is shown what the agent is answered, line for line.
  EXPECT_EQ(host->relayed("stdout"), r["stdout"]);
  EXPECT_EQ(host->relayed("stderr"), r["stderr"]);
}

TEST_F(TerminalRunTest, OutputReachesThePageInBatchesInOrderAndLongLinesInPieces) {
  HostToolOutcome outcome =
      run({{"command", "seq 1 20000; head -c 300000 /dev/zero | tr '\\0' x"}});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  std::string expected;
  for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\n";
  // The 300000 bytes come without a line end; the newline here is the one added when the output
  // finishes.
  expected += std::string(300000, 'x') + "\n";
  EXPECT_EQ(host->relayed("stdout"), expected);
  std::lock_guard lock(host->output_mutex);
  // Far fewer events than lines, and none larger than the bound, the endless line included.
  EXPECT_LT(host->outputs.size(), 200u);
  // About 409000 bytes in under 200 events means more than 2000 bytes an event on average, so
  // sending line by line would fail the check above.
  for (const auto& [stream, text] : host->outputs) {
    EXPECT_LE(text.size(), CommandOutputRelay::kMaxEventBytes);
  }
}

TEST_F(TerminalRunTest, ABackgroundChildCannotHangTheAnswer) {
  // The background sleep inherits the shell's output streams and holds them open after the shell
  // has exited. Waiting for end of file would take 1000 seconds, so the answer has to follow the
  // shell's exit.
  HostToolOutcome outcome = run({{"command", "echo started; sleep 1000 &"}});
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value()["exitCode"], 0);
  EXPECT_EQ(outcome.value()["stdout"], "started\n");
}

TEST_F(TerminalRunTest, TimeLimitEndsTheCommandWithTheHint) {
  // A limit of 0 still leaves time for "up" to be captured, and it does not switch the limit off.
  HostToolOutcome outcome = run({{"command", "echo up; sleep 30"}, {"timeoutMs", 0}});
  ASSERT_TRUE(outcome.ok());
  json r = outcome.value();
  EXPECT_EQ(r["timedOut"], true);
  // The command was ended rather than exiting, so there is no exit code to give.
  EXPECT_EQ(r["exitCode"], nullptr);
  EXPECT_EQ(r["stdout"], "up\n");
  EXPECT_TRUE(r["hint"].get<std::string>().starts_with("This looks like a long-running"));
}

TEST_F(TerminalRunTest, Failures) {
  EXPECT_EQ(run(json::object()).error().message, "terminal/run requires a command");
  EXPECT_EQ(run({{"command", "ls"}, {"cwd", "../x"}}).error().code, kErrorOutsideWorkspace);
  // Replaces the fixture's approving policy, so the next command has to wait for a prompt.
  ApprovalPolicy asking;
  permissions->set_policy(asking);
  // Nobody answers the prompt until the session's permissions are cancelled.
  std::promise<HostToolOutcome> answer;
  // Sent with dispatch because run() returns an outcome and would block this thread, which still
  // has to cancel the prompt.
  tools->dispatch("terminal/run", {{"command", "echo never"}},
                  [&](HostToolOutcome outcome) { answer.set_value(std::move(outcome)); });
  while (permissions->pending_count() == 0) std::this_thread::yield();
  // Must come after the prompt is pending; a cancel with nothing to cancel would leave the future
  // below waiting.
  cancel_pending_permissions(*permissions);
  HostToolOutcome outcome = answer.get_future().get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, "the user did not approve running this command");
  EXPECT_TRUE(host->outputs.empty());
}

}  // namespace
}  // namespace qor::agent
