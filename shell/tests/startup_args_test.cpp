/*
 * Tests for reading the command line, run as tables of argument lists and expected results.
 * Helpers put a program path in front of the arguments, the reader under test gets the whole list,
 * and the result is compared field by field. Folder checks go through a predicate passed in by the
 * test, so no real folders are needed.
 */
#include "core/startup_args.h"

#include <gtest/gtest.h>

#include <set>

namespace qor::shell {
namespace {

using std::chrono::milliseconds;

// The readers treat index 0 as the program path, so the tables list just what follows it; the row
// {} therefore becomes a one-element list, not an empty one.
std::vector<std::string> with_program(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/qor_shell");
  return args;
}

TEST(StartDelay, ReadsOnlyTheFirstOptionAndCapsIt) {
  struct Case {
    std::vector<std::string> args;
    std::optional<milliseconds> delay;
  };
  // Large values are capped while they still fit 64 unsigned bits: 18446744073709551615 gives
  // 15000 ms, and one more overflows and gives nothing. One leading plus is accepted. A bad first
  // value ends the search: "x" followed by a good 500 still gives no delay.
  const Case cases[] = {
      {{"--start-delay-ms", "99999"}, milliseconds(15000)},
      {{"--start-delay-ms", "+250"}, milliseconds(250)},
      {{"--start-delay-ms", "0"}, milliseconds(0)},
      {{"--start-delay-ms", "18446744073709551615"}, milliseconds(15000)},
      {{"--start-delay-ms", "-5"}, std::nullopt},
      {{"--start-delay-ms", "2.5"}, std::nullopt},
      {{"--start-delay-ms", "abc"}, std::nullopt},
      {{"--start-delay-ms", "+"}, std::nullopt},
      {{"--start-delay-ms", "++1"}, std::nullopt},
      {{"--start-delay-ms", " 5"}, std::nullopt},
      {{"--start-delay-ms", "18446744073709551616"}, std::nullopt},
      {{"--start-delay-ms", ""}, std::nullopt},
      {{"--start-delay-ms"}, std::nullopt},
      {{"--start-delay-ms=500"}, std::nullopt},
      {{"--START-DELAY-MS", "500"}, std::nullopt},
      {{"--start-delay-ms", "x", "--start-delay-ms", "500"}, std::nullopt},
      {{"a", "--start-delay-ms", "40", "--start-delay-ms", "500"}, milliseconds(40)},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(start_delay(with_program(c.args)), c.delay) << shown;
  }
}

TEST(LaunchArgs, WalksTheArgumentsForTheStartFolder) {
  // A and B exist as folders, M does not, F is a file.
  const std::set<std::string> folders = {"A", "B", "/abs/A"};
  auto is_folder = [&](const std::string& p) { return folders.count(p) > 0; };
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> folder;
    bool new_window;
  };
  // The last --workspace beats a plain argument wherever it stands, and its value is taken
  // unchecked, so the absent M and even "--new-window" are returned. Without a value it also drops
  // an earlier A. Plain arguments must pass is_folder, and the first that does wins: M is passed
  // over for A.
  const Case cases[] = {
      {{"A", "--workspace", "B"}, "B", false},
      {{"--workspace", "B", "A"}, "B", false},
      {{"--workspace", "A", "--workspace", "B"}, "B", false},
      {{"A", "--workspace"}, std::nullopt, false},
      {{"--workspace", "M"}, "M", false},
      {{"M", "A"}, "A", false},
      {{"F"}, std::nullopt, false},
      {{"A", "B"}, "A", false},
      {{"--new-window", "A"}, "A", true},
      {{"A", "--new-window"}, "A", true},
      {{"--workspace", "--new-window"}, "--new-window", false},
      {{"--workspace=A"}, std::nullopt, false},
      {{"--start-delay-ms", "A"}, "A", false},
      {{"--safe", "", "/abs/A"}, "/abs/A", false},
      {{}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    LaunchArgs launch = read_launch_args(with_program(c.args), is_folder);
    EXPECT_EQ(launch.start_folder, c.folder) << shown;
    EXPECT_EQ(launch.new_window, c.new_window) << shown;
  }
}

TEST(LaunchArgs, TheProgramPathIsNeverTheStartFolder) {
  // The predicate accepts everything, so just skipping index 0 can leave the folder empty.
  LaunchArgs launch = read_launch_args({"A"}, [](const std::string&) { return true; });
  EXPECT_EQ(launch.start_folder, std::nullopt);
}

TEST(DevServer, IsAskedForOnlyByItsOwnArgumentAfterTheProgramPath) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(dev_server_asked({"/p/qor_shell", "--automation", "--dev-server"}));
  // A lone "--dev-server" sits in the program path's place and does not count.
  for (const Args& args : {Args{}, Args{"--dev-server"}, Args{"/p/qor_shell", "--dev-server=1"},
                           Args{"/p/qor_shell", "--workspace", "/w"}}) {
    EXPECT_FALSE(dev_server_asked(args)) << args.size();
  }
}

}  // namespace
}  // namespace qor::shell
