/*
 * Keeps track of the files the page downloads and lists them as artifacts. record gathers browser
 * events into one entry per guid; list_downloads joins a copy of those entries with what lies in
 * the folder, and the JSON writers serialise the result. The log's members are guarded by mutex_;
 * working from a copy means the lock is not held during disk access. Whether the log was armed
 * decides under which name a file is looked for, so that flag travels with the copy.
 */
#include "qor/copilot/download_log.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "qor/base/atomic_file.h"
#include "qor/base/json_writer.h"
#include "qor/copilot/mime.h"
#include "qor/workspace/sandbox.h"

namespace qor::copilot {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Both writers go through here, so a single artifact and a list item have the same keys; empty
// texts are written, not left out.
void write_artifact(base::JsonWriter& w, const CopilotArtifact& a) {
  w.begin_object();
  w.key("id").string(a.id).key("source").string(a.source).key("name").string(a.name);
  w.key("mime").string(a.mime).key("size").number(a.size).key("path").string(a.path);
  w.key("url").string(a.url).key("state").string(a.state).key("note").string(a.note);
  w.end_object();
}

}  // namespace

std::string artifact_json(const CopilotArtifact& artifact) {
  base::JsonWriter w;
  write_artifact(w, artifact);
  return std::move(w).take();
}

std::string artifacts_json(const std::vector<CopilotArtifact>& artifacts) {
  base::JsonWriter w;
  w.begin_array();
  for (const auto& a : artifacts) write_artifact(w, a);
  w.end_array();
  return std::move(w).take();
}

namespace {

// A byte count from the page's JSON number: negatives are 0, fractions are cut off, and values
// past the largest count are that count.
std::uint64_t whole_count(const json& number) {
  // Must come before is_number_integer, which is true for unsigned numbers too and would send
  // counts above the signed maximum through int64_t.
  if (number.is_number_unsigned()) return number.get<std::uint64_t>();
  if (number.is_number_integer()) {
    auto value = number.get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
  }
  double value = number.get<double>();
  // Written as a negated test so that NaN also gives 0.
  if (!(value > 0)) return 0;
  // As a double the constant rounds to 2^64, the first value the cast below cannot hold.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::trunc(value));
}

}  // namespace

void DownloadLog::record(std::string_view event, std::string_view params_json) {
  json params = json::parse(params_json, nullptr, /*allow_exceptions=*/false);
  if (!params.is_object()) return;
  auto guid = params.find("guid");
  if (guid == params.end() || !guid->is_string() || guid->get_ref<const std::string&>().empty()) {
    return;
  }
  const std::string& id = guid->get_ref<const std::string&>();
  std::lock_guard lock(mutex_);
  // Events for one guid may come in either order: the first makes the entry and later ones fill it
  // in. A field that is absent or of the wrong type keeps its last value.
  auto [it, added] = entries_.try_emplace(id);
  DownloadEntry& entry = it->second;
  if (added) entry.guid = id;
  auto text = [&](const char* key, std::string& field) {
    if (auto v = params.find(key); v != params.end() && v->is_string()) field = *v;
  };
  auto count = [&](const char* key, std::uint64_t& field) {
    if (auto v = params.find(key); v != params.end() && v->is_number()) field = whole_count(*v);
  };
  if (event == "Browser.downloadProgress") {
    count("totalBytes", entry.total);
    count("receivedBytes", entry.received);
    text("state", entry.state);
  } else if (event == "Browser.downloadWillBegin") {
    text("url", entry.url);
    text("suggestedFilename", entry.name);
  }
}

void DownloadLog::set_armed(Clock::time_point at) {
  std::lock_guard lock(mutex_);
  armed_ = true;
  capture_until_ = at + kCaptureHold;
}

bool DownloadLog::capturing(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return capture_until_ && now < *capture_until_;
}

// Ends the capture window only. armed_ stays set, because files already saved under their guid
// must still be looked for by that name.
void DownloadLog::disarm() {
  std::lock_guard lock(mutex_);
  capture_until_.reset();
}

