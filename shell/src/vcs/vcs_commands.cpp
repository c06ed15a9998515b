// The version-control commands. Each reads its arguments, copies the open repository's path
// (all but vcs_diff_head and vcs_blame, which find the repository from a file of the open folder),
// and runs one job of the version-control component on the blocking pool; its record is the
// compact JSON answer, its failure sentence the rejection.

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "core/events.h"
#include "qor/vcs/blame.h"
#include "qor/vcs/jobs.h"
#include "states/vcs_state.h"
#include "states/workspace_state.h"
#include "vcs/blame_runs.h"

namespace qor::shell {
namespace {

// The job's value written by `to_json`, or its failure sentence as the command's own.
template <class T, class ToJson>
std::string answer_of(base::Outcome<T> outcome, ToJson to_json) {
  if (!outcome) throw CommandError(outcome.error());
  return to_json(outcome.value());
}

std::string null_json(const vcs::Nothing&) { return "null"; }

std::optional<std::string> open_repository_path(Invocation& call) {
  return call.state<VcsState>("state").repo_path();
}

// The repository path, or the failure of a command that changes the repository.
std::string repository_to_change(Invocation& call) {
  auto repo = open_repository_path(call);
  if (!repo) throw CommandError("No git repository open");
  return *repo;
}

nlohmann::json vcs_status(Invocation& call) {
  auto repo = open_repository_path(call);
  if (!repo) return nlohmann::json::array();
  call.on_pool_text(
      [repo = *repo] { return answer_of(vcs::vcs_status_scan(repo), vcs::status_json); });
  return nullptr;
}

nlohmann::json vcs_log(Invocation& call) {
  std::uint64_t limit = call.opt<std::uint64_t>("limit").value_or(20);
  auto repo = open_repository_path(call);
  if (!repo) return nlohmann::json::array();
  call.on_pool_text(
      [repo = *repo, limit] { return answer_of(vcs::vcs_log_walk(repo, limit), vcs::log_json); });
  return nullptr;
}

nlohmann::json vcs_branch(Invocation& call) {
  auto repo = open_repository_path(call);
  if (!repo) return nullptr;
  call.on_pool_text(
      [repo = *repo] { return answer_of(vcs::vcs_branch_info(repo), vcs::branch_json); });
  return nullptr;
}

nlohmann::json vcs_diff(Invocation& call) {
  auto path = call.arg<std::string>("path");
  bool staged = call.arg<bool>("staged");
  auto repo = open_repository_path(call);
  if (!repo) return nlohmann::json::array();
  call.on_pool_text([repo = *repo, path = std::move(path), staged] {
    return answer_of(vcs::vcs_diff_path(repo, path, staged), vcs::diff_hunks_to_json);
  });
  return nullptr;
}

// The folder the user opened: a file the page names is looked at only inside it.
std::string opened_folder(Invocation& call) {
  auto root = call.state<WorkspaceState>("ws").root();
  if (!root) throw CommandError("No workspace open");
  return *root;
}

nlohmann::json vcs_diff_head(Invocation& call) {
  auto path = call.arg<std::string>("path");
  std::string root = opened_folder(call);
  call.on_pool_text([path = std::move(path), root = std::move(root)] {
    return answer_of(vcs::vcs_diff_head_path(path, root), vcs::diff_hunks_to_json);
  });
  return nullptr;
}

// With `blameId`, the lines go to the page as vcs:blame-lines {blameId, lines} while the blame
// runs, and vcs_blame_cancel with that id stops it; the answer is the whole list either way.
nlohmann::json vcs_blame(Invocation& call) {
  auto path = call.arg<std::string>("path");
  auto id = call.opt<std::string>("blameId");
  std::string root = opened_folder(call);
  if (!id) {
    call.on_pool_text([path = std::move(path), root = std::move(root)] {
      return answer_of(vcs::vcs_blame_lines(path, root), vcs::blame_json);
    });
    return nullptr;
  }
  auto stop = blame_runs().begin(*id);
  call.on_pool_text([path = std::move(path), root = std::move(root), id = *id, stop] {
    struct Ended {
      const std::string& id;
      const std::shared_ptr<vcs::BlameStop>& stop;
      ~Ended() { blame_runs().end(id, stop); }
    } ended{id, stop};
    auto sink = [&id](const std::vector<vcs::VcsBlameLine>& found) {
      emit_or_log("vcs:blame-lines",
                  {{"blameId", id}, {"lines", nlohmann::json::parse(vcs::blame_json(found))}});
    };
    return answer_of(vcs::vcs_blame_streamed(path, root, sink, stop), vcs::blame_json);
  });
  return nullptr;
}

nlohmann::json vcs_blame_cancel(Invocation& call) {
  blame_runs().stop(call.arg<std::string>("blameId"));
  return nullptr;
}

nlohmann::json vcs_stage(Invocation& call) {
  auto paths = call.arg<std::vector<std::string>>("paths");
  std::string repo = repository_to_change(call);
  call.on_pool_text([repo = std::move(repo), paths = std::move(paths)] {
    return answer_of(vcs::vcs_stage_paths(repo, paths), null_json);
  });
  return nullptr;
}

nlohmann::json vcs_unstage(Invocation& call) {
  auto paths = call.arg<std::vector<std::string>>("paths");
  std::string repo = repository_to_change(call);
  call.on_pool_text([repo = std::move(repo), paths = std::move(paths)] {
    return answer_of(vcs::vcs_unstage_paths(repo, paths), null_json);
  });
  return nullptr;
}

nlohmann::json vcs_commit(Invocation& call) {
  auto message = call.arg<std::string>("message");
  std::string repo = repository_to_change(call);
  call.on_pool([repo = std::move(repo), message = std::move(message)]() -> nlohmann::json {
    auto id = vcs::vcs_commit_index(repo, message);
    if (!id) throw CommandError(id.error());
    return id.value();
  });
  return nullptr;
}

nlohmann::json vcs_discard(Invocation& call) {
  auto path = call.arg<std::string>("path");
  std::string repo = repository_to_change(call);
  call.on_pool_text([repo = std::move(repo), path = std::move(path)] {
    return answer_of(vcs::vcs_discard_path(repo, path), null_json);
  });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(vcs_status, vcs_status);
QOR_REGISTER_COMMAND(vcs_log, vcs_log);
QOR_REGISTER_COMMAND(vcs_branch, vcs_branch);
QOR_REGISTER_COMMAND(vcs_diff, vcs_diff);
QOR_REGISTER_COMMAND(vcs_diff_head, vcs_diff_head);
QOR_REGISTER_COMMAND(vcs_blame, vcs_blame);
QOR_REGISTER_COMMAND(vcs_blame_cancel, vcs_blame_cancel);
QOR_REGISTER_COMMAND(vcs_stage, vcs_stage);
QOR_REGISTER_COMMAND(vcs_unstage, vcs_unstage);
QOR_REGISTER_COMMAND(vcs_commit, vcs_commit);
QOR_REGISTER_COMMAND(vcs_discard, vcs_discard);

}  // namespace qor::shell
