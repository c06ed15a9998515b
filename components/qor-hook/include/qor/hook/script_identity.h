#pragma once

// What a program run by an interpreter is. The executable of node, python and the like is the
// interpreter, shared by every script it runs, so its hash alone would let any script in under
// a name the user allowed for one. For a known interpreter the identity also takes the script
// file (its resolved path and its hash); with options before the script, or no script file at
// all (code given inline, a module name), every argument as well.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::hook {

// Whether `exe_path` (the resolved executable) is an interpreter whose scripts are told apart:
// node, python, perl, ruby, sh (dash), bash, deno, bun or java, versioned names included
// (python3.11, ruby3.1).
bool is_known_interpreter(std::string_view exe_path);

// How the arguments of an interpreter's process (argv[0] first) are read: the options before
// the script (verbatim), and the argument naming the script, when there is one. The subcommand
// "run" of deno and bun counts as an option.
struct ScriptCall {
  std::vector<std::string> options;
  std::optional<std::string> script;  // the first argument that is not an option
};
ScriptCall read_script_call(std::string_view exe_path, const std::vector<std::string>& argv);

// The identity hash of an interpreted program: SHA-256 (lower-case hex) over the interpreter's
// hash and the script's resolved path and hash (`script_path` empty: none), and every argument
// when there is no script or options come before it.
std::string interpreted_identity(std::string_view interpreter_hash, const ScriptCall& call,
                                 const std::vector<std::string>& argv, std::string_view script_path,
                                 std::string_view script_hash);

}  // namespace qor::hook
