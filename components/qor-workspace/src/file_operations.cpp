#include "qor/workspace/file_operations.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "qor/base/atomic_file.h"
#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"

namespace qor::workspace {
namespace {

namespace fs = std::filesystem;

// Creates `path` and its missing ancestors; gives 0 or the error number. An existing folder is
// success; anything else already there is EEXIST.
int make_folders(const std::string& path) {
  if (path.empty()) return 0;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == EEXIST) return is_folder(path) ? 0 : EEXIST;
  if (error != ENOENT) return error;
  std::string parent = fs::path(path).parent_path().string();
  if (parent.empty() || parent == path) return error;
  if (int parent_error = make_folders(parent)) return parent_error;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  error = errno;
  return error == EEXIST && is_folder(path) ? 0 : error;
}

}  // namespace

bool is_folder(const std::string& path) {
  // A text with a NUL in it would be cut there by the system and name some other folder.
  if (path.find('\0') != std::string::npos) return false;
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> write_file(const std::string& path, const std::string& content) {
  fs::path target(path);
  if (target.has_parent_path()) {
    if (int error = make_folders(target.parent_path().string())) {
      return base::os_error_text(error);
    }
  }
  if (is_folder(path)) return base::os_error_text(EISDIR);
  struct stat info;
  // The new content replaces the old in one rename; a link keeps pointing at the file it names.
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  return base::write_file_atomic(target, content);
}

std::optional<std::string> rename_path(const std::string& from, const std::string& to) {
  // Checking first and renaming after would let a file made in between be replaced; the kernel
  // refuses in the same step instead.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int error = errno;
    if (error == EEXIST) return already_exists_text(to);
    return base::os_error_text(error);
  }
  return std::nullopt;
}

std::string already_exists_text(const std::string& path) {
  return "A file or folder named " + fs::path(path).filename().string() + " already exists here.";
}

std::optional<std::string> delete_path(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    struct stat own;
    if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
      if (::unlink(path.c_str()) != 0) return base::os_error_text(errno);
      return std::nullopt;
    }
    std::error_code code;
    fs::remove_all(path, code);  // does not follow links met inside
    if (code) return base::os_error_text(code.value());
    return std::nullopt;
  }
  if (::unlink(path.c_str()) != 0) return base::os_error_text(errno);
  return std::nullopt;
}

std::optional<std::string> make_folder(const std::string& path) {
  if (int error = make_folders(path)) return base::os_error_text(error);
  return std::nullopt;
}

std::vector<FileStat> stat_paths(const std::vector<std::string>& paths) {
  std::vector<FileStat> stats;
  stats.reserve(paths.size());
  for (const std::string& path : paths) {
    FileStat entry;
    entry.path = path;
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
      entry.exists = true;
      entry.size = static_cast<std::uint64_t>(info.st_size);
      entry.is_dir = S_ISDIR(info.st_mode);
      if (info.st_mtim.tv_sec >= 0) {
        entry.mtime_ms = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
      }
    }
    stats.push_back(std::move(entry));
  }
  return stats;
}

std::string file_stats_json(const std::vector<FileStat>& stats) {
  base::JsonWriter out;
  out.begin_array();
  for (const FileStat& stat : stats) {
    out.begin_object();
    out.key("path").string(stat.path);
    out.key("exists").boolean(stat.exists);
    out.key("size").number(stat.size);
    out.key("mtimeMs").number(stat.mtime_ms);
    out.key("isDir").boolean(stat.is_dir);
    out.end_object();
  }
  out.end_array();
  return std::move(out).take();
}

}  // namespace qor::workspace
