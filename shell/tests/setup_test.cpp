/*
 * Runs app_setup on an App built in the test and checks what it leaves behind: the desk entry, the
 * launch facts, a diagnostic mark, started windows and log lines. SetupSeams holds replaceable
 * functions, so the tests decide which folders exist, whether the window becomes the host and how
 * a launch or the companion's start ends. Log sinks refer to local vectors and are put back right
 * after setup has run.
 */
#include "core/setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "core/app_log.h"
#include "core/diag_marks.h"
#include "desk/desk.h"
#include "qor/testing/scoped_env.h"
#include "qor/testing/temp_tree.h"
#include "settings/settings_state.h"
#include "states/desk_state.h"

namespace qor::shell {
namespace {

TEST(AppSetup, RecordsTheWindowAndItsLaunchFacts) {
  App app;
  app.args = {"qor_shell", "--new-window", "--workspace", "/no/such/folder"};
  DeskState& desk = app.states.emplace<DeskState>();
  app_setup(app);
  EXPECT_TRUE(std::regex_match(desk.entry().id, std::regex("w[0-9a-f]{8}"))) << desk.entry().id;
  EXPECT_EQ(desk.entry().pid, getpid());
  // The bound lies in September 2020 when counted in milliseconds. A time recorded in seconds,
  // about 1.7 billion, would fall far below it.
  EXPECT_GT(desk.entry().opened_at, 1'600'000'000'000ULL);
  EXPECT_FALSE(desk.entry().ready);
  EXPECT_EQ(desk.launch().window, desk.entry().id);
  EXPECT_EQ(desk.launch().workspace, "/no/such/folder");
  EXPECT_TRUE(desk.launch().first);
  EXPECT_TRUE(desk.launch().new_window);
  auto marks = diag_marks();
  ASSERT_FALSE(marks.empty());
  EXPECT_EQ(marks.back().name, "window host ready");
}

TEST(AppSetup, TheHostReopensRecordedFoldersThatExist) {
  App app;
  app.args = {"qor_shell"};
  std::vector<std::optional<std::string>> started;
  std::vector<std::string> logs;
  LogSink previous =
      set_log_sink([&](long long, std::string_view category, LogLevel, std::string_view message) {
        logs.push_back(std::string(category) + ": " + std::string(message));
      });
  SetupSeams seams;
  seams.is_folder = [](const std::string& p) { return p == "A" || p == "B"; };
  seams.take_reopen_folders = [](App&) { return std::vector<std::string>{"M", "A", "B"}; };
  // Notes the folder before answering, so a failed start is recorded too. A returned text means
  // failure and no value means success: "M" is not a folder and is not tried, while "B" is tried
  // and its error logged.
  seams.launch = [&](const std::optional<std::string>& folder) -> std::optional<std::string> {
    started.push_back(folder);
    if (folder == "B") return "could not start another Scrivlet: No such file (os error 2)";
    return std::nullopt;
  };
  app_setup(app, seams);
  set_log_sink(previous);
  EXPECT_EQ(started, (std::vector<std::optional<std::string>>{"A", "B"}));
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "desk: could not start another Scrivlet: No such file (os error 2)"),
            logs.end());

  // A window that joined another host reopens nothing.
  started.clear();
  // The seams are kept from the first run and only the host answer changes, so an empty list can
  // only come from not being the host.
  seams.become_desk_host = [](App&) { return false; };
  app_setup(app, seams);
  EXPECT_TRUE(started.empty());
}

TEST(AppSetup, TheCompanionStartsInAHostWithTheSettingOnOutsideSafeMode) {
  testing::TempTree config;  // no settings.json: the record set below stays in force
  testing::ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
  struct Row {
    bool host;
    bool enabled;
    const char* mode;
    bool started;
  };
  // The first row meets all three conditions and each later row breaks exactly one: the mode, the
  // setting, then the host role.
  const Row rows[] = {
      {true, true, "--diagnose", true},
      {true, true, "--safe", false},
      {true, false, "--diagnose", false},
      {false, true, "--diagnose", false},
  };
  for (const Row& row : rows) {
    App app;
    app.args = {"qor_shell", row.mode};
    SettingsState& settings = app.states.emplace<SettingsState>();
    settings.change([&](Settings& s) { s.companion_enabled = row.enabled; });
    std::vector<std::string> logs;
    LogSink previous =
        set_log_sink([&](long long, std::string_view category, LogLevel, std::string_view message) {
          logs.push_back(std::string(category) + ": " + std::string(message));
        });
    int starts = 0;
    SetupSeams seams;
    seams.become_desk_host = [&](App&) { return row.host; };
    // Fails on purpose, so one row checks two things: the counter shows that a start was tried,
    // and the warning shows that its error was reported.
    seams.start_companion = [&](App&) -> std::optional<std::string> {
      ++starts;
      return "no relay";
    };
    app_setup(app, seams);
    set_log_sink(previous);
    std::string where =
        std::string(row.host ? "host " : "joined ") + (row.enabled ? "on " : "off ") + row.mode;
    EXPECT_EQ(starts, row.started ? 1 : 0) << where;
    bool warned =
        std::find(logs.begin(), logs.end(),
                  "companion: the mobile companion did not start: no relay") != logs.end();
    EXPECT_EQ(warned, row.started) << where;
  }
}

TEST(AppSetup, TheDeskReadsTheCompanionSettingForATakeover) {
  App app;
  SettingsState& settings = app.states.emplace<SettingsState>();
  DeskState& desk = app.states.emplace<DeskState>();
  SetupSeams seams;
  desk_fill_setup_seams(app, seams);
  // Stops the test if nothing was filled in, since the next line calls it.
  ASSERT_TRUE(desk.peers.companion_enabled);
  EXPECT_FALSE(desk.peers.companion_enabled(app));
  settings.change([](Settings& s) { s.companion_enabled = true; });
  // The same function must now answer differently, so it has to read the setting when called and
  // not keep the value from the time it was filled in.
  EXPECT_TRUE(desk.peers.companion_enabled(app));
}

TEST(AppSetup, LeavesAGivenShellProgramAlone) {
  setenv("QUORVANE_SHELL_BIN", "", 1);
  App app;
  app.args = {"qor_shell"};
  app_setup(app);
  EXPECT_STREQ(getenv("QUORVANE_SHELL_BIN"), "");
  // The environment belongs to the whole process, so the variable is removed for the tests that
  // run after this one.
  unsetenv("QUORVANE_SHELL_BIN");
}

}  // namespace
}  // namespace qor::shell
