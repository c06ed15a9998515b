#include "qor/dap/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>

#include "qor/base/path_search.h"

namespace qor::dap {
namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

struct KindNames {
  const char* type;
  const char* name;
};

KindNames names_of(DapAdapterKind kind, const std::string& language) {
  switch (kind) {
    case DapAdapterKind::python:
      return {"python", "Quorvane: Python"};
    case DapAdapterKind::node:
      return {"pwa-node", "Quorvane: Node"};
    case DapAdapterKind::rust:
      if (language == "c") return {"lldb", "Quorvane: C"};
      if (language == "cpp") return {"lldb", "Quorvane: C++"};
      return {"lldb", "Quorvane: Rust"};
    case DapAdapterKind::php:
      break;
  }
  return {"php", "Quorvane: PHP"};
}

}  // namespace

std::optional<DapAdapterKind> dap_adapter_kind(std::string_view language) {
  if (language == "python" || language == "python3") return DapAdapterKind::python;
  if (language == "node" || language == "javascript" || language == "typescript") {
    return DapAdapterKind::node;
  }
  // C and C++ programs are debugged by the same lldb adapters as Rust ones.
  if (language == "rust" || language == "c" || language == "cpp") return DapAdapterKind::rust;
  if (language == "php") return DapAdapterKind::php;
  return std::nullopt;
}

nlohmann::json dap_launch_arguments(DapAdapterKind kind, const LaunchConfig& config,
                                    const std::string& root) {
  KindNames names = names_of(kind, config.language);
  nlohmann::json arguments = nlohmann::json::object();
  arguments["type"] = names.type;
  arguments["name"] = names.name;
  arguments["request"] = "launch";
  arguments["program"] =
      kind == DapAdapterKind::rust && config.binary ? *config.binary : config.program;
  arguments["cwd"] = config.cwd.value_or(root);
  arguments["args"] = config.args;
  std::optional<DapLldbAdapter> lldb;
  if (kind == DapAdapterKind::rust) lldb = dap_find_lldb_adapter();
  if (lldb && !lldb->codelldb) {
    // lldb's own adapter takes the environment as "NAME=value" texts.
    nlohmann::json env = nlohmann::json::array();
    for (const auto& [name, value] : config.env) env.push_back(name + "=" + value);
    arguments["env"] = std::move(env);
  } else if (kind != DapAdapterKind::php) {
    arguments["env"] = nlohmann::json(config.env);
  }
  arguments["stopOnEntry"] = config.stop_on_entry;
  switch (kind) {
    case DapAdapterKind::python:
      arguments["python"] = dap_find_python(root, config.python_path);
      arguments["console"] = "internalConsole";
      arguments["justMyCode"] = true;
      break;
    case DapAdapterKind::node:
      arguments["runtimeExecutable"] = "node";
      arguments["outputCapture"] = "std";
      break;
    case DapAdapterKind::rust:
      // lldb's own adapter reads a source map as a list of pairs, and has no use for an empty one.
      if (!lldb || lldb->codelldb) arguments["sourceMap"] = nlohmann::json::object();
      break;
    case DapAdapterKind::php:
      break;
  }
  return arguments;
}

std::string dap_find_python(const std::string& root,
                            const std::optional<std::string>& python_path) {
  if (python_path) return *python_path;
  for (const char* folder : {".venv", "venv", "env"}) {
    std::string base = root + "/" + folder + "/";
    if (std::string unix_layout = base + "bin/python"; exists(unix_layout)) return unix_layout;
    if (std::string windows_layout = base + "Scripts/python.exe"; exists(windows_layout)) {
      return windows_layout;
    }
  }
  return dap_find_on_path("python3") ? "python3" : "python";
}

std::optional<std::filesystem::path> dap_find_on_path(std::string_view name) {
  return base::find_on_path(name);
}

std::optional<std::string> dap_find_js_debug() {
  std::vector<std::string> places = {"/usr/local/lib/node_modules/js-debug/src/dapDebugServer.js",
                                     "/usr/lib/node_modules/js-debug/src/dapDebugServer.js"};
  if (const char* app_data = std::getenv("APPDATA")) {
    places.push_back(std::string(app_data) + "/npm/node_modules/js-debug/src/dapDebugServer.js");
  }
  for (const std::string& place : places) {
    if (exists(place)) return place;
  }
  return std::nullopt;
}

std::optional<DapLldbAdapter> dap_find_lldb_adapter() {
  if (auto codelldb = dap_find_on_path("codelldb")) return DapLldbAdapter{codelldb->string(), true};
  // Debian's lldb ships its adapter as lldb-vscode-N; newer ones call it lldb-dap.
  for (const char* name : {"lldb-dap", "lldb-vscode", "lldb-dap-16", "lldb-vscode-16"}) {
    if (auto found = dap_find_on_path(name)) return DapLldbAdapter{found->string(), false};
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> dap_find_php_adapter() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  for (const char* place : {"binaries/qor-php-debug", "qor-php-debug"}) {
    std::filesystem::path candidate = self.parent_path() / place;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

base::Outcome<DapAdapterCommand> dap_adapter_command(DapAdapterKind kind,
                                                     const LaunchConfig& config,
                                                     const std::string& root) {
  using Result = base::Outcome<DapAdapterCommand>;
  switch (kind) {
    case DapAdapterKind::python: {
      // A bare name is looked up here, so that the program spawned is the one found on PATH
      // and never a file of that name in the current folder.
      std::string python = dap_find_python(root, config.python_path);
      if (python.find('/') == std::string::npos) {
        if (auto found = dap_find_on_path(python)) python = found->string();
      }
      // On its standard streams: with --host and --port the adapter would listen on TCP instead.
      return Result::success({python, {"-m", "debugpy.adapter"}});
    }
    case DapAdapterKind::node:
      // js-debug's server speaks only over a socket and hands each launch to a child session of
      // its own, which this bridge does not serve: a launch could only time out.
      if (!dap_find_js_debug()) {
        return Result::failure("js-debug not found \u2014 install: npm i -g js-debug");
      }
      return Result::failure(
          "node debugging needs js-debug over a socket, which is not supported yet");
    case DapAdapterKind::rust: {
      auto lldb = dap_find_lldb_adapter();
      if (!lldb) {
        return Result::failure(
            "codelldb not found \u2014 install CodeLLDB extension or 'cargo install codelldb'");
      }
      // Without arguments both serve the protocol on their standard streams.
      return Result::success({lldb->program, {}});
    }
    case DapAdapterKind::php:
      break;
  }
  // php with Xdebug speaks DBGp, not this protocol: our own adapter sits between, and starts the
  // php found here.
  auto php = dap_find_on_path("php");
  if (!php) {
    return Result::failure(
        "failed to spawn adapter: could not start php: no such program was found on PATH");
  }
  auto adapter = dap_find_php_adapter();
  if (!adapter) {
    return Result::failure(
        "failed to spawn adapter: the PHP debug adapter qor-php-debug is not beside this program");
  }
  return Result::success({adapter->string(), {"--php", php->string()}});
}

}  // namespace qor::dap
