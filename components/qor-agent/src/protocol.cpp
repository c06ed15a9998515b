/*
 * Converts between JSON text and the C++ types of a JSON-RPC style protocol that puts one message
 * on each line. For reading, read_record calls back with a field number that stands for a position
 * in the shape's key list, so each list and the code that handles its numbers must keep the same
 * order. message_from_line and message_to_line carry whole messages, the rpc functions build them,
 * and message_kind and matchable_id tell a receiver how to route one. The remaining functions
 * handle initialize results and agent specs.
 */
#include "qor/agent/protocol.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>
#include <utility>

#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"

namespace qor::agent {
namespace {

using base::JsonIn;
using base::JsonKind;
using base::JsonRecordShape;
using base::read_record;

// read_message relies on this order: 0 is jsonrpc, 1 is id, and error falls to its default case.
// Moving a name here without moving its case would store values in the wrong member.
constexpr std::string_view kMessageKeys[] = {"jsonrpc", "id",     "method",
                                             "params",  "result", "error"};
const JsonRecordShape kMessageShape{"Message", kMessageKeys, 0};

constexpr std::string_view kErrorKeys[] = {"code", "message", "data"};
const JsonRecordShape kErrorShape{"RpcError", kErrorKeys, 0b011};

constexpr std::string_view kInitializeKeys[] = {"protocolVersion", "agent", "capabilities", "auth",
                                                "models"};
const JsonRecordShape kInitializeShape{"InitializeResult", kInitializeKeys, 0b00010};

constexpr std::string_view kAgentInfoKeys[] = {"name", "version", "vendor"};
const JsonRecordShape kAgentInfoShape{"AgentInfo", kAgentInfoKeys, 0b001};

constexpr std::string_view kCapabilityKeys[] = {"prompt", "cancel", "thoughts", "plan", "resume"};
const JsonRecordShape kCapabilitiesShape{"AgentCapabilities", kCapabilityKeys, 0};

constexpr std::string_view kAuthKeys[] = {"state", "hint"};
const JsonRecordShape kAuthShape{"AuthState", kAuthKeys, 0b01};

constexpr std::string_view kSpecKeys[] = {"id",  "name",        "command",  "args",
                                          "env", "description", "available"};
const JsonRecordShape kSpecShape{"AgentSpec", kSpecKeys, 0b0000111};

constexpr std::string_view kAgentsFileKeys[] = {"agents"};
const JsonRecordShape kAgentsFileShape{"AgentsFile", kAgentsFileKeys, 0};

// Null reads as absent for the envelope's optional members.
std::optional<nlohmann::json> read_optional_any(JsonIn& in) {
  // peek only looks, so the null still has to be read for the reader to move past it.
  if (in.peek() == JsonKind::null) {
    in.read_null();
    return std::nullopt;
  }
  return in.read_any();
}

// A number keeps the text the agent wrote; any other id is a generic value. Null is no id.
std::optional<MessageId> read_id(JsonIn& in) {
  switch (in.peek()) {
    case JsonKind::null:
      in.read_null();
      return std::nullopt;
    case JsonKind::integer:
    case JsonKind::floating:
      // Keeping the text avoids a trip through a numeric type: an id written as 1.0, or one with
      // thirty digits, goes back to the agent exactly as it came.
      return MessageId::from_json_text(in.read_number_text());
    default:
      // A string id is stored as JSON with its quotes, so the string "7" and the number 7 stay
      // different ids.
      return MessageId(in.read_any());
  }
}

RpcError read_rpc_error(JsonIn& in) {
  RpcError error;
  read_record(in, kErrorShape, [&](std::size_t field) {
    switch (field) {
      case 0:
        error.code = in.read_i32();
        break;
      case 1:
        error.message = in.read_string();
        break;
      default:
        error.data = read_optional_any(in);
        break;
    }
  });
  return error;
}

Message read_message(JsonIn& in) {
  Message message;
  read_record(in, kMessageShape, [&](std::size_t field) {
    switch (field) {
      case 0:
        message.jsonrpc = in.read_string();
        break;
      case 1:
        message.id = read_id(in);
        break;
      case 2:
        message.method = in.read_optional_string();
        break;
      case 3:
        message.params = read_optional_any(in);
        break;
      case 4:
        // A null result is lost here, but the router passes a response without a result on as
        // null, so the waiting call still gets its answer.
        message.result = read_optional_any(in);
        break;
      default:
        // An explicit null means no error, so a response that carries one beside its result still
        // counts as a success.
        if (in.peek() == JsonKind::null) {
          in.read_null();
        } else {
          message.error = read_rpc_error(in);
        }
        break;
    }
  });
  return message;
}

AgentInfo read_agent_info(JsonIn& in) {
  AgentInfo info;
  read_record(in, kAgentInfoShape, [&](std::size_t field) {
    // The three fields are all strings, so the text is read first and the field number only picks
    // where it goes.
    std::string text = in.read_string();
    (field == 0 ? info.name : field == 1 ? info.version : info.vendor) = std::move(text);
  });
  return info;
}

AgentCapabilities read_capabilities(JsonIn& in) {
  AgentCapabilities caps;
  // The field number indexes this array directly, so the pointers must follow the order of
  // kCapabilityKeys.
  bool* flags[] = {&caps.prompt, &caps.cancel, &caps.thoughts, &caps.plan, &caps.resume};
  read_record(in, kCapabilitiesShape, [&](std::size_t field) { *flags[field] = in.read_bool(); });
  return caps;
}

AuthState read_auth(JsonIn& in) {
  AuthState auth;
  read_record(in, kAuthShape, [&](std::size_t field) {
    if (field == 0) {
      auth.state = in.read_string();
    } else {
      auth.hint = in.read_optional_string();
    }
  });
  return auth;
}

InitializeResult read_initialize_result(JsonIn& in) {
  InitializeResult result;
  read_record(in, kInitializeShape, [&](std::size_t field) {
    switch (field) {
      case 0:
        result.protocol_version = in.read_u32();
        break;
      case 1:
        result.agent = read_agent_info(in);
        break;
      case 2:
        result.capabilities = read_capabilities(in);
        break;
      case 3:
        result.auth = read_auth(in);
        break;
      default:
        in.begin_array();
        while (in.next_element()) result.models.push_back(in.read_any());
        break;
    }
  });
  return result;
}

std::vector<AgentSpec> read_agents_file(JsonIn& in) {
  // Entries keep the order of the file, and two with the same id both stay.
  std::vector<AgentSpec> specs;
  read_record(in, kAgentsFileShape, [&](std::size_t) {
    in.begin_array();
    while (in.next_element()) specs.push_back(read_agent_spec(in));
  });
  return specs;
}

}  // namespace

MessageId::MessageId(const nlohmann::json& value) : json(base::json_compact(value)) {}

// The text is not checked here, yet message_to_line writes it out as it stands, so the caller must
// pass one valid JSON value.
MessageId MessageId::from_json_text(std::string text) {
  MessageId id;
  id.json = std::move(text);
  return id;
}

// Without a method a message counts as a response even if its id is missing too. A null id reads
// as no id, so a method with a null id is a notification.
MessageKind message_kind(const Message& message) {
  if (!message.method) return MessageKind::response;
  return message.id ? MessageKind::request : MessageKind::notification;
}

std::optional<std::uint64_t> matchable_id(const Message& message) {
  if (!message.id) return std::nullopt;
  std::string_view text = message.id->json;
  // "-0" still names id 0; any other sign, a fraction or an exponent names no id of the host.
  if (text == "-0") return 0;
  std::uint64_t id = 0;
  // The number must fill the whole text: "12.0" stops at the point, a quoted "7" fails at its
  // first character, and a value beyond 64 bits sets an error. All three give no id.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

std::string message_to_line(const Message& message) {
  base::JsonWriter w;
  w.begin_object().key("jsonrpc").string(message.jsonrpc);
  // Written raw because the id already is JSON text; writing it as a string would add a second
  // pair of quotes.
  if (message.id) w.key("id").raw(message.id->json);
  if (message.method) w.key("method").string(*message.method);
  if (message.params) w.key("params").value(*message.params);
  if (message.result) w.key("result").value(*message.result);
  if (message.error) {
    w.key("error").begin_object();
    w.key("code").number(message.error->code).key("message").string(message.error->message);
    if (message.error->data) w.key("data").value(*message.error->data);
    w.end_object();
  }
  w.end_object();
  std::string line = std::move(w).take();
  // The newline marks the end of the message for a reader that splits its input into lines.
  line.push_back('\n');
  return line;
}

base::JsonResult<std::optional<Message>> message_from_line(std::string_view line) {
  using Result = base::JsonResult<std::optional<Message>>;
  // Checked before parsing, so bad bytes are reported as an encoding problem and not as a JSON
  // error.
  if (!base::utf8_valid(line)) return Result::failure("the line is not valid UTF-8");
  std::string_view trimmed = base::utf8_trim(line);
  // A blank line is a success without a message, which lets the caller skip it quietly and log
  // only real failures.
  if (trimmed.empty()) return std::optional<Message>();
  auto read = base::json_from_text(trimmed, read_message);
  if (!read) return Result::failure(read.error());
  return std::optional<Message>(std::move(read).value());
}

Message rpc_message_new(std::uint64_t id, std::string method,
                        std::optional<nlohmann::json> params) {
  Message message;
  // Plain decimal digits are the form matchable_id reads back, so call 42 is sent as 42 and its
  // response finds it again.
  message.id = MessageId::from_json_text(std::to_string(id));
  message.method = std::move(method);
  // Null params are left out of the message, in line with reading, where null counts as absent.
  if (params && !params->is_null()) message.params = std::move(params);
  return message;
}

Message rpc_response_new(MessageId id, nlohmann::json result) {
  Message message;
  message.id = std::move(id);
  // Set even when the value is null, so the line still has a "result" key and shows that the call
  // succeeded.
  message.result = std::move(result);
  return message;
}

Message rpc_error_response_new(MessageId id, RpcError error) {
  Message message;
  message.id = std::move(id);
  message.error = std::move(error);
  return message;
}

// An error with code 5 and message "no such file" reads "no such file (5)".
std::string rpc_error_text(const RpcError& error) {
  return fmt::format("{} ({})", error.message, error.code);
}

base::JsonResult<InitializeResult> initialize_result_from_value(const nlohmann::json& value) {
  return base::json_from_value(value, read_initialize_result);
}

nlohmann::json serialize_agent_info(const AgentInfo& info) {
  return {{"name", info.name}, {"version", info.version}, {"vendor", info.vendor}};
}

nlohmann::json serialize_auth_state(const AuthState& auth) {
  nlohmann::json value = {{"state", auth.state}};
  // An absent hint leaves the key out altogether and is not written as null.
  if (auth.hint) value["hint"] = *auth.hint;
  return value;
}

nlohmann::json serialize_agent_capabilities(const AgentCapabilities& caps) {
  return {{"prompt", caps.prompt},
          {"cancel", caps.cancel},
          {"thoughts", caps.thoughts},
          {"plan", caps.plan},
          {"resume", caps.resume}};
}

AgentSpec read_agent_spec(JsonIn& in) {
  AgentSpec spec;
  read_record(in, kSpecShape, [&](std::size_t field) {
    switch (field) {
      case 0:
        spec.id = in.read_string();
        break;
      case 1:
        spec.name = in.read_string();
        break;
      case 2:
        spec.command = in.read_string();
        break;
      case 3:
        in.begin_array();
        while (in.next_element()) spec.args.push_back(in.read_string());
        break;
      case 4:
        in.begin_object();
        while (auto key = in.next_key()) {
          std::string name(*key);
          // Assignment overwrites, so if a name is read twice the later value stays.
          spec.env[name] = in.read_string();
        }
        break;
      case 5:
        spec.description = in.read_string();
        break;
      default:
        spec.available = in.read_bool();
        break;
    }
  });
  return spec;
}

// Writes the seven keys of kSpecKeys, empty values included, so read_agent_spec can read the
// object back. A key added there needs a line here and a case in the reader.
void write_agent_spec(base::JsonWriter& w, const AgentSpec& spec) {
  w.begin_object();
  w.key("id").string(spec.id).key("name").string(spec.name).key("command").string(spec.command);
  w.key("args").begin_array();
  for (const std::string& arg : spec.args) w.string(arg);
  w.end_array();
  w.key("env").begin_object();
  for (const auto& [name, value] : spec.env) w.key(name).string(value);
  w.end_object();
  w.key("description").string(spec.description).key("available").boolean(spec.available);
  w.end_object();
}

base::JsonResult<std::vector<AgentSpec>> agents_file_from_str(std::string_view text) {
  return base::json_from_text(text, read_agents_file);
}

}  // namespace qor::agent
