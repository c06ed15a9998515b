#pragma once
// The reading rules shared by every host tool: a text parameter counts only when it is a JSON
// string, a number only when it is a non-negative integer; anything else counts as absent.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "qor/agent/rpc_error.h"
#include "qor/agent/session_tools.h"

namespace qor::agent {

// A copy of the member's text when `params` is an object whose member `name` is a string.
std::optional<std::string> json_string_field(const nlohmann::json& params, std::string_view name);

// The member's value when it is a non-negative integer that fits 64 bits; a negative number, a
// number written with a fraction or an exponent, text and every other type give nothing.
std::optional<std::uint64_t> json_count_field(const nlohmann::json& params, std::string_view name);

// json_count_field, or `fallback` when it gives nothing, then cut to at most `max`.
std::uint64_t count_param(const nlohmann::json& params, std::string_view name,
                          std::uint64_t fallback, std::uint64_t max);

// An error whose data is {"hint": hint}: one sentence telling the agent what to do instead.
RpcError rpc_error_with_hint(std::int32_t code, std::string message, std::string hint);

// A tool's failed answer: `error` as it is, or a plain error of `code` and `message`.
HostToolOutcome tool_failure(RpcError error);
HostToolOutcome tool_failure(std::int32_t code, std::string message);

}  // namespace qor::agent
