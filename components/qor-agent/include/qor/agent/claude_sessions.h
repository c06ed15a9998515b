#pragma once

// Reading the session files the Claude Code tool keeps for a project: one JSON Lines file per
// session, named <session id>.jsonl, in claude_project_dir (claude_paths.h). The files belong to
// that tool and may be appended to while they are read; only a few keys of a few line types are
// looked at, and everything else (other types, keys of the wrong JSON type, lines that do not
// parse or were cut) counts as absent.
//
// No state: every function works on its arguments alone and may run on any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::agent {

// A summary reads at most this much from each end of a session file, never the middle.
inline constexpr std::size_t kSessionWindowBytes = 262144;
// The first prompt is clipped to this many characters, a title made from it to kPromptTitleChars.
inline constexpr std::size_t kFirstPromptChars = 200;
inline constexpr std::size_t kPromptTitleChars = 60;

// The summary of one session file. Every text is empty when the file tells nothing of it.
struct ClaudeSessionSummary {
  std::string id;            // the file name without ".jsonl"
  std::string title;         // empty when title_source is "none"
  std::string title_source;  // "custom", "ai", "prompt" or "none"
  std::string first_prompt;  // white space collapsed, clipped to kFirstPromptChars
  std::string entrypoint;
  std::string cwd;
  std::string git_branch;
  uint64_t started_at = 0;  // Unix milliseconds of the first usable timestamp
  uint64_t last_at = 0;     // the file's modification time in Unix milliseconds
  uint64_t bytes = 0;       // the file's size

  bool operator==(const ClaudeSessionSummary&) const = default;
};

// A Markdown file of a memory folder, as the folder listing gives it.
struct MemoryMarkdownEntry {
  std::string name;  // the file name as text
  std::filesystem::path path;
  uint64_t bytes = 0;  // the size the listing reports
};

// The summary of one entry of a project's session folder, or nothing when the entry is not a
// session file (a name other than <session id>.jsonl, not a regular file once a link is followed,
// unreadable metadata, a file that cannot be opened). Reads at most the first and the last
// kSessionWindowBytes. Blocking.
std::optional<ClaudeSessionSummary> claude_session_summary(
    const std::filesystem::directory_entry& entry);

// True for a session id in the tool's form: 36 characters, "-" at 8, 13, 18 and 23, hexadecimal
// digits (either case) everywhere else. An id that passes is safe as a file name.
bool is_session_id(std::string_view text);

// Unix milliseconds of an RFC 3339 time such as 2025-01-31T09:15:02.250Z, read at fixed positions
// (an offset or zone after the seconds is ignored: the time is taken as UTC). 0 when there is no
// text, it cannot be read, or it lies before 1970.
uint64_t parse_rfc3339_millis(std::optional<std::string_view> text);

// The trimmed text of a genuine user prompt on one parsed line, or nothing for every other line:
// not a "user" line, a meta or side-chain line, a tool result, no text, or one of the lines the
// tool writes around a command ("<command-", "<local-command", "Caveat:").
std::optional<std::string> user_prompt_text(const nlohmann::json& line);

// The `text` member of a content block when `block` is an object and that member is a string.
std::optional<std::string> content_block_text(const nlohmann::json& block);

// `text` with every run of white space collapsed to one space and the ends trimmed; when that has
// more than `max_chars` characters, its first `max_chars` characters (trailing white space
// removed) followed by "…".
std::string clip_to_chars(std::string_view text, std::size_t max_chars);

// The complete lines in up to kSessionWindowBytes of `fd` from `offset` (invalid UTF-8 replaced).
// Away from the start of the file the first line is dropped, and a last line that does not end in
// "}" is dropped too: both are usually lines cut by the window. Empty when the read fails.
std::vector<std::string> session_window_lines(int fd, uint64_t offset, bool at_start);

// The entry when it is a regular file (not a folder, not a link) whose name ends in ".md", exact
// case; nothing otherwise.
std::optional<MemoryMarkdownEntry> memory_markdown_entry(
    const std::filesystem::directory_entry& entry);

}  // namespace qor::agent
