#pragma once

// Which debug adapter serves a launch, how it is started, and the arguments of its "launch"
// request. Nothing is cached: every call reads PATH and the workspace's folders afresh.

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/outcome.h"
#include "qor/dap/records.h"

namespace qor::dap {

enum class DapAdapterKind { python, node, rust, php };

// The kind for a configuration's `language`, compared exactly ("c" and "cpp" share rust's lldb
// adapters); nothing for any other text.
std::optional<DapAdapterKind> dap_adapter_kind(std::string_view language);

// The "launch" request's arguments for `kind`.
nlohmann::json dap_launch_arguments(DapAdapterKind kind, const LaunchConfig& config,
                                    const std::string& root);

// The interpreter of a Python launch: `python_path` when given (unchecked), else the first of
// .venv, venv, env under `root` that holds bin/python or Scripts/python.exe, else "python3" when
// it is on PATH, else "python".
std::string dap_find_python(const std::string& root, const std::optional<std::string>& python_path);

// The program `name` along PATH (never the current folder), or nothing.
std::optional<std::filesystem::path> dap_find_on_path(std::string_view name);

// How an adapter is started: the program to spawn (already looked up) and its arguments. Every
// adapter speaks the protocol on its standard streams.
struct DapAdapterCommand {
  std::string program;
  std::vector<std::string> args;
};

// The js-debug server script, first of the known install places; nothing when none exists.
std::optional<std::string> dap_find_js_debug();

// The lldb adapter of a rust, c or cpp launch: CodeLLDB's codelldb when it is on PATH, else
// lldb's own (lldb-dap, lldb-vscode, or their -16 names as Debian installs them).
struct DapLldbAdapter {
  std::string program;
  bool codelldb = false;
};
std::optional<DapLldbAdapter> dap_find_lldb_adapter();

// The PHP debug adapter program beside the running one (in its binaries folder, or its own).
std::optional<std::filesystem::path> dap_find_php_adapter();

// The command line for `kind`, or the sentence saying why this launch cannot work here.
base::Outcome<DapAdapterCommand> dap_adapter_command(DapAdapterKind kind,
                                                     const LaunchConfig& config,
                                                     const std::string& root);

}  // namespace qor::dap
