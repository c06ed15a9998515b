/*
 * Drives the terminal/start, terminal/stop and terminal/output calls against a fake host and
 * checks their replies. A test first puts a terminal's text and running flag into
 * `host->terminals`, then makes the call, then looks at what the fake recorded and at what `tools`
 * remembers. The host's terminals and the remembered ones are separate sets, and several checks
 * rest on that difference.
 */
#include "qor/agent/background_terminals.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host_fake.h"
#include "qor/agent/protocol.h"
#include "qor/testing/temp_tree.h"

namespace qor::agent {
namespace {

using nlohmann::json;

class BackgroundTerminalsTest : public testing_host::HostToolsFixture {
 protected:
  BackgroundTerminalsTest() : HostToolsFixture(testing_host::commands_approved()) {}
};

TEST_F(BackgroundTerminalsTest, StartFindsTheServersAddress) {
  // The raw text carries colour sequences and CRLF line ends. The expected output below has the
  // sequences dropped and each \r\n turned into \n.
  host->terminals["t1"] = {"\x1b[1mVITE\x1b[0m ready\r\n  Local: http://localhost:5173/\r\n", true};
  HostToolOutcome outcome =
      call("terminal/start", {{"command", "npm  run dev"}, {"waitMs", 120000}});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  json r = outcome.value();
  EXPECT_EQ(r["terminalId"], "t1");
  EXPECT_EQ(r["title"], "Agent: npm run dev");
  EXPECT_EQ(r["running"], true);
  EXPECT_EQ(r["ready"], true);
  EXPECT_EQ(r["url"], "http://localhost:5173/");
  EXPECT_EQ(r["output"], "VITE ready\n  Local: http://localhost:5173/\n");
  EXPECT_EQ(r["shell"], "/bin/sh");
  EXPECT_EQ(r["note"],
            "It keeps running in the terminal tab \"Agent: npm run dev\", which the user can see. "
            "Read what it prints next with terminal/output, stop it with terminal/stop.");
  // The remembered command keeps its two spaces; only the title made from it has them folded into
  // one.
  EXPECT_EQ(tools->find_terminal("t1")->command, "npm  run dev");
}

TEST_F(BackgroundTerminalsTest, StartEndsWhenTheTerminalCloses) {
  // The host has no terminal t1 to read: it closed at once.
  HostToolOutcome outcome = call("terminal/start", {{"command", "make"}, {"title", " build "}});
  // A terminal that closed at once is still a successful call: `running` and the note tell the
  // caller. A title that was given is kept as it is, outer spaces included.
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value()["running"], false);
  EXPECT_EQ(outcome.value()["title"], " build ");
  EXPECT_EQ(outcome.value()["url"], nullptr);
  EXPECT_EQ(outcome.value()["note"], "The terminal closed. The output above says why.");
}

TEST_F(BackgroundTerminalsTest, StartFailures) {
  EXPECT_EQ(call("terminal/start", {{"command", "  \t"}}).error().message,
            "terminal/start requires a command");
  EXPECT_EQ(call("terminal/start", {{"command", "x"}, {"cwd", "/etc"}}).error().code,
            kErrorOutsideWorkspace);
  host->open_error = rpc_error_new(-32000, "the terminal could not be opened");
  HostToolOutcome outcome = call("terminal/start", {{"command", "x"}});
  EXPECT_EQ(outcome.error().message, "the terminal could not be opened");
  // No failed start, whether refused before opening or failed by the host, may leave a remembered
  // terminal.
  EXPECT_TRUE(tools->terminals().empty());
}

TEST_F(BackgroundTerminalsTest, StopInterruptsClosesAndForgets) {
  host->terminals["t1"] = {"serving\n^C\n", true};
  // Terminal x exists at the host but is never added to `tools`, so the stop below must refuse it
  // as a bad parameter.
  host->terminals["x"] = {"", true};
  tools->add_terminal("t1", {"serve", "Agent: serve"});
  EXPECT_EQ(call("terminal/stop", json::object()).error().message,
            "terminal/stop requires a terminalId");
  EXPECT_EQ(call("terminal/stop", {{"terminalId", "x"}}).error().code, kErrorBadParams);
  json r = call("terminal/stop", {{"terminalId", "t1"}}).value();
  EXPECT_EQ(r, json({{"terminalId", "t1"},
                     {"stopped", true},
                     {"wasRunning", true},
                     {"output", "serving\n^C\n"}}));
  // Byte 3 is what Ctrl-C sends. Only t1 is written to and closed, so the refused call for x did
  // not reach the host.
  EXPECT_EQ(host->writes, (std::vector<std::string>{"t1:\x03"}));
  EXPECT_EQ(host->closed, (std::vector<std::string>{"t1"}));
  // The id is forgotten after the stop, so a second stop fails and so does reading its output.
  EXPECT_FALSE(call("terminal/stop", {{"terminalId", "t1"}}).ok());
  EXPECT_FALSE(call("terminal/output", {{"terminalId", "t1"}}).ok());
}

}  // namespace
}  // namespace qor::agent