bool DownloadLog::armed() const {
  std::lock_guard lock(mutex_);
  return armed_;
}

DownloadLogCopy DownloadLog::copy() const {
  std::lock_guard lock(mutex_);
  DownloadLogCopy out;
  out.armed = armed_;
  out.entries.reserve(entries_.size());
  for (const auto& [guid, entry] : entries_) out.entries.push_back(entry);
  return out;
}

DownloadLog& download_log() {
  static DownloadLog log;
  return log;
}

// allowAndName makes the browser save each file under its guid, which list_downloads counts on
// once the log is armed; eventsEnabled brings the events that record reads.
std::string download_behavior_params(const fs::path& dir) {
  base::JsonWriter w;
  w.begin_object().key("behavior").string("allowAndName");
  w.key("downloadPath").string(workspace::path_text(dir)).key("eventsEnabled").boolean(true);
  w.end_object();
  return std::move(w).take();
}

std::vector<CopilotArtifact> list_downloads(const fs::path& dir, const DownloadLogCopy& log) {
  std::vector<CopilotArtifact> list;
  std::set<std::string> listed;
  // For guid g1 and name a.pdf the path ends in g1 when armed and in a.pdf when not; without a
  // name it is g1 either way.
  for (const auto& entry : log.entries) {
    // Armed downloads are saved under their guid; the suggested name is only the name shown.
    fs::path path = dir / (log.armed || entry.name.empty() ? entry.guid : entry.name);
    listed.insert(entry.guid);
    // An unarmed download's file carries its suggested name; it is that download, not a second one.
    listed.insert(path.filename().string());
    std::error_code ec;
    auto status = fs::status(path, ec);
    bool exists = !ec && fs::is_regular_file(status);
    std::uint64_t size = exists ? fs::file_size(path, ec) : 0;
    // On failure file_size answers with the largest count, which must not be shown as a size.
    if (ec) size = 0;

    CopilotArtifact a;
    a.id = entry.guid;
    a.source = "download";
    a.name = entry.name.empty() ? "copilot-download-" + entry.guid.substr(0, 8) : entry.name;
    a.mime = std::string(mime_type_for_extension(a.name));
    a.size = size;
    a.path = workspace::path_text(path);
    a.url = entry.url;
    if (entry.state == "completed") {
      a.state =
          exists ? "complete" : "failed: the download reported complete but no file was written";
    } else if (entry.state == "canceled") {
      a.state = "failed: the download was cancelled";
    } else {
      a.state = "in-progress";
    }
    // With a total of 0 there is nothing to compare with and no note; 512 received of 2048 gives
    // "512 of 2048 bytes received".
    if (entry.total != 0 && entry.received < entry.total) {
      a.note =
          std::to_string(entry.received) + " of " + std::to_string(entry.total) + " bytes received";
    }
    list.push_back(std::move(a));
  }

  // Files nobody logged, by name, so the list reads the same on every call.
  std::vector<fs::directory_entry> found;
  std::error_code ec;
  // Stepping with ec instead of a range loop avoids exceptions; an unreadable folder gives no
  // files, and an error midway keeps those found so far.
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    found.push_back(*it);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& file : found) {
    const fs::directory_entry* it = &file;
    std::string name = workspace::path_text(it->path().filename());
    if (listed.count(name) || name.starts_with("answer-")) continue;
    std::error_code kind_ec;
    // is_regular_file follows links, so links need their own test to be left out.
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    // Half-written files of our own atomic writes are not captures.
    if (name.starts_with(base::kAtomicTempPrefix)) continue;
    CopilotArtifact a;
    a.id = name;
    a.source = "download";
    a.name = name;
    a.mime = std::string(mime_type_for_extension(name));
    std::error_code size_ec;
    a.size = it->file_size(size_ec);
    if (size_ec) a.size = 0;
    a.path = workspace::path_text(it->path());
    a.state = "complete";
    a.note = "no downloadWillBegin event was seen for this file -- its name is the one on disk";
    list.push_back(std::move(a));
  }
  return list;
}

}  // namespace qor::copilot
