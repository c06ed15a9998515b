/*
 * Carries a command call from its JSON arguments to its reply. Invocation looks an argument up in
 * the payload, convert turns it into the C++ type, and a mismatch becomes an ArgumentError naming
 * the key and the command. Answers go out directly or from a pool job, which turns exceptions into
 * rejections. A table of atomic pointers, indexed like kCommands, holds each command's handler.
 */
#include "core/command.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/runtime.h"

namespace qor::shell {
namespace {

using nlohmann::json;

// What a value is, in the words of the JSON reader's type errors.
std::string describe(const json& value) {
  // Scalars are quoted with their value, while arrays and objects are named only by kind, which
  // keeps messages short.
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

// Passing 3 where a bool is wanted gives "invalid type: integer `3`, expected a boolean".
[[noreturn]] void type_error(const json& value, std::string_view expected) {
  throw std::invalid_argument("invalid type: " + describe(value) + ", expected " +
                              std::string(expected));
}

template <class T>
T read_integer(const json& value, std::string_view expected) {
  // A float such as 3.0 is refused, not rounded.
  if (!value.is_number_integer()) type_error(value, expected);
  // The parser stores non-negative integers as unsigned, so most values take this branch. For a
  // u8, 300 exceeds 255 and is reported as an invalid value, not an invalid type.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      throw std::invalid_argument("invalid value: integer `" + value.dump() + "`, expected " +
                                  std::string(expected));
    }
    return static_cast<T>(n);
  }
  auto n = value.get<std::int64_t>();
  // Reached by negative numbers and by signed values built in code. The n > 0 test keeps a
  // negative number from turning into a huge unsigned one in the upper-bound check; -1 for a u8
  // already fails the lower bound.
  if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      (n > 0 &&
       static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
    throw std::invalid_argument("invalid value: integer `" + value.dump() + "`, expected " +
                                std::string(expected));
  }
  return static_cast<T>(n);
}

template <class T>
T convert(const json& value);

template <>
std::string convert(const json& value) {
  if (!value.is_string()) type_error(value, "a string");
  return value.get<std::string>();
}
template <>
bool convert(const json& value) {
  if (!value.is_boolean()) type_error(value, "a boolean");
  return value.get<bool>();
}
template <>
std::uint8_t convert(const json& value) {
  return read_integer<std::uint8_t>(value, "u8");
}
template <>
std::uint16_t convert(const json& value) {
  return read_integer<std::uint16_t>(value, "u16");
}
template <>
std::uint32_t convert(const json& value) {
  return read_integer<std::uint32_t>(value, "u32");
}
template <>
std::uint64_t convert(const json& value) {
  return read_integer<std::uint64_t>(value, "u64");
}
template <>
std::int32_t convert(const json& value) {
  return read_integer<std::int32_t>(value, "i32");
}
template <>
std::int64_t convert(const json& value) {
  return read_integer<std::int64_t>(value, "i64");
}
template <>
double convert(const json& value) {
  // Integers are accepted too; beyond 2^53 they may lose precision.
  if (!value.is_number()) type_error(value, "f64");
  return value.get<double>();
}
template <>
std::vector<std::string> convert(const json& value) {
  if (!value.is_array()) type_error(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  // One item that is not a string fails the whole list, and the message describes that item
  // without its position.
  for (const json& item : value) out.push_back(convert<std::string>(item));
  return out;
}
template <>
json convert(const json& value) {
  // Takes any value as it is, null included.
  return value;
}

std::array<std::atomic<CommandHandler>, kCommandCount>& handlers() {
  // Built on first call with null entries, so registering from a static initialiser does not
  // depend on the order files are initialised in.
  static std::array<std::atomic<CommandHandler>, kCommandCount> table{};
  return table;
}

}  // namespace

CallPayload::CallPayload() : object(std::make_unique<json>(json::object())) {}
CallPayload::CallPayload(json value) : object(std::make_unique<json>(std::move(value))) {}
CallPayload CallPayload::bytes() {
  // The object is JSON null and only the flag marks the call as raw; the bytes themselves are not
  // kept here.
  CallPayload payload(json(nullptr));
  payload.is_bytes = true;
  return payload;
}
CallPayload::CallPayload(CallPayload&& other) noexcept
    : is_bytes(other.is_bytes), object(std::move(other.object)) {
  // A moved-from payload has no object at all, a state the copy constructor and Invocation both
  // handle.
  other.object = nullptr;
}
CallPayload& CallPayload::operator=(CallPayload&& other) noexcept {
  is_bytes = other.is_bytes;
  object = std::move(other.object);
  return *this;
}
CallPayload::CallPayload(const CallPayload& other)
    : is_bytes(other.is_bytes),
      object(std::make_unique<json>(other.object ? *other.object : json())) {}
CallPayload& CallPayload::operator=(const CallPayload& other) {
  // The copy is complete before anything is replaced, so a failed allocation leaves this payload
  // unchanged.
  if (this != &other) *this = CallPayload(other);
  return *this;
}
CallPayload::~CallPayload() = default;

