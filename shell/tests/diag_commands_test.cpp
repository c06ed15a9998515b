/*
 * Runs the diagnosis, release notes and update commands against an App built inside each test,
 * mostly through call(), which waits for the parsed answer. The outside world is replaced at its
 * edges: Launches takes the place of starting programs, quiet_close cuts the close protocol off
 * from timers and exit, AskingWindow answers dialogs, and HttpStandIn plays the update service.
 * Marks, counters, environment variables and files under the data folders live outside the App, so
 * they outlast it. Tests that set variables or the stall counter therefore put them back at their
 * end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "command_call.h"
#include "core/app_identity.h"
#include "core/diag_marks.h"
#include "core/window_host.h"
#include "diag/diag.h"
#include "http_stand_in.h"
#include "qor/base/app_data.h"
#include "states/desk_state.h"
#include "update_fixtures.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using osprine_adapter::testing::Connection;
using osprine_adapter::testing::HttpSeen;
using osprine_adapter::testing::HttpStandIn;

fs::path app_dir() { return base::app_data_dir(kAppIdentifier); }

// Waits for the answer, so a command that ends in a restart and never answers has to go through
// call_async instead. When a command fails, `ok` is false and `value` holds the error text.
CommandResult call(App& app, const std::string& command, json args = json::object()) {
  return parsed_answer(call_and_wait(app, command, std::move(args)));
}

// Writes the last stall's record as captured at `when`.
void record_stall_at(std::uint64_t when) {
  // An ofstream creates no parent folders and fails silently without them. The temporary stream
  // closes at the end of its statement, so the record is complete on return.
  fs::create_directories(diag_dir());
  std::ofstream(diag_dir() / "last-stall.json")
      << diag::stall_record_json({when, "/d", "/d/report.txt", "w", false});
}

// Stands in for starting programs: records each command line and answers `failure`. Called from
// any thread.
struct Launches {
  explicit Launches(App& app) {
    // The launcher kept in the app captures `this`, so nothing may be launched through that app
    // once this object is gone.
    app.states.emplace<DiagLauncher>(DiagLauncher{[this](const base::SpawnOptions& options) {
      std::lock_guard lock(mutex);
      std::vector<std::string> line{options.program};
      line.insert(line.end(), options.args.begin(), options.args.end());
      lines.push_back(std::move(line));
      // The line is recorded before the failure is answered, so attempts that fail show up in
      // taken() too.
      return failure;
    }});
  }
  // Copies under the lock, so a test can compare the result while another thread may still be
  // launching.
  std::vector<std::vector<std::string>> taken() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::vector<std::string>> lines;
  // Empty means the program started; text is the reason it did not. Tests change it without the
  // mutex, so only while no launch can be running.
  std::optional<std::string> failure;
};

// The close protocol without its real events, timers and exit watchdog; `exits` gets each exit.
void quiet_close(
    App& app, std::function<void(int)> exits = [](int) {}) {
  app.close.hooks.emit_close_requested = [] {};
  // Scheduled callbacks are dropped, so no timeout moves the protocol on and a test sees the phase
  // exactly where the last call left it.
  app.close.hooks.schedule = [](std::chrono::milliseconds, std::function<void()>) {};
  app.close.hooks.spawn_exit_watchdog = [] {};
  app.close.hooks.exit = std::move(exits);
}

// The path of the running test binary, read from Linux's /proc. DiagRestart expects the
// replacement to be started from this same path.
std::string self_program() { return fs::read_symlink("/proc/self/exe").string(); }

TEST(DiagCommands, ModeMarksAndState) {
  App app;
  // With both flags present safe mode wins. Flags are matched by exact case, so "--Safe" below is
  // ignored and only "--diagnose" counts.
  app.args = {"qor_shell", "--diagnose", "--safe"};
  EXPECT_EQ(call(app, "diag_mode").value, "safe");
  App diagnose;
  diagnose.args = {"qor_shell", "--diagnose", "--Safe"};
  EXPECT_EQ(call(diagnose, "diag_mode").value, "diagnose");

  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA9";  // 100 characters, 200 bytes
  EXPECT_TRUE(call(app, "diag_mark", {{"name", long_name}}).ok);
  // The limit is in bytes: 160 of the 200 bytes stay, which is 80 whole two-byte characters. A
  // limit of 160 characters would have kept the name uncut.
  EXPECT_EQ(diag_marks().back().name, long_name.substr(0, 160));
  EXPECT_FALSE(call(app, "diag_mark", json::object()).ok);

  // The pong has to come before diag_state, so that there is an age to report as a number.
  EXPECT_TRUE(call(app, "diag_pong").ok);
  json state = call(app, "diag_state").value;
  EXPECT_EQ(state["mode"], "safe");
  EXPECT_TRUE(state["lastPongAgeMs"].is_number());
  EXPECT_EQ(state["marks"].back()["name"], long_name.substr(0, 160));
}

TEST(DiagCommands, LastStallDismissAndReport) {
  App app;
  EXPECT_EQ(call(app, "diag_last_stall").value, nullptr);
  CommandResult none = call(app, "diag_report_text");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, "no report yet");

  CommandResult first = call(app, "diag_capture");
  // ASSERT rather than EXPECT: on failure the value is error text, and looking up "dir" in a JSON
  // string throws.
  ASSERT_TRUE(first.ok) << first.value;
  CommandResult second = call(app, "diag_capture");
  ASSERT_TRUE(second.ok) << second.value;
  // Two captures made back to back still get separate folders, and the later one becomes the last
  // stall.
  EXPECT_NE(first.value["dir"], second.value["dir"]);
  EXPECT_EQ(first.value["why"], "captured by hand");
  EXPECT_EQ(call(app, "diag_last_stall").value, second.value);
  std::string report = call(app, "diag_report_text").value;
  EXPECT_TRUE(report.starts_with("Scrivlet stall report\nwhy: captured by hand\n"));
  EXPECT_NE(report.find("== memory =="), std::string::npos) << "the collector ran";
  EXPECT_FALSE(fs::exists(fs::path(second.value["dir"].get<std::string>()) / "collect.sh"));

  EXPECT_TRUE(call(app, "diag_dismiss").ok);
  EXPECT_EQ(call(app, "diag_last_stall").value, nullptr);
  // Dismissing clears the last stall only; the text of the report can still be read.
  EXPECT_TRUE(call(app, "diag_report_text").ok);
}

// Records the question and answers it.
class AskingWindow : public WindowHost {
 public:
  void set_title(std::string) override {}
  void request_attention() override {}
  void close_pane(std::string_view) override {}
  void destroy_main() override {}
  void exit(int) override {}
  void ask(std::string title, std::string message, std::string accept, std::string decline,
           std::function<void(bool)> answer) override {
    asked.push_back(title + "|" + message + "|" + accept + "|" + decline);
    // Answers before ask() returns, so once diag_stall_dialog is back the question is recorded and
    // its answer has been acted on.
    answer(restart);
  }
  std::vector<std::string> asked;
  bool restart = false;
};

TEST(StallDialog, AsksForASafeRestartAfterARecentEarlierStall) {
  App app;
  AskingWindow window;
  app.window = &window;
  // Thirty seconds in the past, so that even the record at `detected` + 1 s is not in the future.
  std::uint64_t detected = unix_time_ms() - 30'000;
  auto record_at = record_stall_at;
  diag_stall_dialog(app, detected);  // no record yet
  record_at(detected - 60'000);      // a minute before this stall
  diag_stall_dialog(app, detected);
  record_at(detected - 600'000);  // long ago
  diag_stall_dialog(app, detected);
  record_at(detected + 1'000);  // this stall's own capture
  diag_stall_dialog(app, detected);
  std::string first = "Scrivlet|" + std::string(diag::stall_question_text(false)) +
                      "|Restart this window|Keep waiting";
  std::string again = "Scrivlet|" + std::string(diag::stall_question_text(true)) +
                      "|Restart this window|Keep waiting";
  // Only the record 60 s before the stall brings the question for a repeated one. No record, one
  // 600 s old, and one dated after the detection all bring the first-time question.
  EXPECT_EQ(window.asked, (std::vector<std::string>{first, again, first, first}));

  // "Restart this window" after the window answered again changes nothing.
  window.restart = true;
  // Zero means no stall is going on. This app has neither Launches nor quiet_close, so the test
  // stops here rather than accept a restart that would go ahead.
  ASSERT_EQ(diag_counters().stall_since_ms.load(), 0u);
  diag_stall_dialog(app, detected);
  EXPECT_EQ(app.close.phase(), CloseProtocol::Phase::open);
  EXPECT_EQ(app.close.requests(), 0u);
}

TEST(DiagRestart, StartsTheReplacementInItsModeThenClosesThisWindow) {
  App app;
  quiet_close(app);
  Launches launches(app);
  DeskWindowInfo entry;
  entry.root = "/srv/App";
  app.states.emplace<DeskState>().set_entry(entry);
  const std::string self = self_program();

  // Asked by the page: the close goes through the page, which saves first.
  EXPECT_TRUE(call(app, "diag_restart", {{"mode", "diagnose"}}).ok);
  EXPECT_EQ(app.close.requests(), 1u);
  EXPECT_EQ(app.close.phase(), CloseProtocol::Phase::asked);

  // A replacement that cannot start leaves the window as it was.
  launches.failure = "no program here";
  // The launch comes before the close, so a failed launch leaves the request count at 1.
  EXPECT_EQ(call(app, "diag_restart", {{"mode", "normal"}}).value,
            "could not start the replacement: no program here");
  EXPECT_EQ(app.close.requests(), 1u);
  launches.failure.reset();

  // "Restart this window" while the stall lasts, a minute after an earlier one: safe mode, and
  // closed at once, since the page is not answering.
  AskingWindow window;
  window.restart = true;
  app.window = &window;
  std::uint64_t detected = unix_time_ms() - 30'000;
  record_stall_at(detected - 60'000);
  // Any nonzero value marks the stall as still lasting, which makes the accepted restart go ahead.
  // It is set back to 0 afterwards because the counters are shared by the whole process.
  diag_counters().stall_since_ms.store(1);
  diag_stall_dialog(app, detected);
  diag_counters().stall_since_ms.store(0);
  EXPECT_EQ(app.close.phase(), CloseProtocol::Phase::closing);

  std::vector<std::string> tail{"--start-delay-ms", "4500"};
  // Builds one expected command line from its mode flag: line({"--safe"}) gives self, --workspace,
  // /srv/App, --safe, --start-delay-ms, 4500. `words` is a copy, so calls don't affect each other.
  auto line = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {self, "--workspace", "/srv/App"});
    words.insert(words.end(), tail.begin(), tail.end());
    return words;
  };
  // The middle entry is the launch that failed; "normal" mode adds no flag of its own.
  EXPECT_EQ(launches.taken(), (std::vector<std::vector<std::string>>{line({"--diagnose"}), line({}),
                                                                     line({"--safe"})}));
}

TEST(ReleaseNotesCommand, CacheAndArguments) {
  App app;
  // `fetchRemote` is required: leaving it out is an error, while false with no saved notes answers
  // null.
  EXPECT_FALSE(call(app, "whats_new").ok);
  EXPECT_EQ(call(app, "whats_new", {{"fetchRemote", false}}).value, nullptr);
  fs::create_directories(app_dir());
  std::ofstream(app_dir() / "whats-new.json") << R"({"version":"1.48.0","notes":"# New"})";
  EXPECT_EQ(call(app, "whats_new", {{"fetchRemote", true}}).value,
            (json{{"version", "1.48.0"}, {"notes", "# New"}}));
}

TEST(UpdateCommands, TheServiceHasNothingNewer) {
  int releases = 0;
  HttpStandIn service([&](const HttpSeen&, Connection& c) {
    ++releases;
    // Status 204 is the service's way of saying there is no newer release.
    c.reply(204, "No Content", "", "");
  });
  App app;
  app.args = {"qor_shell", "--automation"};
  setenv("QOR_UPDATE_ENDPOINTS", (service.url() + "/api/update/{{target}}").c_str(), 1);
  EXPECT_EQ(call(app, "update_available").value, nullptr);
  EXPECT_EQ(call(app, "check_for_updates").value, "You're on the latest version.");
  // Each of the two commands asked the service once; the second did not reuse the first one's
  // result.
  EXPECT_EQ(releases, 2);
  EXPECT_FALSE(fs::exists(app_dir() / "whats-new.json"));

  // An endpoint list of only blanks counts as no endpoints at all.
  setenv("QOR_UPDATE_ENDPOINTS", " ", 1);
  EXPECT_EQ(call(app, "update_available").value, "the updater has no update endpoints");
  setenv("QOR_UPDATE_ENDPOINTS", (service.url() + "/x").c_str(), 1);
  setenv("QOR_UPDATE_PUBKEY", "unusable", 1);
  EXPECT_EQ(call(app, "check_for_updates").value, "the updater's public key is not usable");
  unsetenv("QOR_UPDATE_ENDPOINTS");
  unsetenv("QOR_UPDATE_PUBKEY");
}

TEST(UpdateCommands, InstallsAndRestartsEvenWhenTheNotesCannotBeSaved) {
  qor::testing::TempTree work;
  diag::testing::SigningKey key = diag::testing::make_key(work.path(), "release");
  std::string package = diag::testing::make_tar_gz(
      {{"qor-1.49.0/", 'd', ""}, {"qor-1.49.0/qor_shell", 'f', "#!/bin/sh\n"}});
  std::string signature =
      diag::testing::sign(key, work.write("pkg.tar.gz", package), "timestamp:1\tversion:1.49.0");
  // The handler uses `service` inside its own initializer. That works because url() is called only
  // when a request arrives, after construction. Every path but the package's gets the release
  // record.
  HttpStandIn service([&](const HttpSeen& seen, Connection& c) {
    if (seen.target == "/pkg.tar.gz")
      return c.reply(200, "OK", "application/octet-stream", package);
    json release{{"version", "1.49.0"},
                 {"notes", "Faster."},
                 {"url", service.url() + "/pkg.tar.gz"},
                 {"signature", signature}};
    c.reply(200, "OK", "application/json", release.dump());
  });
  setenv("QOR_UPDATE_ENDPOINTS", (service.url() + "/api/update/{{target}}").c_str(), 1);
  setenv("QOR_UPDATE_PUBKEY", key.pubkey().c_str(), 1);
  fs::path data = fs::path(getenv("HOME")) / "data";
  // Set before the update runs, because the new version is installed below this folder.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // A folder where whats-new.json belongs: no save can replace it, not even as root.
  fs::create_directories(app_dir() / "whats-new.json" / "taken");

  App app;
  app.args = {"qor_shell", "--automation", "--start-delay-ms", "10"};
  std::promise<int> exited;
  // A promise takes one value only, so a second exit would throw.
  quiet_close(app, [&](int code) { exited.set_value(code); });
  Launches launches(app);
  // A successful install never answers, so call() would wait forever here.
  std::future<CommandAnswer> answer = call_async(app, "check_for_updates", json::object());
  std::future<int> exit_code = exited.get_future();
  ASSERT_EQ(exit_code.wait_for(std::chrono::minutes(1)), std::future_status::ready)
      << (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready
              ? answer.get().text
              : "no exit and no answer");
  EXPECT_EQ(exit_code.get(), 0);
  // `current` is a relative link to the version's folder, and the replacement is started through
  // it, so the new program runs rather than this one.
  EXPECT_EQ(fs::read_symlink(data / "com.scrivlet.desktop" / "current"), "versions/1.49.0");
  std::string program = (data / "com.scrivlet.desktop" / "current" / "qor_shell").string();
  // The old delay of 10 is replaced by 4500 instead of being passed on next to it; the other
  // argument is kept.
  EXPECT_EQ(launches.taken(), (std::vector<std::vector<std::string>>{
                                  {program, "--automation", "--start-delay-ms", "4500"}}));
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the page's call is never answered: the process restarts instead";
  EXPECT_TRUE(fs::is_directory(app_dir() / "whats-new.json"));
  unsetenv("QOR_UPDATE_ENDPOINTS");
  unsetenv("QOR_UPDATE_PUBKEY");
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace qor::shell
