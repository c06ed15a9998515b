/*
 * Reads and writes the settings record, with a field's position in kSettingsKeys as the number
 * that ties everything together. For each position the code tries text_field, then flag_field,
 * then a switch for the remaining types. The four credentials pass through the codec when read and
 * in the pretty form, while the compact form holds them as plain text.
 */
#include "settings/settings.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/app_log.h"
#include "qor/base/json_writer.h"

// The relay host of the phone companion's default address; a build may name its own.
#ifndef QOR_COMPANION_RELAY_HOST
#define QOR_COMPANION_RELAY_HOST "relay.scrivlet.app"
#endif

namespace qor::shell {

// The order counts: it is the order of output, and the indexes in text_field, flag_field, both
// switches, the credential constants and the kRequired bits all refer to it. A key inserted in the
// middle would shift every later one, so that "hook", now 39, would be read as something else.
const std::array<std::string_view, kSettingsFieldCount> kSettingsKeys = {
    "fontSize",
    "tabSize",
    "insertSpaces",
    "fontFamily",
    "theme",
    "shell",
    "wordWrap",
    "autoSave",
    "formatOnSave",
    "renderWhitespace",
    "closeEmptySplit",
    "devLog",
    "agentOsprineKey",
    "agentOsprineApiVersion",
    "agentOsprineToken",
    "agentOsprineCookie",
    "agentOsprineOpenaiUrl",
    "agentOsprineOpenaiModel",
    "agentInferenceUrl",
    "agentAnthropicKey",
    "agentBackupEdits",
    "agentGuardrails",
    "agentModel",
    "agentEffort",
    "agentContextCap",
    "claudeAutoUpdate",
    "agentFirst",
    "claudeReliance",
    "showAgentBrief",
    "agentStepDebug",
    "agentPrePrompt",
    "agentPrePromptOn",
    "agentSidebar",
    "agentStageAuto",
    "projectMemory",
    "projectMemoryCommit",
    "copilotAutoSend",
    "companionEnabled",
    "companionRelay",
    "hook",
};

namespace {

// Field indexes (0-based) of the keys that hold secrets.
constexpr std::size_t kOsprineKey = 12, kOsprineToken = 14, kOsprineCookie = 15, kAnthropicKey = 19;

// Asked by both read_field and write_settings, so a field added here is encrypted on saving and
// decrypted on loading together.
bool is_credential(std::size_t index) {
  return index == kOsprineKey || index == kOsprineToken || index == kOsprineCookie ||
         index == kAnthropicKey;
}

// fontSize, tabSize, fontFamily, theme, wordWrap, autoSave, formatOnSave, renderWhitespace.
constexpr std::uint64_t kRequired =
    (1u << 0) | (1u << 1) | (1u << 3) | (1u << 4) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 9);

// Turns the 1-based field number into the 0-based index of the record reader, with -1 for an
// unknown key: "theme" is field 5 and gives 4.
int lookup_index(std::string_view key) {
  auto field = settings_field_from_key(key);
  return field ? static_cast<int>(*field - 1) : -1;
}

// By position `shell` (5) has no default: an array must reach past it.
const base::JsonRecordShape kSettingsShape{"Settings", kSettingsKeys, kRequired, 1u << 5,
                                           &lookup_index};

// Null means the field isn't text, and the caller then tries flag_field and its own switch. A new
// field needs a place in one of the three; otherwise write_settings would emit its key without a
// value. The pointer leads into `s` and lives no longer than it does.
std::string* text_field(Settings& s, std::size_t index) {
  switch (index) {
    case 3:
      return &s.font_family;
    case 4:
      return &s.theme;
    case 12:
      return &s.agent_osprine_key;
    case 13:
      return &s.agent_osprine_api_version;
    case 14:
      return &s.agent_osprine_token;
    case 15:
      return &s.agent_osprine_cookie;
    case 16:
      return &s.agent_osprine_openai_url;
    case 17:
      return &s.agent_osprine_openai_model;
    case 18:
      return &s.agent_inference_url;
    case 19:
      return &s.agent_anthropic_key;
    case 22:
      return &s.agent_model;
    case 23:
      return &s.agent_effort;
    case 30:
      return &s.agent_pre_prompt;
    case 38:
      return &s.companion_relay;
    default:
      return nullptr;
  }
}

bool* flag_field(Settings& s, std::size_t index) {
  switch (index) {
    case 2:
      return &s.insert_spaces;
    case 6:
      return &s.word_wrap;
    case 7:
      return &s.auto_save;
    case 8:
      return &s.format_on_save;
    case 9:
      return &s.render_whitespace;
    case 10:
      return &s.close_empty_split;
    case 11:
      return &s.dev_log;
    case 20:
      return &s.agent_backup_edits;
    case 25:
      return &s.claude_auto_update;
    case 26:
      return &s.agent_first;
    case 28:
      return &s.show_agent_brief;
    case 29:
      return &s.agent_step_debug;
    case 31:
      return &s.agent_pre_prompt_on;
    case 32:
      return &s.agent_sidebar;
    case 33:
      return &s.agent_stage_auto;
    case 34:
      return &s.project_memory;
    case 35:
      return &s.project_memory_commit;
    case 36:
      return &s.copilot_auto_send;
    case 37:
      return &s.companion_enabled;
    default:
      return nullptr;
  }
}

// The cast is sound because the other overload only picks an address and changes nothing, and the
// result is const again. It keeps the index table in one place.
const std::string* text_field(const Settings& s, std::size_t index) {
  return text_field(const_cast<Settings&>(s), index);
}
const bool* flag_field(const Settings& s, std::size_t index) {
  return flag_field(const_cast<Settings&>(s), index);
}

void read_field(base::JsonIn& in, Settings& s, std::size_t index,
                const CredentialCodec& credentials) {
  if (std::string* text = text_field(s, index)) {
    std::string stored = in.read_string();
    if (!is_credential(index)) {
      *text = std::move(stored);
      return;
    }
    // The codec gives no value when it can't decrypt the stored text. Loading then carries on, so
    // one unreadable credential doesn't cost the user the other settings.
    if (std::optional<std::string> plain = credentials.unprotect(stored)) {
      *text = std::move(*plain);
    } else {
      // Never taken as plain text and never shown: the stored form is as secret as the value.
      text->clear();
      app_log("state", LogLevel::warn,
              fmt::format("settings: the stored `{}` could not be decrypted with this user's key "
                          "\u2014 it reads as empty",
                          kSettingsKeys[index]));
    }
    return;
  }
  if (bool* flag = flag_field(s, index)) {
    *flag = in.read_bool();
    return;
  }
  // What is left here is neither text nor flag: numbers, the optional shell, and the two nested
  // records with readers of their own.
  switch (index) {
    case 0:
      s.font_size = in.read_u32();
      break;
    case 1:
      s.tab_size = in.read_u32();
      break;
    case 5:
      s.shell = in.read_optional_string();
      break;
    case 21:
      s.agent_guardrails = agent::read_guardrails(in);
      break;
    case 24:
      s.agent_context_cap = in.read_u32();
      break;
    case 27:
      s.claude_reliance = in.read_u8();
      break;
    case 39:
      s.hook = read_hook_settings(in);
      break;
    default:
      break;
  }
}

// Writes every field in key order, including those at their defaults. A null `credentials` means
// the secrets are written as they are.
void write_settings(base::JsonWriter& w, const Settings& s, const CredentialCodec* credentials) {
  w.begin_object();
  for (std::size_t i = 0; i < kSettingsFieldCount; ++i) {
    w.key(kSettingsKeys[i]);
    if (const std::string* text = text_field(s, i)) {
      // An empty credential is written as an empty string without encryption. For the others, a
      // codec that throws on failure, as ProtectorCodec does, ends the write, so the secret isn't
      // put out in plain form instead.
      if (credentials && is_credential(i) && !text->empty()) {
        w.string(credentials->protect(*text));
      } else {
        w.string(*text);
      }
      continue;
    }
    if (const bool* flag = flag_field(s, i)) {
      w.boolean(*flag);
      continue;
    }
    switch (i) {
      case 0:
        w.number(s.font_size);
        break;
      case 1:
        w.number(s.tab_size);
        break;
      case 5:
        // No chosen shell is written as null and not left out, so the key is present in every
        // output.
        if (s.shell) {
          w.string(*s.shell);
        } else {
          w.null();
        }
        break;
      case 21:
        agent::write_guardrails(w, s.agent_guardrails);
        break;
      case 24:
        w.number(s.agent_context_cap);
        break;
      case 27:
        w.number(s.claude_reliance);
        break;
      case 39:
        write_hook_settings(w, s.hook);
        break;
      default:
        break;
    }
  }
  w.end_object();
}

}  // namespace

