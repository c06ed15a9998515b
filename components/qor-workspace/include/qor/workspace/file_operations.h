#pragma once

// The page's file operations. Paths are used exactly as given (relative ones against the
// process's current folder), inside the workspace or not: the page names files the user picked.
// Each gives nothing on success, else one sentence (the operating system's "<message> (os error
// N)" for its failures). Reading a file is base::read_utf8_file. Blocking; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qor::workspace {

// True when `path` is a folder, links followed; never for a text with a NUL in it.
bool is_folder(const std::string& path);

// Creates the missing parent folders, then replaces the file's content with `content` in one
// step (a link is written through to its target).
std::optional<std::string> write_file(const std::string& path, const std::string& content);
// Renames or moves in one step. A name already taken at `to` is refused with
// already_exists_text and nothing changes: a rename never replaces what the user has.
std::optional<std::string> rename_path(const std::string& from, const std::string& to);

// The refusal of a new name that is already taken, for a new file or a rename.
std::string already_exists_text(const std::string& path);
// A folder (links followed) goes with everything in it, links inside removed as links; anything
// else is removed as a file. A link to a folder loses only the link.
std::optional<std::string> delete_path(const std::string& path);
// Creates the folder and its missing ancestors; an existing folder is success.
std::optional<std::string> make_folder(const std::string& path);

struct FileStat {
  std::string path;
  bool exists = false;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;  // whole milliseconds since 1970, truncated
  bool is_dir = false;
};

// One entry per path, in order; a path whose metadata cannot be read has `exists` false.
std::vector<FileStat> stat_paths(const std::vector<std::string>& paths);
// The page form: [{path, exists, size, mtimeMs, isDir}, ...] in this key order.
std::string file_stats_json(const std::vector<FileStat>& stats);

}  // namespace qor::workspace
