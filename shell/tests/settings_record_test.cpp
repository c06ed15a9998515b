/*
 * Pins the JSON form of the settings record: what the pretty and compact writers produce, and what
 * the reader from text and the reader from a parsed value accept or refuse. The default record is
 * the base for most expectations, so a field that moves shows in the expected text and the field
 * numbers together. A fake credential codec goes to the pretty writer and both settings readers,
 * while the compact writer gets none. One test swaps the global log sink and has to put it back.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_log.h"
#include "settings/settings.h"
#include "settings_test_support.h"

namespace qor::shell {
namespace {

// One constant serves all the tests because the codec keeps no state: "abc" is protected as
// "sealed:cba", and text without the prefix is read back unchanged.
const testing::FakeCredentials kCredentials;

// The eight keys every object must give.
constexpr const char* kRequiredOnly =
    R"({"fontSize":12,"tabSize":2,"fontFamily":"mono","theme":"light","wordWrap":true,)"
    R"("autoSave":true,"formatOnSave":false,"renderWhitespace":true})";

nlohmann::json required_only() { return nlohmann::json::parse(kRequiredOnly); }

TEST(SettingsRecord, DefaultRecordIsWrittenByteForByte) {
  const std::string expected =
      "{\n"
      "  \"fontSize\": 14,\n"
      "  \"tabSize\": 4,\n"
      "  \"insertSpaces\": true,\n"
      "  \"fontFamily\": \"'Cascadia Code', 'Cascadia Mono', 'Consolas', monospace\",\n"
      "  \"theme\": \"dark\",\n"
      "  \"shell\": null,\n"
      "  \"wordWrap\": false,\n"
      "  \"autoSave\": false,\n"
      "  \"formatOnSave\": true,\n"
      "  \"renderWhitespace\": false,\n"
      "  \"closeEmptySplit\": false,\n"
      "  \"devLog\": true,\n"
      "  \"agentOsprineKey\": \"\",\n"
      "  \"agentOsprineApiVersion\": \"v1\",\n"
      "  \"agentOsprineToken\": \"\",\n"
      "  \"agentOsprineCookie\": \"\",\n"
      "  \"agentOsprineOpenaiUrl\": \"\",\n"
      "  \"agentOsprineOpenaiModel\": \"\",\n"
      "  \"agentInferenceUrl\": \"\",\n"
      "  \"agentAnthropicKey\": \"\",\n"
      "  \"agentBackupEdits\": true,\n"
      "  \"agentGuardrails\": {\n"
      "    \"containWorkspace\": true,\n"
      "    \"refuseSecrets\": true,\n"
      "    \"askRemote\": true,\n"
      "    \"askContainer\": true,\n"
      "    \"askDatabase\": true,\n"
      "    \"askCredential\": true,\n"
      "    \"askDestructive\": true\n"
      "  },\n"
      "  \"agentModel\": \"\",\n"
      "  \"agentEffort\": \"\",\n"
      "  \"agentContextCap\": 150000,\n"
      "  \"claudeAutoUpdate\": true,\n"
      "  \"agentFirst\": true,\n"
      "  \"claudeReliance\": 2,\n"
      "  \"showAgentBrief\": true,\n"
      "  \"agentStepDebug\": false,\n"
      "  \"agentPrePrompt\": \"\",\n"
      "  \"agentPrePromptOn\": true,\n"
      "  \"agentSidebar\": false,\n"
      "  \"agentStageAuto\": false,\n"
      "  \"projectMemory\": true,\n"
      "  \"projectMemoryCommit\": true,\n"
      "  \"copilotAutoSend\": false,\n"
      "  \"companionEnabled\": false,\n"
      "  \"companionRelay\": \"" +
      companion_default_relay_url() +
      "\",\n"
      "  \"hook\": {\n"
      "    \"allowedApps\": []\n"
      "  }\n"
      "}";
  EXPECT_EQ(settings_to_pretty_json(Settings{}, kCredentials), expected);
  auto back = settings_from_str(expected, kCredentials);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), Settings{});
  // The expected text takes the URL from this same function and would match whatever it returned,
  // so the scheme and the path ending are checked separately.
  EXPECT_TRUE(companion_default_relay_url().starts_with("wss://"));
  EXPECT_TRUE(companion_default_relay_url().ends_with("/companion"));
}

TEST(SettingsRecord, CompactFormHasTheSameKeysInOrder) {
  std::string compact = settings_to_compact_json(Settings{});
  EXPECT_TRUE(compact.starts_with(R"({"fontSize":14,"tabSize":4,"insertSpaces":true,)"));
  EXPECT_NE(compact.find(R"("shell":null,"wordWrap":false,)"), std::string::npos);
  EXPECT_TRUE(compact.ends_with(R"("companionEnabled":false,"companionRelay":")" +
                                companion_default_relay_url() + R"(","hook":{"allowedApps":[]}})"));
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_EQ(compact.find("\": "), std::string::npos);
  // Only top-level members count, so guardrails and hook are one each. The parser keeps one member
  // for a repeated key, so writing one field twice in place of another also lowers the count.
  EXPECT_EQ(nlohmann::json::parse(compact).size(), kSettingsFieldCount);
}

// Failures of both readers: the text reader's message carries a position, the value reader's
// does not; otherwise they agree.
TEST(SettingsRecord, ReaderFailuresNameTheFirstFault) {
  // A bad value is reported before missing keys: {"fontSize":14.0} lacks seven required keys and
  // still fails on the number. Among missing keys, the first in record order is named, whatever
  // the order in the text.
  struct Case {
    std::string text;
    std::string message;
    std::string value_message = "";  // empty: same as `message`; "-": text only
  };
  // Inserts right after the opening brace, giving for example {"devLog":null,"fontSize":12,...}.
  // The eight required keys follow, so a missing field cannot hide the fault under test.
  auto with = [](const char* member) {
    std::string text = kRequiredOnly;
    text.insert(1, std::string(member) + ",");
    return text;
  };
  // Every field by position, then one value too many.
  nlohmann::json defaults = nlohmann::json::parse(settings_to_compact_json(Settings{}));
  // nlohmann::json sorts object keys, so the parsed defaults have lost the record order. Walking
  // kSettingsKeys restores it for the array form, where a value's place decides its field.
  nlohmann::json positions = nlohmann::json::array();
  for (std::string_view key : kSettingsKeys) positions.push_back(defaults[std::string(key)]);
  positions.push_back(nullptr);
  // The readers differ on this input: the text reader takes 40 values and then meets more text,
  // while the value reader can report the array's full length.
  const std::string forty_one = positions.dump();
  // In array form the reported length is the zero-based place of the first required value that is
  // absent. [14,4] fills places 0 and 1, place 2 is insertSpaces and has a default, place 3 is
  // fontFamily, hence length 3. Nine values stop just before renderWhitespace at place 9. The
  // integers 4294967296 and 256 are one past the range of their 32-bit and 8-bit fields.
  const Case cases[] = {
      {"{}", "missing field `fontSize`"},
      {R"({"tabSize":4,"fontSize":1})", "missing field `fontFamily`"},
      {R"({"FontSize":14})", "missing field `fontSize`"},
      {R"({"fontSize":1,"tabSize":1,"fontFamily":"","wordWrap":true,"autoSave":true,)"
       R"("formatOnSave":true,"renderWhitespace":true})",
       "missing field `theme`"},
      {with(R"("fontSize":14)"), "duplicate field `fontSize`", "-"},
      {with(R"("agent_inference_url":"a","agentInferenceUrl":"b")"),
       "duplicate field `agentInferenceUrl`"},
      {R"({"fontSize":14.0})", "invalid type: floating point `14.0`, expected u32"},
      {R"({"fontSize":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"fontSize":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {with(R"("claudeReliance":256)"), "invalid value: integer `256`, expected u8"},
      {with(R"("devLog":null)"), "invalid type: null, expected a boolean"},
      {with(R"("shell":7)"), "invalid type: integer `7`, expected a string"},
      {with(R"("agentGuardrails":"all")"),
       "invalid type: string \"all\", expected struct Guardrails"},
      {with(R"("agentGuardrails":{"askRemote":1})"),
       "invalid type: integer `1`, expected a boolean"},
      {with(R"("hook":null)"), "invalid type: null, expected struct HookSettings"},
      {with(R"("hook":{"allowedApps":null})"), "invalid type: null, expected a sequence"},
      {with(R"("hook":{"allowedApps":[{"name":"t","exeHash":"h","allowedAt":-1}]})"),
       "invalid value: integer `-1`, expected u64"},
      {with(R"("hook":{"allowedApps":[{"name":"t","exeHash":"h","allowedAt":1.5}]})"),
       "invalid type: floating point `1.5`, expected u64"},
      {with(R"("hook":{"allowedApps":[{}]})"), "missing field `name`"},
      {with(R"("hook":{"allowedApps":[{"name":"t"}]})"), "missing field `exeHash`"},
      {with(R"("hook":{"allowedApps":[[]]})"),
       "invalid length 0, expected struct AllowedApp with 5 elements"},
      {with(R"("hook":{"allowedApps":[["t"]]})"),
       "invalid length 1, expected struct AllowedApp with 5 elements"},
      {with(R"("hook":{"allowedApps":["t"]})"),
       "invalid type: string \"t\", expected struct AllowedApp"},
      {"[14,4]", "invalid length 3, expected struct Settings with 40 elements"},
      {R"([14,4,true,"f","dark",null,false,false,true])",
       "invalid length 9, expected struct Settings with 40 elements"},
      {forty_one, "trailing characters", "invalid length 41, expected fewer elements in array"},
      {R"("settings")", "invalid type: string \"settings\", expected struct Settings"},
      {"14", "invalid type: integer `14`, expected struct Settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto from_text = settings_from_str(c.text, kCredentials);
    ASSERT_FALSE(from_text.ok());
    EXPECT_TRUE(from_text.error().starts_with(c.message + " at line 1 column "))
        << from_text.error();
    // Parsing leaves one member for a repeated key, so the value reader cannot see the second
    // fontSize. The two spellings of agentInferenceUrl are different JSON keys, survive parsing,
    // and are tested with both readers.
    if (c.value_message == "-") continue;
    auto from_value = settings_from_value(nlohmann::json::parse(c.text), kCredentials);
    ASSERT_FALSE(from_value.ok());
    EXPECT_EQ(from_value.error(), c.value_message.empty() ? c.message : c.value_message);
  }
}

TEST(SettingsRecord, AbsentKeysTakeTheirDefaults) {
  auto read = settings_from_value(required_only(), kCredentials);
  ASSERT_TRUE(read.ok()) << read.error();
  // Each of the eight values set below differs from its default, such as 12 against 14, so a
  // reader that ignored one of them would fail the comparison.
  Settings expected;
  expected.font_size = 12;
  expected.tab_size = 2;
  expected.font_family = "mono";
  expected.theme = "light";
  expected.word_wrap = true;
  expected.auto_save = true;
  expected.format_on_save = false;
  expected.render_whitespace = true;
  EXPECT_EQ(read.value(), expected);

  // Ten values reach renderWhitespace, the last required field, and the 30 fields after it take
  // defaults. An array cannot skip a place, so insertSpaces and shell are given their default
  // values.
  auto array =
      settings_from_str(R"([12,2,true,"mono","light",null,true,true,false,true])", kCredentials);
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array.value(), expected);
}

TEST(SettingsRecord, ReadsTheFormsOfEachKindOfKey) {
  nlohmann::json value = required_only();
  value["shell"] = "";
  // This spelling is a second name accepted on reading only; the checks below want the camelCase
  // key when the record is written again.
  value["agent_inference_url"] = "http://127.0.0.1:9/v1";
  value["agentGuardrails"] = {{"askRemote", false}, {"note", "x"}};
  value["claudeReliance"] = 255;
  value["agentContextCap"] = 4294967295u;
  // The inner braces make an array of one object. The entry leaves out allowedAt, which reads as
  // 0, and its unknown member holds an array, so skipping has to cope with nested values.
  value["hook"] = {{"allowedApps", {{{"name", "t"}, {"exeHash", "h"}, {"note", {1, 2}}}}}};
  value["somethingNew"] = {{"nested", nullptr}};
  for (bool from_text : {false, true}) {
    SCOPED_TRACE(from_text);
    auto read = from_text ? settings_from_str(value.dump(), kCredentials)
                          : settings_from_value(value, kCredentials);
    ASSERT_TRUE(read.ok()) << read.error();
    const Settings& s = read.value();
    EXPECT_EQ(s.shell, std::optional<std::string>(""));
    EXPECT_EQ(s.agent_inference_url, "http://127.0.0.1:9/v1");
    // Starts from the defaults and changes one flag, because an object naming only askRemote must
    // leave the other six flags at their defaults.
    agent::Guardrails guardrails;
    guardrails.ask_remote = false;
    EXPECT_EQ(s.agent_guardrails, guardrails);
    EXPECT_EQ(s.claude_reliance, 255);
    EXPECT_EQ(s.agent_context_cap, 4294967295u);
    ASSERT_EQ(s.hook.allowed_apps.size(), 1u);
    EXPECT_EQ(s.hook.allowed_apps[0], (AllowedApp{"t", "h", 0, "", ""}));
    std::string written = settings_to_compact_json(s);
    EXPECT_NE(written.find(R"("shell":"",)"), std::string::npos);
    EXPECT_NE(written.find(R"("agentInferenceUrl":"http://127.0.0.1:9/v1")"), std::string::npos);
    EXPECT_EQ(written.find("agent_inference_url"), std::string::npos);
    EXPECT_EQ(written.find("note"), std::string::npos);
    EXPECT_EQ(written.find("somethingNew"), std::string::npos);
    EXPECT_NE(written.find(R"("hook":{"allowedApps":[{"name":"t","exeHash":"h","allowedAt":0}]})"),
              std::string::npos);
  }
  value["hook"] = nlohmann::json::object();
  EXPECT_TRUE(settings_from_value(value, kCredentials)->hook.allowed_apps.empty());
}

TEST(SettingsRecord, CredentialsAreProtectedInTheFileAndPlainElsewhere) {
  Settings s;
  s.agent_osprine_key = "osk-1";
  s.agent_osprine_token = "tok-2";
  s.agent_osprine_cookie = "c=3";
  s.agent_anthropic_key = "ant-4";
  s.agent_model = "not-a-secret";
  std::string file = settings_to_pretty_json(s, kCredentials);
  for (const char* plain : {"osk-1", "tok-2", "c=3", "ant-4"}) {
    EXPECT_EQ(file.find(plain), std::string::npos) << plain;
    EXPECT_NE(settings_to_compact_json(s).find(plain), std::string::npos) << plain;
  }
  // "osk-1" reversed is "1-kso", so this wants the codec's exact result in the file, not just the
  // absence of the plain text.
  EXPECT_NE(file.find(R"("agentOsprineKey": "sealed:1-kso")"), std::string::npos);
  EXPECT_NE(file.find(R"("agentModel": "not-a-secret")"), std::string::npos);
  auto back = settings_from_str(file, kCredentials);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), s);

  // Plain values in the file still load as themselves.
  nlohmann::json plain = required_only();
  plain["agentAnthropicKey"] = "ant-plain";
  EXPECT_EQ(settings_from_value(plain, kCredentials)->agent_anthropic_key, "ant-plain");
}

TEST(SettingsRecord, UndecryptableCredentialReadsAsEmptyWithoutShowingIt) {
  std::vector<std::string> logged;
  LogSink previous = set_log_sink(
      [&](long long, std::string_view category, LogLevel level, std::string_view message) {
        if (category == "state" && level == LogLevel::warn) logged.emplace_back(message);
      });
  nlohmann::json value = required_only();
  // The codec has no answer for this value, so the field reads as empty and the load goes on. The
  // key set next still opens, "yek" to "key", so one failure does not spoil the others.
  value["agentOsprineToken"] = "sealed:!";
  value["agentOsprineKey"] = "sealed:yek";
  auto read = settings_from_value(value, kCredentials);
  // Restored before the first ASSERT, which can leave the test early; the global sink would then
  // keep a reference to a vector that is gone.
  set_log_sink(std::move(previous));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->agent_osprine_token, "");
  EXPECT_EQ(read->agent_osprine_key, "key");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("`agentOsprineToken`"), std::string::npos);
  EXPECT_EQ(logged[0].find("sealed"), std::string::npos);
}

TEST(SettingsRecord, KeyLookupIsExact) {
  struct Case {
    const char* key;
    std::optional<std::size_t> field;
  };
  // Field numbers start at 1 in record order, and both spellings of the inference URL give 19. The
  // near misses would be found if the lookup folded case, trimmed blanks or matched prefixes.
  const Case cases[] = {
      {"fontSize", 1},
      {"hook", 40},
      {"agentOsprineOpenaiModel", 18},
      {"agentInferenceUrl", 19},
      {"agent_inference_url", 19},
      {"fontsize", std::nullopt},
      {" fontSize", std::nullopt},
      {"fontSize ", std::nullopt},
      {"", std::nullopt},
      {"agentOsprineOpenaiModelX", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(settings_field_from_key(c.key), c.field) << c.key;
  for (std::size_t i = 0; i < kSettingsFieldCount; ++i) {
    EXPECT_EQ(settings_field_from_key(kSettingsKeys[i]), i + 1);
  }
}

TEST(SettingsRecord, CloneIsIndependent) {
  Settings original;
  original.hook.allowed_apps.push_back({"t", "h", 5, "", ""});
  Settings copy = settings_clone(original);
  // The original is changed after copying, in the nested list as well as in a plain field, so a
  // copy that shared the list's storage would show.
  original.hook.allowed_apps[0].name = "changed";
  original.theme = "light";
  EXPECT_EQ(copy.hook.allowed_apps[0].name, "t");
  EXPECT_EQ(copy.theme, "dark");
}

TEST(HookSettings, AllowedAppsAreWrittenCompactWithEscapes) {
  EXPECT_EQ(allowed_apps_to_json({}), "[]");
  // The name needs escaping for its quotes and line break, and 1700000000000 does not fit in 32
  // bits, so the time must be carried as a 64-bit number.
  std::vector<AllowedApp> apps = {{"say \"hi\"\nnow", "ab12", 1700000000000, "", ""},
                                  {"b", "c", 0, "", ""}};
  EXPECT_EQ(allowed_apps_to_json(apps),
            R"([{"name":"say \"hi\"\nnow","exeHash":"ab12","allowedAt":1700000000000},)"
            R"({"name":"b","exeHash":"c","allowedAt":0}])");
  auto back = hook_settings_from_str(R"({"allowedApps":)" + allowed_apps_to_json(apps) + "}");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->allowed_apps, apps);
  // The outermost bracket is the hook record in array form, the next its list, the innermost one
  // entry. The entry gives three of its five values and the last two take defaults.
  auto array_form = hook_settings_from_value(nlohmann::json::parse(R"([[["n","h",3]]])"));
  ASSERT_TRUE(array_form.ok()) << array_form.error();
  EXPECT_EQ(array_form->allowed_apps, (std::vector<AllowedApp>{{"n", "h", 3, "", ""}}));
}

}  // namespace
}  // namespace qor::shell
