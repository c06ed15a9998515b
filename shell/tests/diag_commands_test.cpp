#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "command_call.h"
#include "core/app_identity.h"
#include "core/diag_marks.h"
#include "core/window_host.h"
#include "diag/diag.h"
#include "http_stand_in.h"
#include "qor/base/app_data.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using osprine_adapter::testing::Connection;
using osprine_adapter::testing::HttpSeen;
using osprine_adapter::testing::HttpStandIn;

fs::path app_dir() { return base::app_data_dir(kAppIdentifier); }

CommandResult call(App& app, const std::string& command, json args = json::object()) {
  return parsed_answer(call_and_wait(app, command, std::move(args)));
}

TEST(DiagCommands, ModeMarksAndState) {
  App app;
  app.args = {"qor_shell", "--diagnose", "--safe"};
  EXPECT_EQ(call(app, "diag_mode").value, "safe");
  App diagnose;
  diagnose.args = {"qor_shell", "--diagnose", "--Safe"};
  EXPECT_EQ(call(diagnose, "diag_mode").value, "diagnose");

  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA9";  // 100 characters, 200 bytes
  EXPECT_TRUE(call(app, "diag_mark", {{"name", long_name}}).ok);
  EXPECT_EQ(diag_marks().back().name, long_name.substr(0, 160));
  EXPECT_FALSE(call(app, "diag_mark", json::object()).ok);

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
  ASSERT_TRUE(first.ok) << first.value;
  CommandResult second = call(app, "diag_capture");
  ASSERT_TRUE(second.ok) << second.value;
  EXPECT_NE(first.value["dir"], second.value["dir"]);
  EXPECT_EQ(first.value["why"], "captured by hand");
  EXPECT_EQ(call(app, "diag_last_stall").value, second.value);
  std::string report = call(app, "diag_report_text").value;
  EXPECT_TRUE(report.starts_with("Scrivlet stall report\nwhy: captured by hand\n"));
  EXPECT_NE(report.find("== memory =="), std::string::npos) << "the collector ran";
  EXPECT_FALSE(fs::exists(fs::path(second.value["dir"].get<std::string>()) / "collect.sh"));

  EXPECT_TRUE(call(app, "diag_dismiss").ok);
  EXPECT_EQ(call(app, "diag_last_stall").value, nullptr);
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
    answer(restart);
  }
  std::vector<std::string> asked;
  bool restart = false;
};

TEST(StallDialog, AsksForASafeRestartAfterARecentEarlierStall) {
  App app;
  AskingWindow window;
  app.window = &window;
  std::uint64_t detected = unix_time_ms() - 30'000;
  auto record_at = [](std::uint64_t when) {
    fs::create_directories(diag_dir());
    std::ofstream(diag_dir() / "last-stall.json")
        << diag::stall_record_json({when, "/d", "/d/report.txt", "w", false});
  };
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
  EXPECT_EQ(window.asked, (std::vector<std::string>{first, again, first, first}));

  // "Restart this window" after the window answered again changes nothing.
  window.restart = true;
  ASSERT_EQ(diag_counters().stall_since_ms.load(), 0u);
  diag_stall_dialog(app, detected);
  EXPECT_EQ(app.close.phase(), CloseProtocol::Phase::open);
  EXPECT_EQ(app.close.requests(), 0u);
}

TEST(ReleaseNotesCommand, CacheAndArguments) {
  App app;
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
    c.reply(204, "No Content", "", "");
  });
  App app;
  app.args = {"qor_shell", "--automation"};
  setenv("QOR_UPDATE_ENDPOINTS", (service.url() + "/api/update/{{target}}").c_str(), 1);
  EXPECT_EQ(call(app, "update_available").value, nullptr);
  EXPECT_EQ(call(app, "check_for_updates").value, "You're on the latest version.");
  EXPECT_EQ(releases, 2);
  EXPECT_FALSE(fs::exists(app_dir() / "whats-new.json"));

  setenv("QOR_UPDATE_ENDPOINTS", " ", 1);
  EXPECT_EQ(call(app, "update_available").value, "the updater has no update endpoints");
  setenv("QOR_UPDATE_ENDPOINTS", (service.url() + "/x").c_str(), 1);
  setenv("QOR_UPDATE_PUBKEY", "unusable", 1);
  EXPECT_EQ(call(app, "check_for_updates").value, "the updater's public key is not usable");
  unsetenv("QOR_UPDATE_ENDPOINTS");
  unsetenv("QOR_UPDATE_PUBKEY");
}

}  // namespace
}  // namespace qor::shell
