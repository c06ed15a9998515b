#pragma once

// The Settings record: the user's preferences, 40 fields stored under camelCase keys in a fixed
// order (the order of the fields below, of every writer's output and of the array form).

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "qor/agent/guardrails.h"
#include "qor/base/json_reader.h"
#include "settings/hook_settings.h"

namespace qor::shell {

// How the four credential keys are kept in settings.json. The readers give plain texts back, the
// pretty writer stores every non-empty credential protected.
class CredentialCodec {
 public:
  virtual ~CredentialCodec() = default;
  // The stored form of a non-empty plain credential. Throws std::runtime_error with one sentence
  // when it cannot be protected (the save then fails; nothing is written in clear).
  virtual std::string protect(std::string_view plain) const = 0;
  // The plain text of a stored value: a value not in the protected form is plain already;
  // nullopt when a protected value cannot be unprotected (another user's or machine's file).
  virtual std::optional<std::string> unprotect(std::string_view stored) const = 0;
};

struct Settings {
  std::uint32_t font_size = 14;
  std::uint32_t tab_size = 4;
  bool insert_spaces = true;
  std::string font_family = "'Cascadia Code', 'Cascadia Mono', 'Consolas', monospace";
  std::string theme = "dark";
  std::optional<std::string> shell;
  bool word_wrap = false;
  bool auto_save = false;
  bool format_on_save = true;
  bool render_whitespace = false;
  bool close_empty_split = false;
  bool dev_log = true;
  std::string agent_osprine_key;  // credential
  std::string agent_osprine_api_version;
  std::string agent_osprine_token;   // credential
  std::string agent_osprine_cookie;  // credential
  std::string agent_osprine_openai_url;
  std::string agent_osprine_openai_model;
  std::string agent_inference_url;
  std::string agent_anthropic_key;  // credential
  bool agent_backup_edits = true;
  agent::Guardrails agent_guardrails;
  std::string agent_model;
  std::string agent_effort;
  std::uint32_t agent_context_cap = 150000;
  bool claude_auto_update = true;
  bool agent_first = true;
  std::uint8_t claude_reliance = 2;
  bool show_agent_brief = true;
  bool agent_step_debug = false;
  std::string agent_pre_prompt;
  bool agent_pre_prompt_on = true;
  bool agent_sidebar = false;
  bool agent_stage_auto = false;
  bool project_memory = true;
  bool project_memory_commit = true;
  bool copilot_auto_send = false;
  bool companion_enabled = false;
  std::string companion_relay;
  HookSettings hook;

  // The default record (the two computed texts filled in).
  Settings();
  bool operator==(const Settings&) const = default;
};

inline constexpr std::size_t kSettingsFieldCount = 40;
// The keys in field order; field number n (1 to 40) has key kSettingsKeys[n - 1].
extern const std::array<std::string_view, kSettingsFieldCount> kSettingsKeys;

// The field number (1 to 40) that `key` names, compared byte for byte; `agent_inference_url` is
// the second spelling of agentInferenceUrl (19). nullopt for an unknown key.
std::optional<std::size_t> settings_field_from_key(std::string_view key);

std::string settings_default_api_version();
std::string companion_default_relay_url();

// An independent full copy.
Settings settings_clone(const Settings& settings);

// Readers: a JSON object by key or an array by position, with the shared record rules. Stored
// credentials are unprotected through `credentials`; one that cannot be reads as empty, with a
// warning that never shows it.
Settings read_settings(base::JsonIn& in, const CredentialCodec& credentials);
base::JsonResult<Settings> settings_from_str(std::string_view text,
                                             const CredentialCodec& credentials);
base::JsonResult<Settings> settings_from_value(const nlohmann::json& value,
                                               const CredentialCodec& credentials);

// The pretty text of settings.json: all 40 keys in order, credentials protected, no newline at the
// end. Throws std::runtime_error when a credential cannot be protected.
std::string settings_to_pretty_json(const Settings& settings, const CredentialCodec& credentials);
// The compact form answered to the page: the same keys, credentials in plain.
std::string settings_to_compact_json(const Settings& settings);

}  // namespace qor::shell
