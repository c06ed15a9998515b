#include "qor/hook/script_identity.h"

#include <array>
#include <cctype>

#include "qor/base/hex.h"
#include "qor/base/sha256.h"

namespace qor::hook {

namespace {

constexpr std::array<std::string_view, 10> kInterpreters = {
    "node", "nodejs", "python", "perl", "ruby", "sh", "dash", "bash", "deno", "bun"};

std::string_view base_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "python3.11" is python: the name, then only digits and dots.
bool names(std::string_view name, std::string_view interpreter) {
  if (!name.starts_with(interpreter)) return false;
  for (char c : name.substr(interpreter.size())) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
  }
  return true;
}

void add_field(base::Sha256Stream& digest, std::string_view field) {
  // Each field with its length first, so no two lists of fields hash alike.
  std::string length = std::to_string(field.size()) + ":";
  digest.update(length);
  digest.update(field);
}

}  // namespace

bool is_known_interpreter(std::string_view exe_path) {
  std::string_view name = base_name(exe_path);
  if (name == "java") return true;
  for (std::string_view interpreter : kInterpreters) {
    if (names(name, interpreter)) return true;
  }
  return false;
}

ScriptCall read_script_call(std::string_view exe_path, const std::vector<std::string>& argv) {
  std::string_view name = base_name(exe_path);
  bool run_word = names(name, "deno") || names(name, "bun");
  ScriptCall call;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    bool option = arg.starts_with('-') || (run_word && call.options.empty() && arg == "run");
    if (!option) {
      call.script = arg;
      break;
    }
    call.options.push_back(arg);
  }
  return call;
}

std::string interpreted_identity(std::string_view interpreter_hash, const ScriptCall& call,
                                 const std::vector<std::string>& argv, std::string_view script_path,
                                 std::string_view script_hash) {
  base::Sha256Stream digest;
  add_field(digest, interpreter_hash);
  if (!script_path.empty()) {
    add_field(digest, "script");
    add_field(digest, script_path);
    add_field(digest, script_hash);
  }
  // Options before the script may take values (node -r preload.js tool.js) or run code of their
  // own: which argument is the script is then not certain, so every argument counts.
  if (script_path.empty() || !call.options.empty()) {
    add_field(digest, "arguments");
    for (std::size_t i = 1; i < argv.size(); ++i) add_field(digest, argv[i]);
  }
  return base::hex_lower(digest.finish());
}

}  // namespace qor::hook
