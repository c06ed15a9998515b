/*
 * Converts guardrail flags to and from JSON text, JSON values and a streaming writer. Both
 * directions go through guardrail_flag, which turns a position in kGuardrailKeys into a struct
 * member, so the order of the keys and the cases of the switch must stay in step.
 */
#include "qor/agent/guardrails.h"

#include <nlohmann/json.hpp>

#include "qor/base/json_writer.h"

namespace qor::agent {
namespace {

const base::JsonRecordShape kShape{"Guardrails", kGuardrailKeys, 0};

}  // namespace

bool& guardrail_flag(Guardrails& g, std::size_t index) {
  switch (index) {
    case 0:
      return g.contain_workspace;
    case 1:
      return g.refuse_secrets;
    case 2:
      return g.ask_remote;
    case 3:
      return g.ask_container;
    case 4:
      return g.ask_database;
    case 5:
      return g.ask_credential;
    // Any index above 5 ends here, so a key appended to kGuardrailKeys without a case of its own
    // would share this flag.
    default:
      return g.ask_destructive;
  }
}

bool guardrail_flag(const Guardrails& g, std::size_t index) {
  // The cast only lets the mutable overload do the lookup; the flag is returned by value and g is
  // not written.
  return guardrail_flag(const_cast<Guardrails&>(g), index);
}

Guardrails read_guardrails(base::JsonIn& in) {
  Guardrails g;
  base::read_record(in, kShape,
                    [&](std::size_t field) { guardrail_flag(g, field) = in.read_bool(); });
  return g;
}

base::JsonResult<Guardrails> guardrails_from_str(std::string_view text) {
  return base::json_from_text(text, read_guardrails);
}

base::JsonResult<Guardrails> guardrails_from_value(const nlohmann::json& value) {
  return base::json_from_value(value, read_guardrails);
}

void write_guardrails(base::JsonWriter& writer, const Guardrails& g) {
  writer.begin_object();
  for (std::size_t i = 0; i < kGuardrailKeys.size(); ++i) {
    writer.key(kGuardrailKeys[i]).boolean(guardrail_flag(g, i));
  }
  writer.end_object();
}

nlohmann::json guardrails_to_value(const Guardrails& g) {
  nlohmann::json value = nlohmann::json::object();
  for (std::size_t i = 0; i < kGuardrailKeys.size(); ++i) {
    value[std::string(kGuardrailKeys[i])] = guardrail_flag(g, i);
  }
  return value;
}

}  // namespace qor::agent
