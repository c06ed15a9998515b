// The page's workspace, file and search commands. Each reads its arguments, hands the work to
// the blocking pool (the sync ones answer at once) and answers; the work itself lives in the
// search component and in the files beside this one.

#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "core/runtime.h"
#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"
#include "qor/search/content_search.h"
#include "qor/search/file_index.h"
#include "states/lsp_state.h"
#include "states/search_state.h"
#include "states/vcs_state.h"
#include "states/workspace_state.h"
#include "workspace/file_commands.h"
#include "workspace/search_options.h"
#include "workspace/workspace_open.h"
#include "workspace/workspace_tree.h"

namespace qor::shell {
namespace {

constexpr char kNoWorkspace[] = "No workspace open";

std::string tree_text(const std::string& path) {
  std::string error;
  std::optional<WorkspaceTreeNode> tree = workspace_tree_build(path, 0, &error);
  if (!tree) throw CommandError(error);
  return workspace_tree_json(*tree);
}

std::optional<std::string> canonical(const std::string& path, int* error_number) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    *error_number = errno;
    return std::nullopt;
  }
  std::string text = resolved;
  std::free(resolved);
  return text;
}

nlohmann::json workspace_open(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  App& app = call.app();
  WorkspaceState& state = call.state<WorkspaceState>("ws");
  call.on_pool_text([path, &app, &state] {
    if (!is_folder(path)) throw CommandError("Not a directory: " + path);
    std::string tree = tree_text(path);
    std::uint64_t generation = state.set_root(path);
    run_on_runtime([&app, path, generation] { workspace_watch_start(app, path, generation); });
    return tree;
  });
  return nullptr;
}

nlohmann::json workspace_close(Invocation& call) {
  call.state<WorkspaceState>("ws");
  call.state<LspState>("lsp");
  call.state<VcsState>("vcs");
  workspace_close_all(call.app());
  return nullptr;
}

nlohmann::json workspace_refresh(Invocation& call) {
  std::optional<std::string> root = call.state<WorkspaceState>("ws").root();
  if (!root) throw CommandError(kNoWorkspace);
  call.on_pool_text([root = *root] { return tree_text(root); }, "");
  return nullptr;
}

nlohmann::json workspace_subtree(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  std::optional<std::string> root = call.state<WorkspaceState>("ws").root();
  if (!root) throw CommandError(kNoWorkspace);
  call.on_pool_text([path, root = *root] {
    int error_number = 0;
    std::optional<std::string> folder = canonical(path, &error_number);
    if (!folder) throw CommandError(path + ": " + base::os_error_text(error_number));
    std::optional<std::string> top = canonical(root, &error_number);
    if (!top) throw CommandError(base::os_error_text(error_number));
    bool inside = *folder == *top || *top == "/" ||
                  (folder->size() > top->size() && folder->compare(0, top->size(), *top) == 0 &&
                   (*folder)[top->size()] == '/');
    if (!inside) throw CommandError("Path is outside the workspace");
    if (!is_folder(*folder)) throw CommandError("Not a directory: " + path);
    return tree_text(*folder);
  });
  return nullptr;
}

nlohmann::json fs_read(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  call.on_pool_text([path] { return nlohmann::json(fs_read_file(path)).dump(); });
  return nullptr;
}

nlohmann::json fs_write(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  std::string content = call.arg<std::string>("content");
  call.on_pool_text([path, content = std::move(content)] {
    fs_write_file(path, content);
    return std::string("null");
  });
  return nullptr;
}

nlohmann::json fs_rename(Invocation& call) {
  std::string from = call.arg<std::string>("from");
  std::string to = call.arg<std::string>("to");
  call.on_pool_text([from, to] {
    fs_rename_path(from, to);
    return std::string("null");
  });
  return nullptr;
}

nlohmann::json fs_delete(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  call.on_pool_text([path] {
    fs_delete_path(path);
    return std::string("null");
  });
  return nullptr;
}

nlohmann::json fs_mkdir(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  call.on_pool_text([path] {
    fs_make_folder(path);
    return std::string("null");
  });
  return nullptr;
}

nlohmann::json fs_stat(Invocation& call) {
  std::vector<std::string> paths = call.arg<std::vector<std::string>>("paths");
  call.on_pool_text([paths = std::move(paths)] { return file_stats_json(fs_stat_paths(paths)); });
  return nullptr;
}

nlohmann::json search_files(Invocation& call) {
  std::string query = call.arg<std::string>("query");
  std::uint64_t limit = call.opt<std::uint64_t>("limit").value_or(100);
  search::FileNameIndex index = call.state<SearchState>("search").index();
  call.on_pool_text([index, query, limit] {
    return nlohmann::json(index.query(query, static_cast<std::size_t>(limit))).dump();
  });
  return nullptr;
}

nlohmann::json search_index_status(Invocation& call) {
  search::FileNameIndex index = call.state<SearchState>("search").index();
  return {{"count", index.count()}, {"indexing", index.indexing()}};
}

nlohmann::json search_content(Invocation& call) {
  std::string root = call.arg<std::string>("root");
  std::string query = call.arg<std::string>("query");
  search::SearchOptions options = read_search_options(call, "options");
  call.on_pool_text([root, query, options = std::move(options)] {
    auto result = search::search_content(root, query, options);
    if (auto* error = std::get_if<std::string>(&result)) throw CommandError(*error);
    return content_matches_json(std::get<std::vector<search::ContentMatch>>(result));
  });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(workspace_open, workspace_open);
QOR_REGISTER_COMMAND(workspace_close, workspace_close);
QOR_REGISTER_COMMAND(workspace_refresh, workspace_refresh);
QOR_REGISTER_COMMAND(workspace_subtree, workspace_subtree);
QOR_REGISTER_COMMAND(fs_read, fs_read);
QOR_REGISTER_COMMAND(fs_write, fs_write);
QOR_REGISTER_COMMAND(fs_rename, fs_rename);
QOR_REGISTER_COMMAND(fs_delete, fs_delete);
QOR_REGISTER_COMMAND(fs_mkdir, fs_mkdir);
QOR_REGISTER_COMMAND(fs_stat, fs_stat);
QOR_REGISTER_COMMAND(search_files, search_files);
QOR_REGISTER_COMMAND(search_index_status, search_index_status);
QOR_REGISTER_COMMAND(search_content, search_content);

}  // namespace qor::shell
