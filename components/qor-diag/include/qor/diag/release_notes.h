#pragma once

// The release notes of the running build: a one-entry cache, whats-new.json in the app's folder,
// answered when its version is the running one, else fetched from the release-notes service
// (base address + "/api/update/linux-x86_64/<version>/notes") and kept when they match.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qor/base/outcome.h"

namespace qor::diag {

struct WhatsNew {
  std::string version;
  std::string notes;  // Markdown
  friend bool operator==(const WhatsNew&, const WhatsNew&) = default;
};

// {"version", "notes"} (both required strings, others ignored, a member given twice an error) or
// ["version", "notes"]; nothing but white space after it. The error is the JSON reader's text,
// which names the record "struct ReleaseNotes".
base::Outcome<WhatsNew> parse_release_notes(std::string_view text);
// The file's form: "{\n  \"version\": …,\n  \"notes\": …\n}" with no newline after it.
std::string whats_new_pretty(const WhatsNew& entry);

// The candidate when its version is exactly the running one and its notes are not blank.
std::optional<WhatsNew> release_notes_cache_match(std::string_view running,
                                                  std::optional<WhatsNew> candidate);

std::filesystem::path whats_new_path(const std::filesystem::path& app_data_dir);
// Creates the missing folders and writes the file whole (atomically). Gives the failure text.
std::optional<std::string> whats_new_save(const std::filesystem::path& file, const WhatsNew& entry);

std::string release_notes_url(std::string_view base_address, std::string_view version);

// The service's notes; nothing when it has none (404). Failures: "network error: " + the
// client's text, "server error (<code> <reason>)", "bad server response: " + the reader's text.
using NotesFetch = base::Outcome<std::optional<WhatsNew>>;
NotesFetch fetch_release_notes(const std::string& url);

// whats_new: the cache when it matches (no request, nothing written), else null without
// `fetch_remote`, else the fetched notes when they match (then saved; a failed save is ignored).
NotesFetch whats_new(const std::filesystem::path& file, std::string_view running, bool fetch_remote,
                     const std::function<NotesFetch()>& fetch);

}  // namespace qor::diag
