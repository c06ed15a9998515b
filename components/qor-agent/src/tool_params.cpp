/*
 * Reads optional fields out of a tool call's JSON parameters and builds the error values a failed
 * call answers with. The readers share one lookup and treat an absent field and one of the wrong
 * type alike, as nullopt, so callers cannot tell the two apart. Both tool_failure forms end in
 * HostToolOutcome::failure.
 */
#include "qor/agent/tool_params.h"

#include <algorithm>

namespace qor::agent {

namespace {

// The pointer refers into `params`, so it holds only while that value lives unchanged. Anything
// but an object, null included, has no members.
const nlohmann::json* member(const nlohmann::json& params, std::string_view name) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(name);
  return it == params.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> json_string_field(const nlohmann::json& params, std::string_view name) {
  const nlohmann::json* value = member(params, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> json_count_field(const nlohmann::json& params, std::string_view name) {
  const nlohmann::json* value = member(params, name);
  if (value == nullptr) return std::nullopt;
  // Parsed text gives unsigned for non-negative integers and float for fractions, exponents and
  // integers too large for 64 bits; values built in code may be signed.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto signed_value = value->get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

// A negative number, a fraction or a string counts as absent and gives the fallback. The cap comes
// last and binds the fallback too: with fallback 50 and max 20, an absent field gives 20.
std::uint64_t count_param(const nlohmann::json& params, std::string_view name,
                          std::uint64_t fallback, std::uint64_t max) {
  return std::min(json_count_field(params, name).value_or(fallback), max);
}

RpcError rpc_error_with_hint(std::int32_t code, std::string message, std::string hint) {
  RpcError error = rpc_error_new(code, std::move(message));
  error.data = nlohmann::json{{"hint", std::move(hint)}};
  return error;
}

HostToolOutcome tool_failure(RpcError error) { return HostToolOutcome::failure(std::move(error)); }

HostToolOutcome tool_failure(std::int32_t code, std::string message) {
  return tool_failure(rpc_error_new(code, std::move(message)));
}

}  // namespace qor::agent
