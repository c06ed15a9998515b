#pragma once

// File work below a mirror destination that no link can redirect: the destination folder is held
// open, every folder below it is opened name by name with O_NOFOLLOW|O_DIRECTORY, copies are
// written to a temporary sibling and renamed over the name, and removals unlink names in folders
// so opened. The destination lies in a cloud-synchronised folder: a link placed there from the
// cloud side must not carry a write or a deletion anywhere else.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/outcome.h"
#include "qor/base/unique_fd.h"

namespace qor::mirror {

struct DestEntry {
  std::string name;
  bool folder = false;
  bool link = false;
};

class DestTree {
 public:
  // Opens the folder `dest` (links in `dest` itself are followed: it was checked as a whole);
  // with `create`, missing folders are made first. Gives the system's error text.
  static base::Outcome<DestTree> open(const std::filesystem::path& dest, bool create);

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // The folder of rel's parent ("" is the destination), opened without following links;
  // with `create`, missing folders are made on the way. An invalid fd and `error` on failure.
  base::UniqueFd open_parent(std::string_view rel, bool create, std::string* error) const;
  base::UniqueFd open_folder(std::string_view rel, bool create, std::string* error) const;

  // The readers below are safe for concurrent use, also beside the writers: they keep nothing.
  // lstat of rel; nothing when it does not exist or cannot be reached without a link.
  std::optional<struct stat> stat(std::string_view rel) const;
  // What is at rel: nothing (stat gives nothing), a regular file reached without a link and read
  // whole up to `cap` bytes, or something else (a link, a folder, a larger or unreadable file).
  struct Found {
    enum Kind { none, file, other } kind = none;
    std::string bytes;  // of a file
  };
  Found find(std::string_view rel, std::size_t cap) const;
  // The regular file at rel, read whole up to `cap` bytes (a larger one gives nothing).
  std::optional<std::string> read(std::string_view rel, std::size_t cap) const;

  // The members below need one caller at a time.
  // Writes `bytes` as rel: parents created, temporary sibling renamed over the name. Gives the
  // failure's detail: "cannot create <folder>: <error>" or "cannot write the mirror copy: ...".
  // A batch write leaves flushing to one sync() of the whole destination after the batch (a run
  // writes thousands of copies; one flush per copy would cost more than the copying).
  enum class Flush { each, batch };
  std::optional<std::string> write(std::string_view rel, std::string_view bytes,
                                   Flush flush = Flush::each) const;
  // Flushes everything written below the destination to the disk.
  void sync() const;
  // Removes the temporary siblings that killed writes left in every folder below the destination
  // (links not entered): they would otherwise be uploaded and stay for good.
  void sweep_killed_writes() const;
  // Unlinks the file rel (never a folder, never through a link). True when it was removed.
  bool remove_file(std::string_view rel) const;
  // Removes rel's parent folders that are now empty, from the deepest up, never the destination
  // itself nor the top-level folder `keep`.
  void remove_empty_parents(std::string_view rel, std::string_view keep) const;
  // The entries of the folder rel, unsorted; nothing when it cannot be listed.
  std::vector<DestEntry> list(std::string_view rel) const;

 private:
  DestTree(std::filesystem::path path, base::UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  base::UniqueFd fd_;
  // The folder opened last, kept open: a run writes the copies of one folder one after another,
  // and opening every name from the destination down again for each of them cost more system
  // calls than the copying. A kept folder that was removed meanwhile is opened afresh.
  struct OpenedFolder {
    std::string rel;
    base::UniqueFd fd;
  };
  mutable OpenedFolder last_folder_;
};

// Splits a '/'-separated rel into its names, dropping empty pieces.
std::vector<std::string> rel_names(std::string_view rel);

}  // namespace qor::mirror
