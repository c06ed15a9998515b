// The page's four recent-projects commands. Each reloads the list from projects.json (the file
// is the truth: other windows change it too), changes it, saves it and answers.

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/command.h"
#include "qor/base/time.h"
#include "qor/workspace/file_operations.h"
#include "states/projects_state.h"
#include "stores/projects_store.h"

namespace qor::shell {
namespace {

// The list of projects.json changed by `change`; a failed save is the command's failure.
void change_and_save(ProjectsState& state,
                     const std::function<void(nlohmann::json& projects)>& change) {
  if (auto failure = change_recent_projects(state, projects_file_path(), change)) {
    throw CommandError(*failure);
  }
}

nlohmann::json projects_list(Invocation& call) {
  ProjectsState& state = call.state<ProjectsState>("state");
  nlohmann::json list = projects_load(projects_file_path());
  // Newest first, and stable, so entries with equal times keep their file order: times 10, 30, 20
  // come out as 30, 20, 10. The sorted list goes to the cache and the page, while the file keeps
  // its stored order.
  std::stable_sort(list.begin(), list.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return a.value("last_opened", std::uint64_t{0}) > b.value("last_opened", std::uint64_t{0});
  });
  state.replace(list);
  call.answer_json_text(projects_compact_json(list));
  return nullptr;
}

nlohmann::json projects_add(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  ProjectsState& state = call.state<ProjectsState>("state");
  // Checked before anything is recorded, so a path that is not a folder never enters the list or
  // causes a save.
  if (!workspace::is_folder(path)) throw CommandError("Not a directory: " + path);
  RecordedProject recorded =
      record_recent_project(state, projects_file_path(), path, base::unix_now_secs());
  // By now the entry is already in the cached list; the error tells the page that the file was not
  // updated.
  if (recorded.save_failure) throw CommandError(*recorded.save_failure);
  call.answer_json_text(project_entry_compact_json(recorded.entry));
  return nullptr;
}

// Unlike projects_add, this neither checks the folder nor adds an entry: for an unknown path the
// list is saved as it was loaded. Only the first entry with the path gets the new time, and its
// place does not change.
nlohmann::json projects_touch(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  ProjectsState& state = call.state<ProjectsState>("state");
  std::uint64_t now = base::unix_now_secs();
  change_and_save(state, [&](nlohmann::json& projects) {
    for (nlohmann::json& entry : projects) {
      if (entry.value("path", std::string()) == path) {
        entry["last_opened"] = now;
        break;
      }
    }
  });
  return nullptr;
}

nlohmann::json projects_remove(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  ProjectsState& state = call.state<ProjectsState>("state");
  // Builds a new array instead of erasing while iterating, so every entry with the path goes and
  // the others keep their order. Removing a path that is not listed still succeeds.
  change_and_save(state, [&](nlohmann::json& projects) {
    nlohmann::json kept = nlohmann::json::array();
    for (nlohmann::json& entry : projects) {
      if (entry.value("path", std::string()) != path) kept.push_back(std::move(entry));
    }
    projects = std::move(kept);
  });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(projects_list, projects_list);
QOR_REGISTER_COMMAND(projects_add, projects_add);
QOR_REGISTER_COMMAND(projects_touch, projects_touch);
QOR_REGISTER_COMMAND(projects_remove, projects_remove);

}  // namespace qor::shell
