#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace qor::shell {

enum class CommandKind { sync, async };

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
};

// Every command of the page, in the order of command_table.inc (sorted by name).
inline constexpr std::array kCommands = {
#define QOR_COMMAND(name, kind) CommandInfo{#name, CommandKind::kind},
#include "core/command_table.inc"
#undef QOR_COMMAND
};

inline constexpr std::size_t kCommandCount = kCommands.size();
inline constexpr std::size_t kNoCommand = static_cast<std::size_t>(-1);

// Position of `name` in kCommands, or kNoCommand. Usable in constant expressions, so a handler
// for a name that is not in the table fails to compile.
constexpr std::size_t command_index(std::string_view name) {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].name == name) return i;
  }
  return kNoCommand;
}

// The run-time lookup of the dispatcher: exact, case-sensitive byte comparison against the few
// names of the same length; allocates nothing. Gives nullptr for an unknown name.
const CommandInfo* find_command(std::string_view name);

}  // namespace qor::shell
