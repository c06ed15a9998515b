/*
 * Converts debugger records from and to JSON. What the page sends is read from a stream, with
 * tables of keys whose positions select the field to fill. What an adapter answers is read from a
 * parsed tree, where missing or mistyped members fall back to 0, empty text or nothing instead of
 * failing. Frames and variables taken from such answers are written out again under the key names
 * the page gets.
 */
#include "qor/dap/records.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "qor/base/json_writer.h"

namespace qor::dap {
namespace {

// The position of a key is the field number that read_launch_config switches on: "cwd" is 3. A key
// moved or inserted here needs its case moved too.
constexpr std::array<std::string_view, 8> kLaunchKeys = {
    "language", "program", "pythonPath", "cwd", "binary", "args", "env", "stopOnEntry"};
constexpr base::JsonRecordShape kLaunchShape{"LaunchConfig", kLaunchKeys, 0b11};

// These positions are the field numbers in read_breakpoint, so both must change together.
constexpr std::array<std::string_view, 4> kBreakpointKeys = {"path", "line", "condition",
                                                             "hitCondition"};
constexpr base::JsonRecordShape kBreakpointShape{"SourceBreakpoint", kBreakpointKeys, 0b11};

// Reads the array in order and keeps duplicates and empty texts, as both can matter in a program's
// arguments.
std::vector<std::string> read_texts(base::JsonIn& in) {
  std::vector<std::string> texts;
  in.begin_array();
  while (in.next_element()) texts.push_back(in.read_string());
  return texts;
}

// A null map is an empty one: the page sends null for "no extra variables".
std::map<std::string, std::string> read_text_map(base::JsonIn& in) {
  std::map<std::string, std::string> map;
  if (in.peek() == base::JsonKind::null) {
    in.read_null();
    return map;
  }
  in.begin_object();
  while (auto key = in.next_key()) {
    std::string name(*key);
    // A name given twice is reported as an error instead of letting one value silently replace the
    // other.
    if (map.count(name) != 0) in.fail("duplicate field `" + name + "`");
    map[name] = in.read_string();
  }
  return map;
}

SourceBreakpoint read_breakpoint(base::JsonIn& in) {
  SourceBreakpoint breakpoint;
  // The callback must read exactly the value of the field it is given, since the stream stands
  // right before it. A field whose case does not run keeps its default.
  base::read_record(in, kBreakpointShape, [&](std::size_t field) {
    switch (field) {
      case 0:
        breakpoint.path = in.read_string();
        break;
      case 1:
        breakpoint.line = in.read_u32();
        break;
      case 2:
        breakpoint.condition = in.read_optional_string();
        break;
      default:
        breakpoint.hit_condition = in.read_optional_string();
        break;
    }
  });
  return breakpoint;
}

// A non-negative integer member, else 0.
std::uint64_t unsigned_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return 0;
  // The parser stores non-negative integers as unsigned, while a tree built in code may hold them
  // as signed; the second test covers those. So 7 gives 7 either way, and -3, 2.5 and "7" give 0.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return 0;
}

std::string text_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Keeps "absent" apart from "empty", which text_member does not: "" gives an empty text, while
// null, a number or a missing key gives nothing.
std::optional<std::string> optional_text_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The array under body.<key> of a response, or nothing when any part is missing or mistyped.
const nlohmann::json* body_array(const nlohmann::json& response, const char* key) {
  if (!response.is_object()) return nullptr;
  auto body = response.find("body");
  if (body == response.end() || !body->is_object()) return nullptr;
  auto list = body->find(key);
  if (list == body->end() || !list->is_array()) return nullptr;
  // Points into the response itself, so it is good only while the caller's response lives
  // unchanged.
  return &*list;
}

}  // namespace

LaunchConfig read_launch_config(base::JsonIn& in) {
  LaunchConfig config;
  base::read_record(in, kLaunchShape, [&](std::size_t field) {
    switch (field) {
      case 0:
        config.language = in.read_string();
        break;
      case 1:
        config.program = in.read_string();
        break;
      case 2:
        config.python_path = in.read_optional_string();
        break;
      case 3:
        config.cwd = in.read_optional_string();
        break;
      case 4:
        config.binary = in.read_optional_string();
        break;
      case 5:
        config.args = read_texts(in);
        break;
      case 6:
        config.env = read_text_map(in);
        break;
      // Takes field 7, stopOnEntry; a ninth key would land here as well unless it gets a case of
      // its own.
      default:
        config.stop_on_entry = in.read_bool();
        break;
    }
  });
  return config;
}

std::vector<SourceBreakpoint> read_source_breakpoints(base::JsonIn& in) {
  std::vector<SourceBreakpoint> breakpoints;
  in.begin_array();
  while (in.next_element()) breakpoints.push_back(read_breakpoint(in));
  return breakpoints;
}

std::string dap_stack_frames_json(const std::vector<DapStackFrame>& frames) {
  base::JsonWriter writer;
  writer.begin_array();
  for (const DapStackFrame& frame : frames) {
    writer.begin_object().key("id").number(frame.id).key("name").string(frame.name);
    // The key is written for each frame, with or without a path, so the page sees the same set of
    // members every time.
    writer.key("sourcePath");
    writer.optional_string(frame.source_path);
    writer.key("line").number(frame.line).key("column").number(frame.column).end_object();
  }
  writer.end_array();
  // take() is called on an rvalue, so the writer is spent afterwards.
  return std::move(writer).take();
}

std::string dap_variables_json(const std::vector<DapVariable>& variables) {
  base::JsonWriter writer;
  writer.begin_array();
  for (const DapVariable& variable : variables) {
    writer.begin_object().key("name").string(variable.name).key("value").string(variable.value);
    writer.key("variablesReference").number(variable.variables_reference).key("type");
    writer.optional_string(variable.type);
    writer.end_object();
  }
  writer.end_array();
  return std::move(writer).take();
}

// A response without a stackFrames array gives an empty list, which the caller cannot tell from a
// stack that is really empty.
std::vector<DapStackFrame> dap_stack_frames_from_response(const nlohmann::json& response) {
  std::vector<DapStackFrame> frames;
  const nlohmann::json* list = body_array(response, "stackFrames");
  if (list == nullptr) return frames;
  for (const nlohmann::json& element : *list) {
    DapStackFrame frame;
    // An element that is no object still yields a frame with default values, so the result has as
    // many entries as the adapter's list, in the same order.
    if (element.is_object()) {
      frame.id = unsigned_member(element, "id");
      frame.name = text_member(element, "name");
      auto source = element.find("source");
      // Frames without a source object, or whose source has no text path, keep an empty
      // source_path.
      if (source != element.end() && source->is_object()) {
        frame.source_path = optional_text_member(*source, "path");
      }
      frame.line = static_cast<std::uint32_t>(unsigned_member(element, "line"));
      frame.column = static_cast<std::uint32_t>(unsigned_member(element, "column"));
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<DapVariable> dap_variables_from_response(const nlohmann::json& response) {
  std::vector<DapVariable> variables;
  const nlohmann::json* list = body_array(response, "variables");
  if (list == nullptr) return variables;
  for (const nlohmann::json& element : *list) {
    DapVariable variable;
    if (element.is_object()) {
      variable.name = text_member(element, "name");
      variable.value = text_member(element, "value");
      // In the protocol 0 marks a variable without children, so a missing reference reads as
      // nothing to expand.
      variable.variables_reference = unsigned_member(element, "variablesReference");
      variable.type = optional_text_member(element, "type");
    }
    variables.push_back(std::move(variable));
  }
  return variables;
}

}  // namespace qor::dap
