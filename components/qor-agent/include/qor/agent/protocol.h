#pragma once

// QAP, the protocol between the desktop program and an agent process: JSON-RPC 2.0, one message
// per line of UTF-8 on the agent's standard streams, requests both ways, notifications from the
// agent only. This header holds the line format, the envelope and the records of the handshake
// and of the agent catalog. Pure functions, safe from any thread.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/agent/rpc_error.h"
#include "qor/base/json_reader.h"

namespace qor::base {
class JsonWriter;
}

namespace qor::agent {

inline constexpr std::uint32_t kProtocolVersion = 1;

// The two requests whose answers are never awaited carry the largest unsigned 64-bit ids, so no
// waiter can ever be registered under them (the host counts its own ids up from 1).
inline constexpr std::uint64_t kCancelRequestId = 18446744073709551615ULL;
inline constexpr std::uint64_t kShutdownRequestId = 18446744073709551614ULL;

// The error codes the host sends to agents.
inline constexpr std::int32_t kErrorOutsideWorkspace = -32001;
inline constexpr std::int32_t kErrorRefused = -32002;
inline constexpr std::int32_t kErrorBadParams = -32003;
inline constexpr std::int32_t kErrorUnsupported = -32005;
inline constexpr std::int32_t kErrorSessionGone = -32006;

// The id of a message as its compact JSON text. Kept as text so that the host answers a request
// with the id exactly as the agent wrote it: 12345678901234567890123 stays that integer, beyond
// what a 64-bit integer or a double holds, and 7.0 stays 7.0.
struct MessageId {
  MessageId() = default;
  // The id a generic value stands for: its compact text. Implicit, as a value and its text name
  // the same id.
  MessageId(const nlohmann::json& value);  // NOLINT(google-explicit-constructor)
  // Text that is already one compact JSON value, taken as it is.
  static MessageId from_json_text(std::string text);

  std::string json;
  bool operator==(const MessageId&) const = default;
};

// One line of the protocol. Null members read as absent, and absent members are never written.
struct Message {
  std::string jsonrpc = "2.0";
  std::optional<MessageId> id;  // never null
  std::optional<std::string> method;
  std::optional<nlohmann::json> params;  // never holds null
  std::optional<nlohmann::json> result;  // never holds null
  std::optional<RpcError> error;
};

enum class MessageKind { request, notification, response };

// method with id: a request; method alone: a notification; no method: a response.
MessageKind message_kind(const Message& message);

// The id of a response as the host can match it: a JSON integer from 0 to 2^64-1, written without
// fraction or exponent. Any other id (text, negative, 7.0, 1e2, absent) gives nothing.
std::optional<std::uint64_t> matchable_id(const Message& message);

// The compact JSON line of `message`, members in the order jsonrpc, id, method, params, result,
// error, ending in one line feed. Generic values are written with their members in ascending
// order of name.
std::string message_to_line(const Message& message);

// One line without its line feed: nothing for a blank line (white space only, a carriage return
// included), else the message or the reader's description of why the line is no message.
base::JsonResult<std::optional<Message>> message_from_line(std::string_view line);

// A request made by the host: jsonrpc "2.0", the id written as an unsigned integer, the method
// and the params (left out when absent).
Message rpc_message_new(std::uint64_t id, std::string method, std::optional<nlohmann::json> params);

// A response carrying exactly one of a result and an error, with the request's id unchanged.
Message rpc_response_new(MessageId id, nlohmann::json result);
Message rpc_error_response_new(MessageId id, RpcError error);

// The text a failed request reports: the message, a blank, the code in parentheses.
std::string rpc_error_text(const RpcError& error);

struct AgentInfo {
  std::string name;
  std::string version;
  std::string vendor;
};

struct AgentCapabilities {
  bool prompt = false;
  bool cancel = false;
  bool thoughts = false;
  bool plan = false;
  bool resume = false;
};

struct AuthState {
  std::string state = "ok";
  std::optional<std::string> hint;
};

// The result of initialize.
struct InitializeResult {
  std::uint32_t protocol_version = 0;
  AgentInfo agent;
  AgentCapabilities capabilities;
  AuthState auth;
  std::vector<nlohmann::json> models;  // kept as read; nothing in the host looks inside
};

base::JsonResult<InitializeResult> initialize_result_from_value(const nlohmann::json& value);

// Generic objects for the agent:state event of a ready session.
nlohmann::json serialize_agent_info(const AgentInfo& info);
nlohmann::json serialize_auth_state(const AuthState& auth);
nlohmann::json serialize_agent_capabilities(const AgentCapabilities& capabilities);

// "<in-process>": the command of agents that run inside the desktop program, without a process.
inline constexpr std::string_view kInProcessCommand = "<in-process>";

// One entry of the agent catalog.
struct AgentSpec {
  std::string id;
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // a name given twice keeps its later value
  std::string description;
  bool available = false;  // never trusted from a file: the catalog computes it
};

AgentSpec read_agent_spec(base::JsonIn& in);
// The entry as the catalog listing gives it: the seven members in record order.
void write_agent_spec(base::JsonWriter& writer, const AgentSpec& spec);
// The user's agents.json: {"agents": [entries]}; one bad entry refuses the whole file.
base::JsonResult<std::vector<AgentSpec>> agents_file_from_str(std::string_view text);

}  // namespace qor::agent
