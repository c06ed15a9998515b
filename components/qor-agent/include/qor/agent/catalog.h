#pragma once

// The agent catalog: the agents the user can start from the agent panel. Five built-in entries,
// each deciding on this machine whether it can run (and, when not, saying why in its
// description), then what the user adds or overrides in agents.json. Nothing is cached: every
// call reads the environment, the file system and agents.json again, so installing a program or
// editing the file counts from the next call on. Stateless; safe from any thread at once.

#include <filesystem>
#include <vector>

#include "qor/agent/protocol.h"

namespace qor::agent {

// The name of the answer-service adapter program in the binaries folder.
inline constexpr std::string_view kOsprineAdapterProgram = "osprine-adapter";
// The Claude Code bridge script in the adapters folder.
inline constexpr std::string_view kClaudeBridgeScript = "claude-cli.mjs";

// The five built-in entries in their order: osprine, claude-cli, claude-api, copilot, tolvar.
// `adapters` holds the bridge script, `binaries` the adapter program.
std::vector<AgentSpec> agent_catalog_entries(const std::filesystem::path& adapters,
                                             const std::filesystem::path& binaries);

// The built-in entries with agents.json merged in: each file entry replaces the entry of the
// same id (exact comparison) in its place, or is appended. `available` is always computed here:
// true for an in-process command, else whether the command is found on PATH. A file that is
// missing, unreadable, not UTF-8 or not of the expected shape (a byte-order mark included) is
// ignored as a whole, silently. Never fails.
std::vector<AgentSpec> load_agent_catalog(const std::filesystem::path& adapters,
                                          const std::filesystem::path& binaries,
                                          const std::filesystem::path& agents_file);

}  // namespace qor::agent