// These two defaults come from functions. read_settings starts from such an object, so they also
// apply when a file lacks the keys.
Settings::Settings()
    : agent_osprine_api_version(settings_default_api_version()),
      companion_relay(companion_default_relay_url()) {}

// Gives the position plus one, so fields count from 1; lookup_index takes the one off again.
std::optional<std::size_t> settings_field_from_key(std::string_view key) {
  // The known keys are 4 to 23 bytes long.
  if (key.size() < 4 || key.size() > 23) return std::nullopt;
  for (std::size_t i = 0; i < kSettingsFieldCount; ++i) {
    if (kSettingsKeys[i] == key) return i + 1;
  }
  // A second spelling accepted for agentInferenceUrl, which has index 18 and so field number 19.
  // Output uses only the spelling in kSettingsKeys.
  if (key == "agent_inference_url") return 19;
  return std::nullopt;
}

std::string settings_default_api_version() { return "v1"; }

std::string companion_default_relay_url() {
  return std::string("wss://") + QOR_COMPANION_RELAY_HOST + "/companion";
}

Settings settings_clone(const Settings& settings) { return settings; }

// Fields missing from the input keep the values of a new Settings, unless the record shape
// requires them.
Settings read_settings(base::JsonIn& in, const CredentialCodec& credentials) {
  Settings s;
  base::read_record(in, kSettingsShape,
                    [&](std::size_t index) { read_field(in, s, index, credentials); });
  return s;
}

base::JsonResult<Settings> settings_from_str(std::string_view text,
                                             const CredentialCodec& credentials) {
  return base::json_from_text(text,
                              [&](base::JsonIn& in) { return read_settings(in, credentials); });
}

base::JsonResult<Settings> settings_from_value(const nlohmann::json& value,
                                               const CredentialCodec& credentials) {
  return base::json_from_value(value,
                               [&](base::JsonIn& in) { return read_settings(in, credentials); });
}

// The form that settings_from_str can read back with a matching codec, since the credentials are
// encrypted in it.
std::string settings_to_pretty_json(const Settings& settings, const CredentialCodec& credentials) {
  base::JsonWriter writer(base::JsonWriter::Layout::pretty);
  write_settings(writer, settings, &credentials);
  return std::move(writer).take();
}

// Without a codec the credentials come out as plain text, so the result is as secret as they are.
// It isn't meant for settings_from_str, which would hand those plain values to unprotect.
std::string settings_to_compact_json(const Settings& settings) {
  base::JsonWriter writer;
  write_settings(writer, settings, nullptr);
  return std::move(writer).take();
}

}  // namespace qor::shell
