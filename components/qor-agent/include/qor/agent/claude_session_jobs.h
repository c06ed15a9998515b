#pragma once

// The three file jobs behind the page's view of Claude Code's sessions in a folder: list them,
// read one as a short list of turns, give one a title. Each works on its arguments alone (no
// state, any thread) and blocks on the file system, so callers run it on the blocking pool.
//
// `home` is user_home_dir() as the caller found it; `root` the folder's text as the page sent it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/agent/claude_sessions.h"
#include "qor/base/outcome.h"

namespace qor::agent {

// A transcript keeps at most this many of the latest turns.
inline constexpr std::size_t kTranscriptMaxItems = 80;

struct ClaudeTranscriptItem {
  std::string role;  // "user" or "agent"
  std::string text;  // cut by cut_session_text
  uint64_t at = 0;   // Unix milliseconds of the line that opened the turn
  uint64_t tools = 0;

  bool operator==(const ClaudeTranscriptItem&) const = default;
};

// Every session of the folder, newest modification first; sessions changed at the same
// millisecond keep the folder listing's order. Empty without a home folder or a session folder.
std::vector<ClaudeSessionSummary> claude_sessions_scan(
    const std::optional<std::filesystem::path>& home, std::string_view root);

// The turns of one session: user prompts and the agent's text between them (consecutive agent
// lines merged into one turn), the last kTranscriptMaxItems. Fails with one sentence for an id
// that is not a session id, no home folder, a file that cannot be opened or is not a regular file
// (a FIFO never blocks the call), and a read error partway: a half-read session is not answered
// as if it were the whole.
base::Outcome<std::vector<ClaudeTranscriptItem>> claude_transcript_read(
    const std::optional<std::filesystem::path>& home, std::string_view root, std::string_view id);

// Appends the two title lines (custom-title, then agent-name) to the session's file, with a
// newline first when the file does not end in one. The whole addition goes out in one write on a
// descriptor opened for appending, so Claude Code's own appends to the same file cannot land in
// the middle of it. false (and nothing touched, nothing created) for a blank title or a session
// file that does not exist or is not a file.
base::Outcome<bool> claude_title_write(const std::optional<std::filesystem::path>& home,
                                       std::string_view root, std::string_view id,
                                       std::string_view title);

// The two title lines, each ending in "\n": compact JSON, members in ascending order.
std::string claude_title_lines(std::string_view title, std::string_view id);

// Reply forms for the page: every member, in the order the page's records list them.
std::string claude_sessions_json(const std::vector<ClaudeSessionSummary>& rows);
std::string claude_transcript_json(const std::vector<ClaudeTranscriptItem>& items);

}  // namespace qor::agent