Invocation::Invocation(App& app, std::string command, CallPayload args, std::string webview,
                       Reply reply)
    : app_(&app),
      command_(std::move(command)),
      args_(std::move(args)),
      webview_(std::move(webview)),
      reply_(std::move(reply)) {
  // args() and find_arg dereference the pointer unchecked, so a moved-from payload is given an
  // empty object.
  if (!args_.object) args_.object = std::make_unique<json>(json::object());
}
Invocation::Invocation(Invocation&&) noexcept = default;
Invocation& Invocation::operator=(Invocation&&) noexcept = default;
Invocation::~Invocation() = default;

const json& Invocation::args() const { return *args_.object; }

// Returns a pointer into the stored arguments, valid only while they are. A payload that is not an
// object has no keys, so each lookup gives nullptr; a bytes payload throws instead, even for
// optional arguments.
const json* Invocation::find_arg(std::string_view key) const {
  if (args_.is_bytes) {
    invalid_arg(key, "command " + command_ + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload");
  }
  const json& object = *args_.object;
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void Invocation::invalid_arg(std::string_view key, std::string_view inner) const {
  throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ +
                      "`: " + std::string(inner));
}

void Invocation::throw_state_not_managed(std::string_view key) const {
  throw ArgumentError("state not managed for field `" + std::string(key) + "` on command `" +
                      command_ + "`. You must call `.manage()` before using this command");
}

template <class T>
T Invocation::arg(std::string_view key) const {
  const json* value = find_arg(key);
  // Only an absent key counts as missing. An explicit null goes on to convert, which refuses it
  // for every type but json.
  if (value == nullptr) {
    invalid_arg(key, "command " + command_ + " missing required key " + std::string(key));
  }
  try {
    return convert<T>(*value);
  } catch (const std::invalid_argument& e) {
    // Adds the context convert lacks: 300 for a u8 key `n` reads "invalid args `n` for command
    // `...`: invalid value: integer `300`, expected u8".
    invalid_arg(key, e.what());
  }
}

template <class T>
std::optional<T> Invocation::opt(std::string_view key) const {
  const json* value = find_arg(key);
  // Absent and null both mean no value, but a value of the wrong type still throws.
  if (value == nullptr || value->is_null()) return std::nullopt;
  try {
    return convert<T>(*value);
  } catch (const std::invalid_argument& e) {
    invalid_arg(key, e.what());
  }
}

// The templates are defined in this file, so other files can link only against the types listed
// here. A new type needs a convert specialisation and a line below.
#define QOR_ARG_TYPE(T)                                      \
  template T Invocation::arg<T>(std::string_view key) const; \
  template std::optional<T> Invocation::opt<T>(std::string_view key) const;
QOR_ARG_TYPE(std::string)
QOR_ARG_TYPE(bool)
QOR_ARG_TYPE(std::uint8_t)
QOR_ARG_TYPE(std::uint16_t)
QOR_ARG_TYPE(std::uint32_t)
QOR_ARG_TYPE(std::uint64_t)
QOR_ARG_TYPE(std::int32_t)
QOR_ARG_TYPE(std::int64_t)
QOR_ARG_TYPE(double)
QOR_ARG_TYPE(std::vector<std::string>)
QOR_ARG_TYPE(json)
#undef QOR_ARG_TYPE

void Invocation::answer_json_text(std::string json_text) {
  deferred_ = true;
  reply_.resolve_json_text(std::move(json_text));
}

Reply Invocation::defer() {
  deferred_ = true;
  return reply_;
}

void Invocation::answer_on_pool(std::function<void(const Reply&)> answer, std::string job_failure) {
  deferred_ = true;
  // The job captures a copy of the reply and nothing of this Invocation, which may be gone when it
  // runs.
  run_blocking([reply = reply_, answer = std::move(answer), job_failure = std::move(job_failure)] {
    try {
      answer(reply);
    } catch (const CommandError& failure) {
      // A CommandError's text goes out as it stands; other failures get the job_failure prefix, as
      // in "background task failed: disk full".
      reply.reject(failure.what());
    } catch (const std::exception& failure) {
      reply.reject(job_failure + failure.what());
    } catch (...) {
      reply.reject(job_failure + "the job ended abnormally");
    }
  });
}

void Invocation::on_pool(std::function<json()> work) {
  // An exception from work() leaves before resolve is called, so the handlers in answer_on_pool
  // reject the call instead.
  answer_on_pool([work = std::move(work)](const Reply& reply) { reply.resolve(work()); },
                 "background task failed: ");
}

void Invocation::on_pool_text(std::function<std::string()> work, std::string job_failure) {
  // The string from work() must already be JSON text; a plain string needs its quotes.
  answer_on_pool([work = std::move(work)](const Reply& reply) { reply.resolve_json_text(work()); },
                 std::move(job_failure));
}

bool register_command_handler(std::size_t index, CommandHandler handler) {
  if (index >= kCommandCount) std::abort();
  CommandHandler expected = nullptr;
  // The exchange succeeds only on an empty slot, so of two racing registrations one wins and the
  // other aborts, even when both pass the same handler.
  if (!handlers()[index].compare_exchange_strong(expected, handler)) {
    std::fprintf(stderr, "the command %.*s has two handlers\n",
                 static_cast<int>(kCommands[index].name.size()), kCommands[index].name.data());
    std::abort();
  }
  return true;
}

CommandHandler command_handler(std::size_t index) {
  // An index out of range and a command without a handler both give nullptr.
  return index < kCommandCount ? handlers()[index].load() : nullptr;
}

}  // namespace qor::shell
