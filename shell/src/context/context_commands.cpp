// The page's two context commands: the selection of files for a prompt and the workspace tree
// file. Each reads its arguments, runs one job of the context component on the blocking pool and
// answers its fixed record.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "context/artifacts_dir.h"
#include "core/command.h"
#include "qor/context/selection.h"
#include "qor/search/walker.h"
#include "qor/workspace/secret_path.h"

namespace qor::shell {
namespace {

context::WorkspaceFilters workspace_filters() {
  return {[](std::string_view name) { return search::workspace_name_skipped(name); },
          [](std::string_view rel) { return workspace::is_secret_bearing_path(rel); }};
}

// Runs `job` on the blocking pool and answers the JSON text it gives; the job's own sentence
// (SelectionError) is the command's failure.
void answer_job(Invocation& call, std::function<std::string()> job) {
  call.on_pool_text([job = std::move(job)] {
    try {
      return job();
    } catch (const context::SelectionError& failure) {
      throw CommandError(failure.what());
    }
  });
}

nlohmann::json context_select(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  std::string query = call.arg<std::string>("query");
  std::optional<std::uint64_t> max_files = call.opt<std::uint64_t>("maxFiles");
  std::vector<std::string> hint =
      call.opt<std::vector<std::string>>("scopeHint").value_or(std::vector<std::string>{});
  answer_job(
      call, [root = std::move(root), query = std::move(query), max_files, hint = std::move(hint)] {
        return context::context_select_json(root, query, max_files, hint, workspace_filters());
      });
  return nullptr;
}

nlohmann::json context_tree_file(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  answer_job(call, [root = std::move(root)] {
    return context::context_tree_file_json(root, workspace_filters(), [] {
      std::string error;
      std::optional<std::filesystem::path> folder = copilot_artifacts_dir(&error);
      if (!folder) throw context::SelectionError(error);
      return *folder;
    });
  });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(context_select, context_select);
QOR_REGISTER_COMMAND(context_tree_file, context_tree_file);

}  // namespace qor::shell
