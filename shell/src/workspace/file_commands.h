#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor::shell {

// The page's file operations. Paths are used exactly as given (relative ones against the
// process's current folder), inside the workspace or not. Each throws CommandError with one
// sentence (the operating system's "<message> (os error N)" for its failures). Blocking.

// True when `path` is a folder, links followed; never for a text with a NUL in it.
bool is_folder(const std::string& path);

// The whole file, which must be valid UTF-8 ("stream did not contain valid UTF-8" otherwise).
std::string fs_read_file(const std::string& path);
// Creates the missing parent folders, then replaces the file's content with `content` in one
// step (a link is written through to its target).
void fs_write_file(const std::string& path, const std::string& content);
// Renames or moves in one step, replacing a file at `to`.
void fs_rename_path(const std::string& from, const std::string& to);
// A folder (links followed) goes with everything in it, links inside removed as links; anything
// else is removed as a file. A link to a folder loses only the link.
void fs_delete_path(const std::string& path);
// Creates the folder and its missing ancestors; an existing folder is success.
void fs_make_folder(const std::string& path);

struct FileStat {
  std::string path;
  bool exists = false;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;  // whole milliseconds since 1970, truncated
  bool is_dir = false;
};

// One entry per path, in order; a path whose metadata cannot be read has `exists` false.
std::vector<FileStat> fs_stat_paths(const std::vector<std::string>& paths);
// The page form: [{path, exists, size, mtimeMs, isDir}, ...] in this key order.
std::string file_stats_json(const std::vector<FileStat>& stats);

}  // namespace qor::shell
