#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/app_log.h"
#include "qor/base/credential_protection.h"
#include "qor/testing/temp_tree.h"
#include "settings/settings_state.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;

// Collects the warnings of category "state" while it lives.
class StateWarnings {
 public:
  StateWarnings() {
    previous_ = set_log_sink(
        [this](long long, std::string_view category, LogLevel level, std::string_view message) {
          if (category == "state" && level == LogLevel::warn) warnings.emplace_back(message);
        });
  }
  ~StateWarnings() { set_log_sink(std::move(previous_)); }
  std::vector<std::string> warnings;

 private:
  LogSink previous_;
};

std::string read_text(const fs::path& file) { return qor::testing::TempTree::read(file); }

void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

nlohmann::json required_only() {
  return {
      {"fontSize", 12},   {"tabSize", 2},     {"fontFamily", "mono"},  {"theme", "light"},
      {"wordWrap", true}, {"autoSave", true}, {"formatOnSave", false}, {"renderWhitespace", true}};
}

Settings settings_of(const nlohmann::json& value) {
  auto read = settings_from_value(value, *user_credential_codec());
  EXPECT_TRUE(read.ok()) << read.error();
  return read.ok() ? read.value() : Settings{};
}

TEST(SettingsFile, LiesInTheApplicationDataFolder) {
  EXPECT_EQ(settings_file_path(),
            fs::path(getenv("XDG_CONFIG_HOME")) / "com.scrivlet.desktop" / "settings.json");
}

TEST(SettingsFile, WithoutAFileGetAnswersTheRecordInForceSilently) {
  StateWarnings log;
  SettingsState state;
  settings_load_at_start(state);
  EXPECT_EQ(settings_get_command(state), settings_to_compact_json(Settings{}));
  EXPECT_TRUE(log.warnings.empty());
  EXPECT_FALSE(fs::exists(settings_file_path().parent_path()));
}

