#pragma once

// The records that cross the page boundary of the debugger: the launch configuration and the
// breakpoints the page sends, the stack frames and variables it gets back. The readers are strict:
// a key given twice, a null where no null is allowed or a number out of range refuses the whole
// value, with the JSON reader's message.

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/json_reader.h"

namespace qor::dap {

struct LaunchConfig {
  std::string language;
  std::string program;
  std::optional<std::string> python_path;
  std::optional<std::string> cwd;
  std::optional<std::string> binary;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool stop_on_entry = false;
};

struct SourceBreakpoint {
  std::string path;
  std::uint32_t line = 0;
  std::optional<std::string> condition;
  std::optional<std::string> hit_condition;
};

struct DapStackFrame {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> source_path;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const DapStackFrame&, const DapStackFrame&) = default;
};

struct DapVariable {
  std::string name;
  std::string value;
  std::uint64_t variables_reference = 0;
  std::optional<std::string> type;
  friend bool operator==(const DapVariable&, const DapVariable&) = default;
};

LaunchConfig read_launch_config(base::JsonIn& in);
std::vector<SourceBreakpoint> read_source_breakpoints(base::JsonIn& in);

// The page's forms, keys in record order.
std::string dap_stack_frames_json(const std::vector<DapStackFrame>& frames);
std::string dap_variables_json(const std::vector<DapVariable>& variables);

// The page's records out of an adapter's responses: the "stackTrace" and "variables" bodies, with
// every value of the wrong type taken as its zero (a missing body gives an empty list).
std::vector<DapStackFrame> dap_stack_frames_from_response(const nlohmann::json& response);
std::vector<DapVariable> dap_variables_from_response(const nlohmann::json& response);

}  // namespace qor::dap
