#pragma once

// Where the Claude Code tool keeps its per-project session files and memory folder (under the
// user's home folder), where this program keeps its own project memory (inside the opened folder),
// how a memory folder is listed for the page, and how long session text is cut.
//
// The path functions only build paths; none of them touches the file system. Everything here is
// stateless and safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::agent {

// The most Markdown files one listing reads, and the largest file it reads.
inline constexpr std::size_t kMemoryMaxFiles = 400;
inline constexpr std::uintmax_t kMemoryMaxFileBytes = 65536;

// Session text longer than this many characters (Unicode scalar values) is cut.
inline constexpr std::size_t kSessionTextMaxChars = 20000;

// One Markdown file of a memory folder, with its whole text.
struct MemoryFile {
  std::string file;
  std::string text;

  bool operator==(const MemoryFile&) const = default;
};

// The listing of one memory folder.
struct MemoryListing {
  std::string dir;                   // the folder as text; empty when it could not be listed
  std::string index;                 // the text of its MEMORY.md; empty when there is none
  std::vector<MemoryFile> files;     // at most kMemoryMaxFiles, by name (bytewise)
  std::vector<std::string> skipped;  // names of files not read (too large, or over the count)
};

// The user's home folder: the value of HOME (a set but empty value is taken as it is), or nothing
// when HOME is not set.
std::optional<std::filesystem::path> user_home_dir();

// The folder name under which Claude Code keeps a workspace: the root's text without a leading
// Windows verbatim prefix (the four characters "\\?\", also before "UNC\"), with every character
// that is not an ASCII letter or digit replaced by one "-" (so "/home/ann/my app" gives
// "-home-ann-my-app"). Letter case is kept.
std::string claude_project_key(const std::filesystem::path& root);

// home/.claude/projects/<claude_project_key(root)>: the folder of the workspace's session files.
std::filesystem::path claude_project_dir(const std::filesystem::path& home,
                                         const std::filesystem::path& root);

// claude_project_dir(home, root)/memory.
std::filesystem::path claude_memory_dir(const std::filesystem::path& home,
                                        const std::filesystem::path& root);

// root/.qzv/memory: this program's own project memory.
std::filesystem::path project_memory_dir(const std::filesystem::path& root);

// root/.claude/settings.local.json.
std::filesystem::path claude_settings_local_path(const std::filesystem::path& root);

// The Markdown files directly in `folder` (no descent), read as text. Never fails: a folder that
// cannot be listed gives an empty `dir` and nothing else. MEMORY.md (exact case) becomes the index;
// a file over kMemoryMaxFileBytes, or past the first kMemoryMaxFiles, is only named in `skipped`;
// a file that cannot be read or is not valid UTF-8 is left out without a trace. Blocking.
MemoryListing list_memory_files(const std::filesystem::path& folder);

// list_memory_files of the folder held open as `folder_fd` (one the caller checked), reading every
// file by its name in that folder; `dir` is `shown` as text, also when the folder cannot be read.
MemoryListing list_memory_files_in(int folder_fd, const std::filesystem::path& shown);

// `text` unchanged when it has at most kSessionTextMaxChars characters; else its first
// kSessionTextMaxChars characters followed by a note that the rest is in the session.
std::string cut_session_text(std::string_view text);

}  // namespace qor::agent
