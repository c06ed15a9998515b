#pragma once

// What the mirror itself wrote into one destination: the copies (each with the project root that
// wrote it) and the session notes. Only what is listed here is ever overwritten or deleted; a file
// that someone else put into the destination stays, whatever its name.
//
// One manifest per resolved destination, in the app data folder as
// mirror-manifests/<SHA-256 of the resolved destination, hex>.json, changed only while holding
// the flock of its ".lock" sibling and written atomically.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "qor/base/unique_fd.h"

namespace qor::mirror {

struct MirrorManifest {
  std::map<std::string, std::string> files;  // rel -> the root that wrote it
  // rel -> SHA-256 (lower-case hex) of the bytes the mirror last wrote there or found there as
  // its own: a copy that no longer hashes so was changed in the mirror, and is neither
  // overwritten nor deleted. Copies noted before this was kept have none.
  std::map<std::string, std::string> hashes;
  // rel -> the SHA-256 of bytes a run was about to write there when it ended before saving: the
  // copy holds those or what `hashes` names, and either is the mirror's own.
  std::map<std::string, std::set<std::string>> landing;
  std::set<std::string> notes;  // file names in _sessions

  // The copy at rel was written for `root` (roots compared by mirror_same_root).
  bool owns(std::string_view rel, std::string_view root) const;
  bool operator==(const MirrorManifest&) const = default;
};

std::filesystem::path mirror_manifest_path(const std::filesystem::path& app_data,
                                           const std::filesystem::path& resolved_dest);

// An exclusive flock on `file` + ".lock", waited for, held for as long as it lives: the guard
// of a store's load-change-save (a manifest, mirrors.json) across threads and processes.
class StoreLock {
 public:
  static std::optional<StoreLock> take(const std::filesystem::path& file, std::string* error);

 private:
  explicit StoreLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
};

// The copies a run is about to write, one JSON line each (rel, root and the SHA-256 of the bytes)
// in the manifest's ".pending" sibling, appended before each copy lands, new or rewritten. The
// manifest itself is saved once, after the run: a run killed part-way would otherwise leave copies
// that no record lists, and every later run would take them for someone else's (held back forever,
// never removed). Loading takes the lines in; saving the manifest drops the file. Used only while
// the manifest's lock is held.
class ManifestJournal {
 public:
  explicit ManifestJournal(std::filesystem::path manifest_file);
  // Appends rel with the root that writes it and the hash of what it writes (the file is made on
  // the first line). Gives the system's error text; the copy must then not be written.
  std::optional<std::string> record(std::string_view rel, std::string_view root,
                                    std::string_view sha256);

 private:
  std::filesystem::path path_;
  base::UniqueFd fd_;
};

std::filesystem::path manifest_journal_path(const std::filesystem::path& manifest_file);

// A missing file is an empty manifest; an unreadable or invalid one gives its error, and the
// caller then owns nothing there. The journal's lines are added to what the file lists, their
// hashes as `landing` (a line cut short by the kill is passed over).
std::optional<MirrorManifest> load_manifest(const std::filesystem::path& file, std::string* error);
// Writes the manifest atomically, then removes the journal it now includes.
std::optional<std::string> save_manifest(const std::filesystem::path& file,
                                         const MirrorManifest& manifest);

std::string manifest_text(const MirrorManifest& manifest);

}  // namespace qor::mirror
