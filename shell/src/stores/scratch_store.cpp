/*
 * Keeps each scratch buffer as a JSON file named by its id and holds nothing in memory, so every
 * call works from the disk. Saving and removing both get their path from scratch_file_path, which
 * refuses a malformed id before any file is touched. Listing parses the folder's .json files and
 * sorts them newest first, and pruning counts on that order to choose what goes. The same reader
 * serves the files and the page's data, and one writer makes both the compact and the pretty form.
 */
#include "stores/scratch_store.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/app_identity.h"
#include "core/app_log.h"
#include "core/command.h"
#include "qor/base/app_data.h"
#include "qor/base/json_store.h"
#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"
#include "qor/base/time.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;

// The position of a key here is the field number read_scratch tests, so the two must change
// together.
constexpr std::array<std::string_view, 4> kScratchKeys = {"id", "name", "content", "updatedAt"};
// Bit i of the mask makes key i required; 0b1111 requires all four.
constexpr base::JsonRecordShape kScratchShape{"Scratch", kScratchKeys, 0b1111};
constexpr std::size_t kMaxIdBytes = 64;
constexpr std::string_view kKind = "scratch buffer";

void warn_state(std::string_view warning) { app_log("state", LogLevel::warn, warning); }

std::string write_scratch(const Scratch& scratch, base::JsonWriter::Layout layout) {
  base::JsonWriter writer(layout);
  writer.begin_object();
  writer.key("id").string(scratch.id);
  writer.key("name").string(scratch.name);
  writer.key("content").string(scratch.content);
  writer.key("updatedAt").number(scratch.updated_at);
  writer.end_object();
  return std::move(writer).take();
}

}  // namespace

Scratch read_scratch(base::JsonIn& in) {
  Scratch scratch;
  // Checked before read_record so that an array or a string is reported as the wrong type for the
  // whole record.
  if (in.peek() != base::JsonKind::object) in.fail_invalid_type("struct Scratch");
  base::read_record(in, kScratchShape, [&](std::size_t field) {
    if (field == 0) scratch.id = in.read_string();
    if (field == 1) scratch.name = in.read_string();
    if (field == 2) scratch.content = in.read_string();
    if (field == 3) scratch.updated_at = in.read_u64();
  });
  return scratch;
}

std::string scratch_to_json(const Scratch& scratch) {
  return write_scratch(scratch, base::JsonWriter::Layout::compact);
}

std::string scratch_file_json(const Scratch& scratch) {
  return write_scratch(scratch, base::JsonWriter::Layout::pretty);
}

// With neither "/" nor "." allowed, an id such as "../x" is refused, and the path built from an
// accepted one stays directly inside the scratch folder.
bool is_scratch_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

fs::path scratch_dir() { return base::app_data_dir(kAppIdentifier) / "scratch"; }

std::optional<fs::path> scratch_file_path(std::string_view id) {
  if (!is_scratch_id(id)) return std::nullopt;
  return scratch_dir() / (std::string(id) + ".json");
}

std::string bad_scratch_id_text(std::string_view id) {
  return "Bad scratch id: " + std::string(id);
}

std::vector<Scratch> scratch_load_all() {
  std::vector<Scratch> buffers;
  std::error_code error;
  fs::directory_iterator it(scratch_dir(), error);
  // A folder that does not exist yet, as before the first save, is simply an empty list.
  if (error) return buffers;
  auto read_text = [](std::string_view text) { return base::json_from_text(text, read_scratch); };
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    // A failed step ends the listing, but the buffers read so far are still sorted and returned.
    if (error) break;
    const fs::path& file = it->path();
    if (file.extension() != ".json") continue;
    // A file that does not load is skipped without ending the loop, so one damaged buffer does not
    // hide the others.
    if (auto scratch = base::json_store_load(file, kKind, read_text, warn_state)) {
      buffers.push_back(std::move(*scratch));
    }
  }
  std::stable_sort(buffers.begin(), buffers.end(),
                   [](const Scratch& a, const Scratch& b) { return a.updated_at > b.updated_at; });
  return buffers;
}

Scratch scratch_store_now(Scratch scratch) {
  std::optional<fs::path> file = scratch_file_path(scratch.id);
  if (!file) throw CommandError(bad_scratch_id_text(scratch.id));
  // Replaces whatever time the caller passed in, so the order of the list follows this machine's
  // clock.
  scratch.updated_at = base::unix_now_secs();
  // Through a sibling and a rename: a save cut short leaves the last whole buffer, not half.
  if (auto failure = base::json_store_save(*file, scratch_file_json(scratch))) {
    throw CommandError(*failure);
  }
  return scratch;
}

std::optional<std::string> scratch_remove(std::string_view id) {
  std::optional<fs::path> file = scratch_file_path(id);
  if (!file) return bad_scratch_id_text(id);
  if (unlink(file->c_str()) != 0 && errno != ENOENT) return base::os_error_text(errno);
  return std::nullopt;
}

// Buffers in `keep` do not use up `limit`. With A, B, C, D from newest to oldest, keep {C} and
// limit 1, A takes the one free place, C is passed over, B and D are removed, and the result is 2.
std::size_t scratch_prune(const std::vector<std::string>& keep, std::uint64_t limit) {
  std::vector<std::string> marked;
  std::uint64_t kept_others = 0;
  for (const Scratch& scratch : scratch_load_all()) {
    if (std::find(keep.begin(), keep.end(), scratch.id) != keep.end()) continue;
    if (kept_others < limit) {
      ++kept_others;
      continue;
    }
    marked.push_back(scratch.id);
  }
  std::size_t removed = 0;
  for (const std::string& id : marked) {
    // scratch_remove gives nothing on success, so only successes are counted; a failed removal is
    // passed over and the rest are still tried.
    if (!scratch_remove(id)) ++removed;
  }
  return removed;
}

}  // namespace qor::shell
