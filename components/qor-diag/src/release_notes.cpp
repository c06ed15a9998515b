/*
 * Finds the release notes of the running version, first in a small JSON cache file and then, if
 * allowed, from the update service. whats_new drives this: it reads the cache with
 * parse_release_notes, filters with release_notes_cache_match, calls the given fetch on a miss and
 * saves a match for next time. A result can be notes, nothing, or a failure, and nothing is not an
 * error.
 */
#include "qor/diag/release_notes.h"

#include <array>

#include "qor/base/atomic_file.h"
#include "qor/base/json_reader.h"
#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"
#include "qor/diag/http.h"

namespace qor::diag {
namespace {

// The order matters: the reader callback gets a key's index in this array and stores index 0 as
// the version and any other as the notes.
constexpr std::array<std::string_view, 2> kKeys = {"version", "notes"};
const base::JsonRecordShape kShape{"ReleaseNotes", kKeys, 0b11};

}  // namespace

base::Outcome<WhatsNew> parse_release_notes(std::string_view text) {
  auto read = [](base::JsonIn& in) {
    WhatsNew entry;
    base::read_record(in, kShape, [&](std::size_t field) {
      (field == 0 ? entry.version : entry.notes) = in.read_string();
    });
    return entry;
  };
  auto result = base::json_from_text(text, read);
  if (!result) return base::Outcome<WhatsNew>::failure(result.error());
  return base::Outcome<WhatsNew>::success(std::move(result).value());
}

std::string whats_new_pretty(const WhatsNew& entry) {
  base::JsonWriter w(base::JsonWriter::Layout::pretty);
  w.begin_object().key("version").string(entry.version).key("notes").string(entry.notes);
  w.end_object();
  return std::move(w).take();
}

// Versions are compared as plain text, so "1.2.0" does not match "1.2". Notes of nothing but white
// space count as no notes.
std::optional<WhatsNew> release_notes_cache_match(std::string_view running,
                                                  std::optional<WhatsNew> candidate) {
  if (!candidate || candidate->version != running) return std::nullopt;
  if (base::utf8_trim(candidate->notes).empty()) return std::nullopt;
  return candidate;
}

std::filesystem::path whats_new_path(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "whats-new.json";
}

// Gives nothing on success and the error text otherwise. A bare file name has no parent folder to
// create, so that step is skipped.
std::optional<std::string> whats_new_save(const std::filesystem::path& file,
                                          const WhatsNew& entry) {
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return ec.message();
  }
  return base::write_file_atomic(file, whats_new_pretty(entry));
}

std::string release_notes_url(std::string_view base_address, std::string_view version) {
  return std::string(base_address) + "/api/update/linux-x86_64/" + std::string(version) + "/notes";
}

NotesFetch fetch_release_notes(const std::string& url) {
  HttpGet request;
  request.url = url;
  auto answer = http_get(request);
  if (!answer) return NotesFetch::failure(answer.error());
  long status = answer.value().status;
  // A 404 means that the service has no notes for this version, which is an ordinary empty result;
  // other statuses outside 200 to 299 are failures.
  if (status == 404) return NotesFetch::success(std::nullopt);
  if (status < 200 || status > 299) {
    return NotesFetch::failure("server error (" + status_text(status) + ")");
  }
  auto notes = parse_release_notes(answer.value().body);
  if (!notes) return NotesFetch::failure("bad server response: " + notes.error());
  return NotesFetch::success(std::move(notes).value());
}

NotesFetch whats_new(const std::filesystem::path& file, std::string_view running, bool fetch_remote,
                     const std::function<NotesFetch()>& fetch) {
  std::string error;
  std::optional<WhatsNew> cached;
  // Any problem with the cache is only a miss; a leading byte-order mark is not skipped.
  if (auto text = base::read_utf8_file(file, &error)) {
    if (auto parsed = parse_release_notes(*text)) cached = std::move(parsed).value();
  }
  if (auto hit = release_notes_cache_match(running, std::move(cached))) {
    return NotesFetch::success(std::move(hit));
  }
  if (!fetch_remote) return NotesFetch::success(std::nullopt);
  NotesFetch fetched = fetch();
  // A failed fetch or an empty one is passed on unchanged and leaves the cache file as it was.
  if (!fetched || !fetched.value()) return fetched;
  // The fetched entry goes through the same filter as the cache, so notes for another version are
  // neither shown nor saved.
  auto matched = release_notes_cache_match(running, fetched.value());
  // A failed save is ignored because the notes are already at hand; the next call then misses the
  // cache and fetches again.
  if (matched) (void)whats_new_save(file, *matched);
  return NotesFetch::success(std::move(matched));
}

}  // namespace qor::diag
