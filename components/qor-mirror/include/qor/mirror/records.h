#pragma once

// The mirror's records, their JSON forms and the small rules built on them: when two roots name
// one project, a project's slug and default destination, and a run's stored summary.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/json_reader.h"
#include "qor/base/json_writer.h"

namespace qor::mirror {

enum class SkipReason { notAllowed, noise, refused, secret, tooLarge, binary, budget, unreadable };

std::string_view skip_reason_name(SkipReason reason);
// The reasons a summary keeps and the log reports: refused, secret, budget, unreadable.
bool skip_reason_notable(SkipReason reason);

struct Skipped {
  std::string rel;
  SkipReason reason = SkipReason::unreadable;
  std::string detail;
  std::optional<std::uint64_t> line;
  bool operator==(const Skipped&) const = default;
};

struct MirroredFile {
  std::string rel;
  std::uint64_t bytes = 0;
  bool written = false;
  bool operator==(const MirroredFile&) const = default;
};

struct MirrorTally {
  std::vector<MirroredFile> mirrored;
  std::vector<Skipped> skipped;
  std::vector<std::string> removed;
  std::uint64_t bytes = 0;
  bool truncated = false;
  bool dry_run = false;
  std::uint64_t finished_at = 0;
  std::uint64_t took_ms = 0;
  std::uint64_t document_bytes = 0;  // never written out
};

struct MirrorSummary {
  std::uint64_t finished_at = 0;
  std::uint64_t mirrored = 0;
  std::uint64_t written = 0;
  std::uint64_t skipped = 0;
  std::uint64_t removed = 0;
  std::uint64_t bytes = 0;
  bool truncated = false;
  std::vector<Skipped> notable;
  bool operator==(const MirrorSummary&) const = default;
};

struct MirrorConfig {
  std::string root;
  bool enabled = false;
  std::string dest;
  std::string slug;
  std::uint64_t consented_at = 0;
  std::optional<MirrorSummary> last;
  bool operator==(const MirrorConfig&) const = default;
};

enum class SyncRootConfidence { commercial, personal, guessed, configured };
std::string_view confidence_name(SyncRootConfidence confidence);

struct SyncRoot {
  std::string path;
  std::string label;
  SyncRootConfidence confidence = SyncRootConfidence::guessed;
  std::string source;
  bool operator==(const SyncRoot&) const = default;
};

// JSON forms, keys in field order.
void write_skipped(base::JsonWriter& out, const Skipped& skipped);
void write_summary(base::JsonWriter& out, const MirrorSummary& summary);
void write_config(base::JsonWriter& out, const MirrorConfig& config);
void write_sync_root(base::JsonWriter& out, const SyncRoot& root);
std::string tally_json(const MirrorTally& tally);
// mirrors.json: the pretty-printed array.
std::string configs_text(const std::vector<MirrorConfig>& configs);
// Reads mirrors.json's array; a failure gives the reader's message.
base::JsonResult<std::vector<MirrorConfig>> parse_configs(std::string_view text);

// The two texts name one project: equal once trailing "/" are dropped. Letter case and "\\" are
// part of a name here (Shop and shop are two projects), and nothing is resolved.
bool mirror_same_root(std::string_view a, std::string_view b);
// The rule of file systems that fold case and take "\\" as a separator: "\\" read as "/",
// trailing "/" dropped, compared after full Unicode lower-casing.
bool mirror_same_root_windows(std::string_view a, std::string_view b);
std::optional<MirrorConfig> mirror_config_find(const std::vector<MirrorConfig>& list,
                                               std::string_view root);
// The root's last component; the whole text when it has none (a drive root, a trailing "..").
std::string mirror_project_folder_name(std::string_view root);
// a-z, 0-9 and single inner hyphens, 1 to 64 characters; "project" when nothing is left.
std::string mirror_clean_folder_name(std::string_view text);

struct DefaultDestination {
  std::string slug;
  std::string dest;
};
// The slug made unique among other projects' records, and sync root / "Quorvane" / slug.
DefaultDestination mirror_default_destination(const std::vector<MirrorConfig>& list,
                                              std::string_view root, std::string_view sync_root);

// `dest`, unless it is a default destination (its parent is named "Quorvane") that another
// project's record already names: then the first sibling "<slug>-N" that no other project's
// record names nor takes as its slug. Two projects of one name chose their destination before
// either was recorded; the second must not write into the first one's folder.
std::string mirror_unshared_destination(const std::vector<MirrorConfig>& list,
                                        std::string_view root, std::string_view dest);

MirrorSummary mirror_summary_of(const MirrorTally& tally);

}  // namespace qor::mirror
