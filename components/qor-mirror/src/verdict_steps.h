#pragma once

// The per-file verdict in its two halves, so that a run can look at many files at once and still
// decide in walk order. Looking at a file (its name, its metadata, its text, the secret scan and
// what its copy holds) changes nothing and may run on any thread. Settling it (the run's budgets,
// the tally, the manifest, writing or deleting the copy) runs in walk order, one file at a time:
// every budget depends on what the files before it were given.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "qor/base/unique_fd.h"
#include "qor/mirror/policy.h"
#include "qor/mirror/secrets.h"

namespace qor::mirror {

// What the run's budgets have given out so far, published by the settling side for the lookers:
// a text file that the budgets already refuse is not read ahead. Both counts only grow, so a
// refusal seen early stands when the file is settled (which checks the budgets itself anyway).
struct BudgetUse {
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> text_bytes{0};
};

// What the copy path holds, for a file that passed its checks.
enum class CopyState {
  write,           // nothing there, or the mirror's own copy with other bytes
  ours_same,       // the mirror's own copy, already these bytes
  theirs_same,     // a file the mirror did not write, holding these bytes: adopted
  theirs_differs,  // a file the mirror did not write, anything else: left alone
};

// A text file's content steps, taken ahead of the budgets.
struct TextLook {
  std::optional<std::string> read_error;
  std::string bytes;
  bool utf8 = false;
  std::optional<SecretFinding> finding;
  CopyState copy = CopyState::write;  // of the mirror's own copy; others are claimed on settling
};

struct FileLook {
  std::string rel;
  bool owned = false;           // the manifest lists rel as this owner's copy
  std::optional<Skipped> skip;  // decided by name, metadata or a per-file limit
  base::UniqueFd fd;            // the source, open until it is read
  struct stat st {};
  bool document = false;
  std::optional<TextLook> text;  // a text file read and checked ahead of settling
};

// Whether the owner's copy at rel was changed in the mirror since the mirror wrote it: something
// is there that does not hash to what the manifest noted. A copy noted without a hash, or gone, was
// not. Reads the copy.
bool mirror_copy_edited(const MirrorPlace& place, std::string_view rel);
// Drops rel from the manifest's copies.
void mirror_forget_copy(MirrorManifest& manifest, std::string_view rel);

// Judges everything about rel that needs neither the tally nor a write. `owned` is the manifest's
// word on rel, taken before anything settles (only rel's own settling changes it). `tree` may be
// null (a dry run without a destination); with `use`, a text file the budgets already refuse is
// left unread. Safe for concurrent use: `tree` is only read through its shared readers.
FileLook look_at_file(int root_fd, std::string rel, bool owned, const MirrorLimits& limits,
                      const DestTree* tree, const BudgetUse* use);

// The rest of the verdict, in the order of its steps: appends the skip to tally.skipped or gives
// the accepted file; writes, adopts or deletes the copy unless the run is a dry run. One at a time.
std::optional<MirroredFile> settle_verdict(FileLook look, const MirrorLimits& limits,
                                           MirrorTally& tally, MirrorPlace& place);

}  // namespace qor::mirror
