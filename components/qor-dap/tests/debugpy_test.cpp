// The session task driving Debian's debugpy for real. Only /usr/bin/python3 imports it.

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "qor/testing/temp_tree.h"
#include "session_harness.h"

namespace qor::dap {
namespace {

using testing::Event;
using testing::SessionHarness;

constexpr const char* kProgram =
    "x = 41\n"
    "y = x + 1\n"
    "print('result', y)\n"
    "raise SystemExit(3)\n";

// The processes whose working folder is `folder`: the adapter, its launcher and the debuggee.
std::vector<pid_t> processes_in(const std::filesystem::path& folder) {
  std::vector<pid_t> found;
  std::error_code ec;
  // If /proc cannot be opened, ec takes the error and the loop has nothing to visit, so the result
  // is empty.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    // Process folders have all-digit names. Skipping the rest also keeps std::stoi below from
    // throwing on an entry such as "self".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    // A process may exit after it was listed, or its link may be unreadable; either way the entry
    // is skipped. The match is on the exact resolved path, so a process in a subfolder does not
    // count.
    auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", link_error);
    if (!link_error && cwd == folder && !testing::process_gone(std::stoi(name))) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

class DebugpySession : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so program_ is never used unset.
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    program_ = tree_.write("prog.py", kProgram);
  }
  LaunchConfig config() const {
    LaunchConfig c;
    c.language = "python";
    c.program = program_.string();
    c.python_path = "/usr/bin/python3";
    c.stop_on_entry = true;
    return c;
  }
  // Counts stops from the start of the test, not from the last call, so callers pass 1, 2, 3 in
  // turn. A failed wait is recorded and ends in 0, because a fatal assertion cannot be used in a
  // function that returns a value.
  std::uint64_t wait_stop(std::size_t nth) {
    EXPECT_TRUE(harness_.events().wait_count("dap:stopped", nth));
    auto events = harness_.events().copy();
    std::size_t seen = 0;
    for (const Event& e : events) {
      if (e.name == "dap:stopped" && ++seen == nth)
        return e.payload["threadId"].get<std::uint64_t>();
    }
    return 0;
  }
  // A failed request is recorded and gives an empty list, so callers assert that it is not empty
  // before they read the first frame.
  std::vector<DapStackFrame> frames(std::uint64_t thread) {
    FramesOutcome got = harness_.stack_trace("py", thread);
    EXPECT_TRUE(got) << got.error();
    return got ? got.value() : std::vector<DapStackFrame>{};
  }

  // Declared before harness_, and so destroyed after it: the folder outlives the session that runs
  // in it.
  qor::testing::TempTree tree_;
  std::filesystem::path program_;
  SessionHarness harness_;
};

TEST_F(DebugpySession, StopsOnEntryStepsAndRunsToItsExitCode) {
  LaunchOutcome launched = harness_.launch("py", config(), tree_.path().string());
  ASSERT_TRUE(launched) << launched.error();
  std::uint64_t thread = wait_stop(1);
  ASSERT_NE(thread, 0u);
  auto entry = frames(thread);
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(entry[0].line, 1u);
  EXPECT_EQ(entry[0].source_path, program_.string());

  harness_.supervisor().send(command::Next{"py"});
  // Each step waits for its own stop before the next command, since only a paused thread can be
  // stepped.
  wait_stop(2);
  harness_.supervisor().send(command::Next{"py"});
  thread = wait_stop(3);
  auto at_three = frames(thread);
  ASSERT_FALSE(at_three.empty());
  EXPECT_EQ(at_three[0].line, 3u);

  ValueOutcome scopes = harness_.scopes("py", at_three[0].id);
  ASSERT_TRUE(scopes) << scopes.error();
  // Values are reached in three requests: a frame id gives the scopes, a scope gives a
  // variablesReference, and that gives the variables.
  std::uint64_t reference = scopes.value()["body"]["scopes"][0]["variablesReference"];
  VariablesOutcome variables = harness_.variables("py", reference);
  ASSERT_TRUE(variables) << variables.error();
  bool found = false;
  for (const DapVariable& v : variables.value()) found |= v.name == "x" && v.value == "41";
  EXPECT_TRUE(found);

  harness_.supervisor().send(command::Continue{"py"});
  // Other dap:terminated events may carry a null exitCode or none, so the predicate looks for the
  // key first and then for 3.
  ASSERT_TRUE(harness_.events().wait_count("dap:terminated", 1, [](const Event& e) {
    return e.payload.contains("exitCode") && e.payload["exitCode"] == 3;
  }));
  // Output can arrive split over several events, so the pieces are joined before the search.
  std::string output;
  for (const Event& e : harness_.events().copy()) {
    if (e.name == "dap:output" && e.payload["output"].is_string()) output += e.payload["output"];
  }
  EXPECT_NE(output.find("result 42"), std::string::npos) << output;

  harness_.supervisor().send(command::Terminate{"py"});
  // The reader's own end: the last dap:terminated, without an exit code.
  ASSERT_TRUE(harness_.events().wait([](const std::vector<Event>& all) {
    return !all.empty() && all.back().name == "dap:terminated" &&
           !all.back().payload.contains("exitCode");
  }));
  EXPECT_TRUE(testing::eventually([&] { return processes_in(tree_.path()).empty(); }));
}

TEST_F(DebugpySession, AProgramThatRunsToItsEndLeavesNothingBehind) {
  LaunchConfig run = config();
  run.stop_on_entry = false;
  ASSERT_TRUE(harness_.launch("py", run, tree_.path().string()));
  ASSERT_TRUE(harness_.events().wait_count("dap:terminated", 1, [](const Event& e) {
    return e.payload.contains("exitCode") && e.payload["exitCode"] == 3;
  }));
  // No Terminate from the page: the adapter's own end drops the session.
  EXPECT_TRUE(testing::eventually([&] { return processes_in(tree_.path()).empty(); }));
  // The error names the session, not the thread, which shows that the session itself was dropped.
  EXPECT_EQ(harness_.stack_trace("py", 1).error(), "no session py");
}

TEST_F(DebugpySession, TerminateWhilePausedLeavesNothingBehind) {
  ASSERT_TRUE(harness_.launch("py", config(), tree_.path().string()));
  wait_stop(1);
  // Shows that processes_in does find the running session; without this the empty result at the
  // end would prove nothing.
  EXPECT_FALSE(processes_in(tree_.path()).empty());
  harness_.supervisor().send(command::Terminate{"py"});
  ASSERT_TRUE(harness_.events().wait([](const std::vector<Event>& all) {
    return !all.empty() && all.back().name == "dap:terminated" &&
           !all.back().payload.contains("exitCode");
  }));
  EXPECT_TRUE(testing::eventually([&] { return processes_in(tree_.path()).empty(); }));
}

}  // namespace
}  // namespace qor::dap