TEST(SettingsFile, SetSavesTheWholeRecordAndGetReadsItBackFromTheFile) {
  SettingsState state;
  int told = 0;
  state.set_settings_changed_notifier([&] { ++told; });
  nlohmann::json value = required_only();
  value["agentAnthropicKey"] = "ant-secret";
  value["unknownKey"] = {1, 2};
  SettingsSetOutcome outcome = settings_set_command(state, value);
  ASSERT_EQ(outcome.status, SettingsSetOutcome::Status::ok) << outcome.message;
  EXPECT_EQ(told, 1);

  Settings expected = settings_of(value);
  EXPECT_EQ(state.clone(), expected);
  EXPECT_EQ(expected.agent_osprine_api_version, "v1");  // absent keys take defaults

  const fs::path file = settings_file_path();
  std::string text = read_text(file);
  EXPECT_TRUE(text.starts_with("{\n  \"fontSize\": 12,\n"));
  EXPECT_TRUE(text.ends_with("\n}"));
  EXPECT_EQ(text.find("unknownKey"), std::string::npos);
  EXPECT_EQ(text.find("ant-secret"), std::string::npos);
  EXPECT_NE(
      text.find(std::string("\"agentAnthropicKey\": \"") + std::string(base::kProtectedMarker)),
      std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Whatever is in force now, get answers what the file holds and puts it in force.
  state.replace(Settings{});
  EXPECT_EQ(settings_get_command(state), settings_to_compact_json(expected));
  EXPECT_EQ(state.clone(), expected);
  EXPECT_NE(settings_get_command(state).find("\"agentAnthropicKey\":\"ant-secret\""),
            std::string::npos);
}

TEST(SettingsFile, RefusedArgumentChangesNothing) {
  SettingsState state;
  int told = 0;
  state.set_settings_changed_notifier([&] { ++told; });
  const fs::path file = settings_file_path();
  write_text(file, "{\"old\": true}");
  nlohmann::json value = required_only();
  value.erase("theme");
  SettingsSetOutcome outcome = settings_set_command(state, value);
  EXPECT_EQ(outcome.status, SettingsSetOutcome::Status::invalid_settings);
  EXPECT_EQ(outcome.message, "missing field `theme`");
  EXPECT_EQ(read_text(file), "{\"old\": true}");
  EXPECT_EQ(told, 0);
}

TEST(SettingsFile, FailedSaveKeepsTheRecordInForce) {
  // A file stands where the application-data folder should be.
  const fs::path folder = settings_file_path().parent_path();
  write_text(folder, "not a folder");
  SettingsState state;
  int told = 0;
  state.set_settings_changed_notifier([&] { ++told; });
  SettingsSetOutcome outcome = settings_set_command(state, required_only());
  EXPECT_EQ(outcome.status, SettingsSetOutcome::Status::save_failed);
  EXPECT_EQ(outcome.message, "File exists (os error 17)");
  EXPECT_EQ(state.clone(), Settings{});
  EXPECT_EQ(told, 0);
}

TEST(SettingsFile, DamagedFileWarnsOnEveryLoadAndKeepsTheRecordInForce) {
  const fs::path file = settings_file_path();
  nlohmann::json value = required_only();
  value.erase("fontSize");
  write_text(file, value.dump(2));
  SettingsState state;
  Settings in_force;
  in_force.theme = "in force";
  state.replace(in_force);
  StateWarnings log;
  EXPECT_EQ(settings_get_command(state), settings_to_compact_json(in_force));
  EXPECT_EQ(settings_get_command(state), settings_to_compact_json(in_force));
  const std::string expected =
      "settings: " + file.string() +
      " is not valid JSON (missing field `fontSize` at line 9 column 1) \u2014 falling back to "
      "defaults, and this file will be overwritten on the next save";
  EXPECT_EQ(log.warnings, (std::vector<std::string>{expected, expected}));
}

TEST(SettingsFile, UnreadableFileWarnsWithTheReadForm) {
  const fs::path file = settings_file_path();
  write_text(file, "{\"theme\": \"caf\xE9\"}");
  StateWarnings log;
  EXPECT_EQ(settings_load(file), std::nullopt);
  EXPECT_EQ(log.warnings, std::vector<std::string>{
                              "settings: could not read " + file.string() +
                              " (stream did not contain valid UTF-8) \u2014 using defaults"});
}

TEST(SettingsFile, WarningNeverShowsStringsOfTheFile) {
  const fs::path file = settings_file_path();
  nlohmann::json value = required_only();
  value["fontSize"] = "sk-typed-into-the-wrong-key";
  write_text(file, value.dump());
  StateWarnings log;
  EXPECT_EQ(settings_load(file), std::nullopt);
  ASSERT_EQ(log.warnings.size(), 1u);
  EXPECT_EQ(log.warnings[0].find("sk-typed"), std::string::npos) << log.warnings[0];
  EXPECT_NE(log.warnings[0].find("invalid type: string \"\xE2\x80\xA6\", expected u32"),
            std::string::npos)
      << log.warnings[0];
  // The page's own call still names what it sent.
  EXPECT_NE(settings_from_value(value, *user_credential_codec()).error().find("sk-typed"),
            std::string::npos);
}

TEST(SettingsFile, ByteOrderMarkAndPlainCredentialsAreReadAndNotWrittenBack) {
  const fs::path file = settings_file_path();
  nlohmann::json value = required_only();
  value["agentOsprineToken"] = "plain-token";
  write_text(file, "\xEF\xBB\xBF" + value.dump(2));
  auto loaded = settings_load(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->agent_osprine_token, "plain-token");
  ASSERT_EQ(settings_save(*loaded), std::nullopt);
  std::string text = read_text(file);
  EXPECT_TRUE(text.starts_with("{\n"));
  EXPECT_EQ(text.find("plain-token"), std::string::npos);
  EXPECT_EQ(settings_load(file)->agent_osprine_token, "plain-token");
}

TEST(SettingsFile, CredentialSealedElsewhereReadsAsEmptyAndIsNeverLogged) {
  // Sealed under another key: written by this protector, then the key file is replaced.
  qor::testing::TempTree other;
  base::CredentialProtector foreign(other.path() / "other.key");
  std::string sealed = *foreign.protect("cookie-from-another-machine");
  nlohmann::json value = required_only();
  value["agentOsprineCookie"] = sealed;
  const fs::path file = settings_file_path();
  write_text(file, value.dump(2));
  StateWarnings log;
  auto loaded = settings_load(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->agent_osprine_cookie, "");
  ASSERT_EQ(log.warnings.size(), 1u);
  EXPECT_NE(log.warnings[0].find("agentOsprineCookie"), std::string::npos);
  EXPECT_EQ(log.warnings[0].find(sealed.substr(base::kProtectedMarker.size(), 8)),
            std::string::npos);
}

TEST(SettingsFile, ConcurrentSavesLeaveOneWholeRecord) {
  std::vector<Settings> records(8);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].agent_pre_prompt = std::string(20000, static_cast<char>('a' + i));
    records[i].agent_anthropic_key = "key-" + std::to_string(i);
  }
  std::vector<std::thread> writers;
  for (const Settings& record : records) {
    writers.emplace_back([&record] { EXPECT_EQ(settings_save(record), std::nullopt); });
  }
  for (std::thread& writer : writers) writer.join();
  auto loaded = settings_load(settings_file_path());
  ASSERT_TRUE(loaded);
  EXPECT_NE(std::find(records.begin(), records.end(), *loaded), records.end());
  // No temporary sibling is left behind.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(settings_file_path().parent_path())) {
    if (entry.path().filename() != "credentials.key") ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace qor::shell
