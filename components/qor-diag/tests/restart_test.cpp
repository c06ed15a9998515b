/*
 * Checks the command lines that start a replacement process and the version ordering. Both
 * command-line builders return a full argument list with the program first and the start delay
 * last. The version tests parse first and then compare, since comparison works on parsed values
 * only.
 */
#include "qor/diag/restart.h"

#include <gtest/gtest.h>

#include "qor/diag/semver.h"

namespace qor::diag {
namespace {

using Line = std::vector<std::string>;

TEST(Restart, CommandLineOfTheReplacement) {
  struct Case {
    std::optional<std::string> workspace;
    std::string mode;
    Line line;
  };
  // Only the exact words safe and diagnose add a flag. Any other mode tried here, including Safe
  // with a capital and the empty string, gives the same line as normal.
  const Case cases[] = {
      {std::nullopt, "normal", {"/p/qor_shell", "--start-delay-ms", "4500"}},
      {"/w", "safe", {"/p/qor_shell", "--workspace", "/w", "--safe", "--start-delay-ms", "4500"}},
      {"/w",
       "diagnose",
       {"/p/qor_shell", "--workspace", "/w", "--diagnose", "--start-delay-ms", "4500"}},
      {std::nullopt, "Safe", {"/p/qor_shell", "--start-delay-ms", "4500"}},
      {std::nullopt, "", {"/p/qor_shell", "--start-delay-ms", "4500"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(restart_command_line("/p/qor_shell", c.workspace, c.mode), c.line) << c.mode;
  }
}

TEST(Restart, UpdateKeepsTheArgumentsButTheOldDelay) {
  // The old delay goes together with its value 10, and one new pair is put at the end, so repeated
  // updates do not pile up delays.
  EXPECT_EQ(
      update_restart_command_line("/new/qor_shell", {"/old/qor_shell", "--workspace", "/w",
                                                     "--start-delay-ms", "10", "--automation"}),
      (Line{"/new/qor_shell", "--workspace", "/w", "--automation", "--start-delay-ms", "4500"}));
}

TEST(SemVer, PrecedenceAndRefusals) {
  // Dereferences both parse results, so it may only be given valid versions.
  auto cmp = [](const char* a, const char* b) {
    return compare_semver(*parse_semver(a), *parse_semver(b));
  };
  EXPECT_TRUE(cmp("1.49.0", "1.48.0") > 0);
  EXPECT_TRUE(cmp("1.48.10", "1.48.9") > 0);
  EXPECT_TRUE(cmp("2.0.0", "1.99.99") > 0);
  EXPECT_TRUE(cmp("1.49.0-rc.1", "1.49.0") < 0);
  // Numeric parts compare as numbers: 2 is below 10, though as text it would sort after it.
  EXPECT_TRUE(cmp("1.49.0-rc.2", "1.49.0-rc.10") < 0);
  EXPECT_TRUE(cmp("1.49.0-1", "1.49.0-alpha") < 0);
  EXPECT_TRUE(cmp("1.49.0-alpha", "1.49.0-alpha.1") < 0);
  EXPECT_TRUE(cmp("1.48.0+build.5", "1.48.0") == 0);
  for (const char* bad : {"", "1.48", "1.48.0.1", "01.48.0", "1.48.x", "1.48.0-", "1.48.0-01",
                          "v1.48.0", "1.48.0/../x", "1.48.0+"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace qor::diag
