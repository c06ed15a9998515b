/*
 * Reads, changes and writes the recent-projects list. A change loads the file, replaces the cached
 * list and edits it, then saves the copy it got back, so the file and not the cache is the
 * starting point. One strict reader serves both the load and the check before a save, and one
 * entry writer serves both the file and the page's answers, which keeps the two forms alike.
 */
#include "stores/projects_store.h"

#include <array>
#include <mutex>
#include <string_view>

#include "core/app_identity.h"
#include "core/app_log.h"
#include "qor/base/app_data.h"
#include "qor/base/json_store.h"
#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"
#include "stores/workspace_key.h"

namespace qor::shell {
namespace {

// The position of a key here is the field number read_entries tests (0 path, 1 name, 2
// last_opened), so a change of order must be made in both places.
constexpr std::array<std::string_view, 3> kEntryKeys = {"path", "name", "last_opened"};
constexpr base::JsonRecordShape kEntryShape{"ProjectEntry", kEntryKeys, 0b111};

// An entry of the wrong kind fails the whole reading: the list is taken complete or not at all.
nlohmann::json read_entries(base::JsonIn& in) {
  nlohmann::json entries = nlohmann::json::array();
  in.begin_array();
  while (in.next_element()) {
    std::string path, name;
    std::uint64_t last_opened = 0;
    // The file holds objects only; the reader's positional form of a record is not one of them.
    if (in.peek() != base::JsonKind::object) in.fail_invalid_type("struct ProjectEntry");
    base::read_record(in, kEntryShape, [&](std::size_t field) {
      if (field == 0) path = in.read_string();
      if (field == 1) name = in.read_string();
      if (field == 2) last_opened = in.read_u64();
    });
    entries.push_back({{"path", path}, {"name", name}, {"last_opened", last_opened}});
  }
  return entries;
}

// The keys are written by hand because nlohmann::json would sort them as last_opened, name, path.
// An absent member is written as "" or 0; an entry that is not an object, or a member of the wrong
// type, makes value() throw.
void write_entry(base::JsonWriter& writer, const nlohmann::json& entry) {
  writer.begin_object();
  writer.key("path").string(entry.value("path", std::string()));
  writer.key("name").string(entry.value("name", std::string()));
  writer.key("last_opened").number(entry.value("last_opened", std::uint64_t{0}));
  writer.end_object();
}

std::string list_json(const nlohmann::json& projects, base::JsonWriter::Layout layout) {
  base::JsonWriter writer(layout);
  writer.begin_array();
  // Anything but an array is written as an empty list.
  if (projects.is_array()) {
    for (const nlohmann::json& entry : projects) write_entry(writer, entry);
  }
  writer.end_array();
  return std::move(writer).take();
}

constexpr std::string_view kKind = "recent projects";

base::JsonResult<nlohmann::json> read_text(std::string_view text) {
  return base::json_from_text(text, read_entries);
}

void warn_state(std::string_view warning) { app_log("state", LogLevel::warn, warning); }

// Saves from the workspace-open task and from the commands on the main thread go one at a time.
std::mutex& save_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::filesystem::path projects_file_path() {
  return base::app_data_dir(kAppIdentifier) / "projects.json";
}

nlohmann::json projects_load(const std::filesystem::path& file) {
  return base::json_store_load(file, kKind, read_text, warn_state)
      .value_or(nlohmann::json::array());
}

// The order matters: a file the reader refuses is set aside before the new list takes its place,
// and if that fails nothing is written. The lock covers both steps, but not the load and change
// made before the call.
std::optional<std::string> projects_save(const std::filesystem::path& file,
                                         const nlohmann::json& projects) {
  std::lock_guard guard(save_mutex());
  auto accepts = [](std::string_view text) { return read_text(text).ok(); };
  if (auto failure = base::json_store_keep_refused(file, kKind, accepts, warn_state)) {
    return failure;
  }
  return base::json_store_save(file, list_json(projects, base::JsonWriter::Layout::pretty));
}

std::string projects_compact_json(const nlohmann::json& projects) {
  return list_json(projects, base::JsonWriter::Layout::compact);
}

std::string project_entry_compact_json(const nlohmann::json& entry) {
  base::JsonWriter writer;
  write_entry(writer, entry);
  return std::move(writer).take();
}

// For example, "/home/user/app" gives "app", while "/" has no last name and gives "/". Bytes that
// are not UTF-8 are replaced, so the name is valid text.
std::string project_display_name(const std::string& path) {
  return base::utf8_decode_lossy(final_name_component(path).value_or(path));
}

// Returns a copy of the entry, so it stays valid when the list changes later. `name` is used for a
// new entry only.
nlohmann::json touch_recent_project(nlohmann::json& projects, const std::string& path,
                                    const std::string& name, std::uint64_t now_secs) {
  if (!projects.is_array()) projects = nlohmann::json::array();
  for (nlohmann::json& entry : projects) {
    if (entry.is_object() && entry.value("path", std::string()) == path) {
      entry["last_opened"] = now_secs;
      return entry;
    }
  }
  nlohmann::json entry = {{"path", path}, {"name", name}, {"last_opened", now_secs}};
  projects.insert(projects.begin(), entry);
  // With 50 entries stored, a new one makes 51 and the one at index 50, the last, is dropped. What
  // goes is decided by place in the list, not by the oldest time.
  if (projects.size() > kRecentProjectsKept) {
    projects.erase(projects.begin() + static_cast<std::ptrdiff_t>(kRecentProjectsKept),
                   projects.end());
  }
  return entry;
}

std::optional<std::string> change_recent_projects(
    ProjectsState& state, const std::filesystem::path& file,
    const std::function<void(nlohmann::json& projects)>& change) {
  // The file is loaded before replace_and_change is entered, and the save works on the returned
  // copy, so neither file access happens inside that call.
  nlohmann::json copy = state.replace_and_change(projects_load(file), change);
  return projects_save(file, copy);
}

RecordedProject record_recent_project(ProjectsState& state, const std::filesystem::path& file,
                                      const std::string& path, std::uint64_t now_secs) {
  RecordedProject recorded;
  // The entry is filled in by the change, which comes before the save, so it is set even when
  // `save_failure` is too.
  recorded.save_failure = change_recent_projects(state, file, [&](nlohmann::json& projects) {
    recorded.entry = touch_recent_project(projects, path, project_display_name(path), now_secs);
  });
  return recorded;
}

}  // namespace qor::shell
