#pragma once

// The per-file verdict, its budgets, the destination check and the mirror run: which of a
// project's files are copied into the mirror folder, which are held back and why, and which of
// the mirror's own earlier copies are removed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qor/base/outcome.h"
#include "qor/mirror/dest_tree.h"
#include "qor/mirror/manifest.h"
#include "qor/mirror/records.h"

namespace qor::mirror {

struct MirrorLimits {
  std::uint64_t max_text_file_bytes = 1048576;
  std::uint64_t max_files = 5000;
  std::uint64_t max_text_bytes = 67108864;
  std::uint64_t max_depth = 8;
  std::uint64_t max_document_bytes = 104857600;
  std::uint64_t max_total_bytes = 4294967296;
};

// The top-level folder of the destination that holds the session notes; runs never touch it.
inline constexpr std::string_view kSessionsFolder = "_sessions";

// The sentence of a copy path that holds a file the mirror did not write (and differs from the
// project's file): the file stays and the project's file is held back.
inline constexpr std::string_view kNotOurs = "a file the mirror did not write is already there";

// The sentence of a copy of this project's that was changed in the mirror since the mirror wrote
// it: it is neither overwritten nor deleted, and is left for pulling back.
inline constexpr std::string_view kEditedThere =
    "the mirror's copy was changed there since the mirror wrote it; it is kept for pulling back";

bool mirror_is_document(std::string_view rel);

// `dest` made absolute and free of links as far as it exists: the nearest existing ancestor is
// made canonical, the rest joined below it, and "." and ".." collapsed; repeated until it no
// longer changes, so "/w/missing/../proj" is judged as the folder it names, "/w/proj".
std::filesystem::path mirror_resolve_destination(const std::filesystem::path& dest);

// The destination check before every run. Gives the resolved destination the copies go to.
base::Outcome<std::filesystem::path> mirror_check_destination(std::string_view root,
                                                              std::string_view dest);

// Called with rel, its owner and the SHA-256 (lower-case hex) of the bytes before every copy is
// written, new or rewritten (normally ManifestJournal::record); an error sentence keeps the copy
// from being written.
using CopyRecorder = std::function<std::optional<std::string>(
    std::string_view rel, std::string_view owner, std::string_view sha256)>;

// Where a verdict's copy goes and whose it is.
struct MirrorPlace {
  const DestTree* tree = nullptr;  // null in a dry run whose destination does not exist yet
  MirrorManifest* manifest = nullptr;
  std::string owner;  // the project root as its record names it
  bool dry_run = false;
  CopyRecorder record;  // may be empty
};

// Judges the file rel of the project held open as `root_fd` (`root` names it in messages).
// Nothing: skipped, and the record is in tally.skipped.
std::optional<MirroredFile> mirror_verdict(int root_fd, std::string_view rel,
                                           const MirrorLimits& limits, MirrorTally& tally,
                                           MirrorPlace& place);

using FileVerdict = std::variant<MirroredFile, Skipped>;

// One file on its own, never a dry run, with a tally of its own. The error sentences: those of
// the destination check, "not a workspace-relative path: " + rel (also for a rel that reaches the
// file through a link), "not a mirrored path: " + rel.
base::Outcome<FileVerdict> mirror_verdict_checked(std::string_view root, std::string_view dest,
                                                  std::string_view rel, const MirrorLimits& limits,
                                                  MirrorManifest& manifest, std::string_view owner,
                                                  const CopyRecorder& record = {});

// How a pass judges its files. Both give the same tally, manifest, copies and calls of the
// recorder, in the same order: files are always settled (budgets, copies) in walk order.
enum class MirrorPass {
  parallel,  // files read and checked side by side on the data-parallel pool, a few ahead
  serial,    // one file at a time on the calling thread (a forked child has no pool threads)
};

// One pass: walks the project, judges every file, then removes this project's earlier copies that
// the pass did not keep (and the folders that empties). `manifest` is the destination's, held
// locked by the caller; it is updated unless dry_run. `record` hears of each new copy first, in
// walk order, on one thread at a time (not always the caller's).
base::Outcome<MirrorTally> mirror_run(std::string_view root, std::string_view dest,
                                      const MirrorLimits& limits, bool dry_run,
                                      MirrorManifest& manifest, std::string_view owner,
                                      const CopyRecorder& record = {},
                                      MirrorPass pass = MirrorPass::parallel);

// The ownership test before a destination folder is emptied: the absolute `dest` names a folder,
// not a link to one, and its resolved form (mirror_resolve_destination, the folder the removal
// then works in) is a folder whose parent's name is exactly "Quorvane". Gives that resolved form.
std::optional<std::filesystem::path> mirror_owned_folder(std::string_view dest);

struct RemovedMirror {
  std::uint64_t kept = 0;    // files left: the mirror did not write them, or `edited`
  std::uint64_t edited = 0;  // the owner's copies changed there since the mirror wrote them
};
// Deletes the copies and notes that `manifest` lists (owner's copies, every note), the folders
// that empties, and the destination itself when nothing is left. A copy changed there since the
// mirror wrote it is the only place that edit is: it stays, listed, for pulling back.
base::Outcome<RemovedMirror> mirror_remove_owned(const std::filesystem::path& resolved_dest,
                                                 MirrorManifest& manifest, std::string_view owner);

}  // namespace qor::mirror
