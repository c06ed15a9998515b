#pragma once

// The seven guardrail flags of an agent session: stored in the settings under agentGuardrails and
// sent to agents inside session/prompt params under "guardrails".

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "qor/base/json_reader.h"

namespace qor::base {
class JsonWriter;
}

namespace qor::agent {

struct Guardrails {
  bool contain_workspace = true;
  bool refuse_secrets = true;
  bool ask_remote = true;
  bool ask_container = true;
  bool ask_database = true;
  bool ask_credential = true;
  bool ask_destructive = true;

  bool operator==(const Guardrails&) const = default;
};

// The flags' JSON keys, in record order (the order they are written and read by position).
inline constexpr std::array<std::string_view, 7> kGuardrailKeys = {
    "containWorkspace", "refuseSecrets", "askRemote",     "askContainer",
    "askDatabase",      "askCredential", "askDestructive"};

// Flag `index` (in kGuardrailKeys order) of `g`.
bool& guardrail_flag(Guardrails& g, std::size_t index);
bool guardrail_flag(const Guardrails& g, std::size_t index);

// Reads a Guardrails record: an object of flags (each absent flag true, unknown keys skipped), or
// an array of up to seven flags by position (missing trailing ones true). Anything else fails
// with "invalid type: <found>, expected struct Guardrails".
Guardrails read_guardrails(base::JsonIn& in);
base::JsonResult<Guardrails> guardrails_from_str(std::string_view text);
base::JsonResult<Guardrails> guardrails_from_value(const nlohmann::json& value);

// The object of the seven flags in record order.
void write_guardrails(base::JsonWriter& writer, const Guardrails& g);
// The same as a generic value (for protocol params).
nlohmann::json guardrails_to_value(const Guardrails& g);

}  // namespace qor::agent
