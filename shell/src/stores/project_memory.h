#pragma once

// The project memory: Markdown notes in <root>/.qzv/memory, kept out of git on request, filled
// from Claude Code's own memory folder and named to Claude Code in .claude/settings.local.json.
// Every change in the opened folder goes through the workspace writer, so a link planted there can
// never carry a write, a removal or a read for a prompt outside the folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "qor/agent/claude_paths.h"

namespace qor::shell {

// The three lines of the ignore file.
extern const char* const kProjectMemoryIgnoreText;

// The project memory's listing, read through a descriptor opened below the root: a .qzv or
// .qzv/memory that leads out of the root (or does not exist) lists as empty.
agent::MemoryListing project_memory_listing(const std::filesystem::path& root);

// {dir, files, hasIndex, ignored, claudeDir, claudeFiles, terminal} as compact JSON, for the home
// folder `home` (none: unknown). Writes nothing.
std::string project_memory_status_json(const std::filesystem::path& root,
                                       const std::optional<std::filesystem::path>& home);

// Writes (true) or removes (false) the ignore file. Gives nothing or the failure.
std::optional<std::string> project_memory_set_ignored(const std::filesystem::path& root,
                                                      bool ignored);

// The answer of pointing Claude Code's automatic memory at the project memory: "set",
// "already set" or a "left alone: " text; the failure otherwise.
struct TerminalOutcome {
  std::optional<std::string> answer;
  std::string error;
};
TerminalOutcome project_memory_point_terminal(const std::filesystem::path& root);

// Copies the Markdown notes of Claude Code's memory folder that the project memory lacks: gives
// {copied, skipped}, or the failure through `error`.
std::optional<std::pair<std::size_t, std::size_t>> project_memory_import(
    const std::filesystem::path& root, const std::optional<std::filesystem::path>& home,
    std::string* error);

// The memory a prompt reads: the project memory when asked and not empty, else Claude Code's.
agent::MemoryListing claude_memory_listing(const std::filesystem::path& root, bool project,
                                           const std::optional<std::filesystem::path>& home);

// The listing as the page takes it: {dir, index, files: [{file, text}], skipped}.
std::string memory_listing_json(const agent::MemoryListing& listing);

}  // namespace qor::shell
