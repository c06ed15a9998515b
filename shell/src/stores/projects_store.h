#pragma once

// The recent-projects list: projects.json in the application-data folder, a JSON array of
// {path, name, last_opened} (Unix seconds) in stored order, newest entries first, and its cache in
// ProjectsState. Paths are compared byte for byte: no case folding, no separator normalising.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "states/projects_state.h"

namespace qor::shell {

inline constexpr std::size_t kRecentProjectsKept = 50;

std::filesystem::path projects_file_path();

// The entries of `file` in file order. A missing file gives an empty list quietly; an unreadable
// or invalid one gives an empty list with one warning (category "state").
nlohmann::json projects_load(const std::filesystem::path& file);

// Writes the whole list (pretty, fields in record order), creating the folder. A file that is not
// such a list is first kept as projects.json.invalid (warned). Gives nothing or the operating
// system's description.
std::optional<std::string> projects_save(const std::filesystem::path& file,
                                         const nlohmann::json& projects);

// The list or one entry as compact JSON, fields in record order.
std::string projects_compact_json(const nlohmann::json& projects);
std::string project_entry_compact_json(const nlohmann::json& entry);

// The display name of a folder: its last name, or the whole text when it has none (a root).
std::string project_display_name(const std::string& path);

// Updates the list for an open of `path` at `now_secs`: an entry with the same path gets the new
// time and keeps its place and name; a new folder goes to the front, and the list keeps its first
// 50 entries. Gives the entry as recorded.
nlohmann::json touch_recent_project(nlohmann::json& projects, const std::string& path,
                                    const std::string& name, std::uint64_t now_secs);

// Reloads the cache from `file` (the file is the truth; another window may have changed it), lets
// `change` work on the list under the state's lock and saves a copy of the result. Gives nothing
// or the save's failure; a failed save leaves the change in the cache.
std::optional<std::string> change_recent_projects(
    ProjectsState& state, const std::filesystem::path& file,
    const std::function<void(nlohmann::json& projects)>& change);

struct RecordedProject {
  nlohmann::json entry;
  std::optional<std::string> save_failure;
};

// Records an opened folder through change_recent_projects: touches its entry and saves the list.
RecordedProject record_recent_project(ProjectsState& state, const std::filesystem::path& file,
                                      const std::string& path, std::uint64_t now_secs);

}  // namespace qor::shell
