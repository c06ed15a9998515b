/*
 * Covers the settings file from the commands down to the bytes on disk: loading, saving,
 * validation, warnings, credential sealing and file permissions. Most tests call the functions in
 * this process on the path from settings_file_path and compare the record in SettingsState, the
 * file text and the captured warnings. Cases that depend on who owns or may write the file instead
 * run a helper program, under another user when the tests run as root. A set validates first, then
 * saves, and only then changes the record in force and tells the notifier.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/app_log.h"
#include "qor/base/credential_protection.h"
#include "qor/base/path_search.h"
#include "qor/base/process.h"
#include "qor/testing/temp_tree.h"
#include "settings/settings_state.h"
#include "settings_test_support.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;

// Collects the warnings of category "state" while it lives.
class StateWarnings {
 public:
  StateWarnings() {
    // The sink holds a pointer to this object, so the destructor must put the previous sink back
    // before the list of warnings goes away. Nested collectors have to end in reverse order, which
    // scoped locals do by themselves.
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

// A small valid record from which tests erase or spoil a key. Losing theme or fontSize makes it
// unreadable, while settings it does not mention take their defaults.
nlohmann::json required_only() {
  return {
      {"fontSize", 12},   {"tabSize", 2},     {"fontFamily", "mono"},  {"theme", "light"},
      {"wordWrap", true}, {"autoSave", true}, {"formatOnSave", false}, {"renderWhitespace", true}};
}

// Falls back to default settings after recording the failure, so the calling test can go on to its
// other checks.
Settings settings_of(const nlohmann::json& value) {
  auto read = settings_from_value(value, *user_credential_codec());
  EXPECT_TRUE(read.ok()) << read.error();
  return read.ok() ? read.value() : Settings{};
}

TEST(SettingsFile, LiesInTheApplicationDataFolder) {
  // XDG_CONFIG_HOME must be set before this runs, since a path cannot be built from the null that
  // getenv returns otherwise.
  EXPECT_EQ(settings_file_path(),
            fs::path(getenv("XDG_CONFIG_HOME")) / "com.scrivlet.desktop" / "settings.json");
}

TEST(SettingsFile, WithoutAFileGetAnswersTheRecordInForceSilently) {
  StateWarnings log;
  SettingsState state;
  settings_load_at_start(state);
  EXPECT_EQ(settings_get_command(state), settings_to_compact_json(Settings{}));
  EXPECT_TRUE(log.warnings.empty());
  // Neither the load at start nor the get may create the folder; that is left to the first save.
  EXPECT_FALSE(fs::exists(settings_file_path().parent_path()));
}

TEST(SettingsFile, SetSavesTheWholeRecordAndGetReadsItBackFromTheFile) {
  SettingsState state;
  int told = 0;
  state.set_settings_changed_notifier([&] { ++told; });
  nlohmann::json value = required_only();
  // One credential and one key the record does not know: the first must reach the file sealed, the
  // second must be dropped.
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
  // The file is indented by two spaces, starts with fontSize and has no newline after the closing
  // brace.
  EXPECT_TRUE(text.starts_with("{\n  \"fontSize\": 12,\n"));
  EXPECT_TRUE(text.ends_with("\n}"));
  EXPECT_EQ(text.find("unknownKey"), std::string::npos);
  EXPECT_EQ(text.find("ant-secret"), std::string::npos);
  // A sealed value begins with the marker, which is how the file shows that the credential was
  // protected and not merely left out.
  EXPECT_NE(
      text.find(std::string("\"agentAnthropicKey\": \"") + std::string(base::kProtectedMarker)),
      std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // File and folder are open to their owner alone, whatever the umask of the test run would have
  // allowed.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Whatever is in force now, get answers what the file holds and puts it in force.
  state.replace(Settings{});
  EXPECT_EQ(settings_get_command(state), settings_to_compact_json(expected));
  EXPECT_EQ(state.clone(), expected);
  // The reply carries the credential in the clear although the file holds it sealed: reading the
  // file unseals it.
  EXPECT_NE(settings_get_command(state).find("\"agentAnthropicKey\":\"ant-secret\""),
            std::string::npos);
}

TEST(SettingsFile, RefusedArgumentChangesNothing) {
  SettingsState state;
  int told = 0;
  state.set_settings_changed_notifier([&] { ++told; });
  const fs::path file = settings_file_path();
  // This text is not a valid record itself, so a rewrite of any kind would show in the comparison
  // below.
  write_text(file, "{\"old\": true}");
  nlohmann::json value = required_only();
  // The missing field is found while the argument is being read, before the file, the record in
  // force or the notifier is involved.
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
  // Creating the folder meets the plain file already at that path, which the system reports as
  // error 17.
  EXPECT_EQ(outcome.message, "File exists (os error 17)");
  // The record in force changes only after a successful save, so memory does not run ahead of the
  // disk.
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
  // A theme unlike the default tells keeping the record in force apart from resetting to defaults.
  in_force.theme = "in force";
  state.replace(in_force);
  StateWarnings log;
  // Asked twice because each get reads the file again, and each reading must give its own warning.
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
  // The lone byte after caf starts a longer UTF-8 sequence that the quote then breaks off, so the
  // text is refused before any JSON parsing.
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
  // A user may paste a secret under the wrong key, and a type error would normally quote the value
  // it met. In a warning about the file, the string is replaced by an ellipsis.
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
  // A credential without the marker, as someone editing by hand would type it, is taken as it
  // stands. The next save seals it and leaves out the byte-order mark.
  value["agentOsprineToken"] = "plain-token";
  write_text(file, "\xEF\xBB\xBF" + value.dump(2));
  auto loaded = settings_load(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->agent_osprine_token, "plain-token");
  ASSERT_EQ(settings_save(*loaded), std::nullopt);
  std::string text = read_text(file);
  EXPECT_TRUE(text.starts_with("{\n"));
  EXPECT_EQ(text.find("plain-token"), std::string::npos);
  // Reading the sealed form back must give the same token, so nothing was lost on the way.
  EXPECT_EQ(settings_load(file)->agent_osprine_token, "plain-token");
}

TEST(SettingsFile, CredentialSealedElsewhereReadsAsEmptyAndIsNeverLogged) {
  // Sealed under another key: written by this protector, then the key file is replaced.
  qor::testing::TempTree other;
  // The separate key file means the protector used for loading cannot open this value.
  base::CredentialProtector foreign(other.path() / "other.key");
  std::string sealed = *foreign.protect("cookie-from-another-machine");
  nlohmann::json value = required_only();
  value["agentOsprineCookie"] = sealed;
  const fs::path file = settings_file_path();
  write_text(file, value.dump(2));
  StateWarnings log;
  auto loaded = settings_load(file);
  ASSERT_TRUE(loaded);
  // One credential that cannot be opened costs only itself: the record still loads, with that
  // field empty and a warning naming the key.
  EXPECT_EQ(loaded->agent_osprine_cookie, "");
  ASSERT_EQ(log.warnings.size(), 1u);
  EXPECT_NE(log.warnings[0].find("agentOsprineCookie"), std::string::npos);
  // Eight characters from just after the marker are searched for, because the marker is common to
  // sealed values and would prove nothing.
  EXPECT_EQ(log.warnings[0].find(sealed.substr(base::kProtectedMarker.size(), 8)),
            std::string::npos);
}

TEST(SettingsFile, ConcurrentSavesLeaveOneWholeRecord) {
  std::vector<Settings> records(8);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Record 0 is filled with the letter a and key-0, record 1 with b and key-1, and so on. A file
    // mixed from two saves would therefore equal none of the eight, and the long text gives the
    // writes more time to overlap.
    records[i].agent_pre_prompt = std::string(20000, static_cast<char>('a' + i));
    records[i].agent_anthropic_key = "key-" + std::to_string(i);
  }
  std::vector<std::thread> writers;
  // The threads hold references into records, so the vector must not change until all of them are
  // joined.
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
    // The key file used for sealing lives in the same folder and is not a leftover, so
    // settings.json should be the one entry counted.
    if (entry.path().filename() != "credentials.key") ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// The user the other-user saves run as when the tests run as root (who may write any file).
constexpr uid_t kOtherUser = 65534;

// The helper's output split into lines: the last line is the outcome and the ones before it are
// warnings.
struct HelperRun {
  std::vector<std::string> warnings;
  std::string outcome;  // "saved" or the failure text
};

// Runs the save helper on `file`, as the unprivileged owner of `tree` when `as_other_user` (under
// setpriv when this process is root, else as this same unprivileged process's user).
HelperRun run_save_helper(const fs::path& file, const fs::path& tree, bool as_other_user) {
  base::SpawnOptions options;
  options.program = QOR_SETTINGS_SAVE_HELPER;
  options.args = {file.string()};
  if (as_other_user && geteuid() == 0) {
    // Ownership is handed over so that the other user really owns what it saves. lchown changes a
    // link itself instead of its target, and the root folder follows separately because the
    // iterator does not yield it.
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      EXPECT_EQ(lchown(entry.path().c_str(), kOtherUser, kOtherUser), 0) << entry.path();
    }
    EXPECT_EQ(lchown(tree.c_str(), kOtherUser, kOtherUser), 0);
    // The helper's path must be copied into the arguments before program is overwritten. The
    // command becomes setpriv, its three options, the helper and then the settings file.
    options.args.insert(options.args.begin(), {"--reuid=" + std::to_string(kOtherUser),
                                               "--regid=" + std::to_string(kOtherUser),
                                               "--clear-groups", options.program});
    options.program = "setpriv";
  }
  options.stdin_mode = base::Stdio::kNull;
  options.stderr_mode = base::Stdio::kInherit;
  std::string error;
  std::unique_ptr<base::ChildProcess> child = base::ChildProcess::spawn(options, &error);
  if (!child) {
    ADD_FAILURE() << error;
    return {};
  }
  // Output is drained before waiting, since a child blocked on a full pipe would not exit.
  std::optional<std::string> out = base::read_to_end(child->stdout_pipe().get(), &error);
  EXPECT_TRUE(child->wait().success());
  HelperRun run;
  std::string text = out.value_or("");
  // Only lines ended by a newline count. Output of one warning line followed by a saved line gives
  // one warning and the outcome saved; no output at all leaves both empty.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    run.warnings.push_back(text.substr(start, end - start));
  }
  if (!run.warnings.empty()) {
    run.outcome = run.warnings.back();
    run.warnings.pop_back();
  }
  return run;
}

unsigned mode_of(const fs::path& file) {
  struct stat st {};
  // lstat describes the path itself, so a link would report its own mode and not that of its
  // target.
  EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

// A save meets the settings.json the user arranged: written through a link, refused for a file
// the user may not write, and a file that is no longer a record is kept aside before the save
// replaces it.
TEST(SettingsFile, SaveRespectsTheFileTheUserArranged) {
  const std::string record = required_only().dump(2);
  // A hand edit that lost one comma.
  std::string typo = record;
  // The first comma separates the first two keys, so without it the text is no longer valid JSON.
  typo.erase(typo.find(','), 1);
  struct Case {
    std::string name;
    std::string before;      // the text of settings.json before the save
    unsigned mode;           // its mode
    bool linked;             // settings.json links to ../dotfiles/settings.json, which holds it
    bool as_other_user;      // saved by the folder's own, unprivileged user
    bool saved;              // else refused: "could not write ...: Permission denied"
    std::string older_copy;  // settings.json.invalid before the save ("" for none)
    std::string kept_copy;   // settings.json.invalid after the save ("" for none)
  };
  // Permission rows run as the unprivileged owner, because root may write despite the mode bits.
  // The read-only and unreadable rows must be refused even though the owner could replace the file
  // through its folder. The last row starts with an older copy to show that the newer invalid text
  // takes its place.
  const std::vector<Case> cases = {
      {"linked to a dotfile", record, 0600, true, false, true, "", ""},
      {"the user's own", record, 0600, false, true, true, "", ""},
      {"made read-only", record, 0444, false, true, false, "", ""},
      {"made unreadable", record, 0000, false, true, false, "", ""},
      {"linked and read-only", record, 0444, true, true, false, "", ""},
      {"not valid JSON", typo, 0600, false, false, true, "an older copy", typo},
  };
  // A process that is not root already is the unprivileged owner of the tree and needs no setpriv.
  const bool other_user_possible = geteuid() != 0 || base::find_on_path("setpriv").has_value();
  bool skipped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_other_user && !other_user_possible) {
      skipped = true;
      continue;
    }
    qor::testing::TempTree tree;
    const fs::path file = tree.path() / "app" / "settings.json";
    const fs::path real = c.linked ? tree.path() / "dotfiles" / "settings.json" : file;
    write_text(real, c.before);
    if (c.linked) {
      fs::create_directories(file.parent_path());
      // A relative target is resolved from the link's own folder, so it leads from app to the
      // dotfiles folder next to it.
      fs::create_symlink("../dotfiles/settings.json", file);
    }
    fs::path copy = file;
    copy += ".invalid";
    if (!c.older_copy.empty()) write_text(copy, c.older_copy);
    // Comes after the writing, as modes like 0444 would stop an unprivileged run from filling the
    // file.
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);

    HelperRun run = run_save_helper(file, tree.path(), c.as_other_user);

    // Saving must go through the link to its target and not put a plain file in the link's place.
    EXPECT_EQ(fs::is_symlink(file), c.linked);
    // A successful save ends at 0600, and a refused one leaves the mode as the user set it.
    EXPECT_EQ(mode_of(real), c.saved ? 0600u : c.mode);
    ASSERT_EQ(chmod(real.c_str(), 0600), 0);  // readable again, for the checks below
    if (c.saved) {
      EXPECT_EQ(run.outcome, "saved");
      // The theme can come only from the helper's own record, so finding it proves that new
      // content arrived and the old text was not simply left there.
      std::optional<Settings> saved = settings_load(real, testing::FakeCredentials());
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->theme, "saved by the helper");
    } else {
      EXPECT_EQ(run.outcome,
                "could not write " + file.string() + ": Permission denied (os error 13)");
      EXPECT_EQ(read_text(real), c.before);
    }
    if (c.kept_copy.empty()) {
      EXPECT_FALSE(fs::exists(copy));
      EXPECT_EQ(run.warnings, std::vector<std::string>{});
    } else {
      // The copy holds the broken text byte for byte, so a hand edit can still be recovered after
      // the overwrite.
      EXPECT_EQ(read_text(copy), c.kept_copy);
      EXPECT_EQ(mode_of(copy), 0600u);
      EXPECT_EQ(run.warnings,
                std::vector<std::string>{"settings: kept a copy of the invalid " + file.string() +
                                         " as " + copy.string() + " before overwriting it"});
      // The file is a record again: the next save keeps no other copy.
      HelperRun again = run_save_helper(file, tree.path(), false);
      EXPECT_EQ(again.outcome, "saved");
      EXPECT_EQ(again.warnings, std::vector<std::string>{});
      EXPECT_EQ(read_text(copy), c.kept_copy);
    }
    // No temporary sibling is left beside the file or the link.
    for (const fs::path& folder : {file.parent_path(), real.parent_path()}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const fs::path& found = entry.path();
        EXPECT_TRUE(found == file || found == real || found == copy) << found;
      }
    }
  }
  // Skipping waits until after the loop, so the cases that need no other user have been checked by
  // then.
  if (skipped) GTEST_SKIP() << "running as root without setpriv: no other user to save as";
}

}  // namespace
}  // namespace qor::shell
