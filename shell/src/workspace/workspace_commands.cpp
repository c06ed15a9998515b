// The page's workspace, file and search commands. Each reads its arguments, hands the work to
// the blocking pool (the sync ones answer at once) and answers; the work itself lives in the
// workspace and search components and in the files beside this one.

#include <cerrno>
#include <nlohmann/json.hpp>

#include "core/command.h"
#include "core/runtime.h"
#include "qor/base/atomic_file.h"
#include "qor/base/os_error.h"
#include "qor/base/utf8.h"
#include "qor/search/content_search.h"
#include "qor/search/file_index.h"
#include "qor/workspace/file_operations.h"
#include "qor/workspace/subfolder.h"
#include "qor/workspace/workspace_writer.h"
#include "states/lsp_state.h"
#include "states/search_state.h"
#include "states/vcs_state.h"
#include "states/workspace_state.h"
#include "workspace/search_options.h"
#include "workspace/workspace_open.h"
#include "workspace/workspace_tree.h"

namespace qor::shell {
namespace {

constexpr char kNoWorkspace[] = "No workspace open";
// What one fs_read takes: the page's editor would not keep up with more, and a path an agent
// names (the page follows its tool calls) must not fill the window's memory.
constexpr std::size_t kEditorReadLimit = 64u << 20;

std::string tree_text(const std::string& path, const std::string& within = {}) {
  std::string error;
  TreeBounds bounds;
  bounds.within = within;
  std::optional<std::string> tree = workspace_tree_text(path, &error, bounds);
  if (!tree) throw CommandError(error);
  return std::move(*tree);
}

// The answer of a file operation that gives nothing back: null, or its sentence as the failure.
std::string null_or_failure(const std::optional<std::string>& failure) {
  if (failure) throw CommandError(*failure);
  return "null";
}

nlohmann::json workspace_open(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  App& app = call.app();
  WorkspaceState& state = call.state<WorkspaceState>("ws");
  call.on_pool_text([path, &app, &state] {
    if (!workspace::is_folder(path)) throw CommandError("Not a directory: " + path);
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
    std::string error;
    std::optional<std::string> folder = workspace::folder_inside(root, path, &error);
    if (!folder) throw CommandError(error);
    return tree_text(*folder, root);
  });
  return nullptr;
}

// With `root`, the file is read through a descriptor opened below that folder: a link that leads
// out of it is refused rather than followed (a file a cloned repository ships, say).
nlohmann::json fs_read(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  std::optional<std::string> root = call.opt<std::string>("root");
  call.on_pool_text([path, root = std::move(root)] {
    if (root) {
      workspace::WorkspaceText text = workspace::read_file_in_workspace(*root, path);
      if (text.missing) throw CommandError(base::os_error_text(ENOENT));
      if (!text.bytes) throw CommandError(text.error);
      if (!base::utf8_valid(*text.bytes)) throw CommandError("stream did not contain valid UTF-8");
      return nlohmann::json(*text.bytes).dump();
    }
    std::string error;
    std::optional<std::string> content = base::read_utf8_file(path, &error, kEditorReadLimit);
    if (!content) throw CommandError(error);
    return nlohmann::json(*content).dump();
  });
  return nullptr;
}

// With `root`, the write is one the page makes on the user's behalf into the opened folder (an
// export, say): it goes through a descriptor of a folder checked to lie within that root, so a
// link planted in the folder cannot carry it elsewhere. Without it the path is the user's own pick.
nlohmann::json fs_write(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  std::string content = call.arg<std::string>("content");
  std::optional<std::string> root = call.opt<std::string>("root");
  call.on_pool_text([path, content = std::move(content), root = std::move(root)] {
    if (root) return null_or_failure(workspace::write_file_in_workspace(*root, path, content));
    return null_or_failure(workspace::write_file(path, content));
  });
  return nullptr;
}

nlohmann::json fs_rename(Invocation& call) {
  std::string from = call.arg<std::string>("from");
  std::string to = call.arg<std::string>("to");
  call.on_pool_text([from, to] { return null_or_failure(workspace::rename_path(from, to)); });
  return nullptr;
}

// A new file the user names in the opened folder: made only where nothing is, through a checked
// folder below the root, so it never overwrites a file or follows a link.
nlohmann::json fs_create(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  std::string root = call.arg<std::string>("root");
  call.on_pool_text(
      [path, root] { return null_or_failure(workspace::create_file_in_workspace(root, path)); });
  return nullptr;
}

// With `root`, only the name below that folder goes (a link is removed, never what it names).
nlohmann::json fs_delete(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  std::optional<std::string> root = call.opt<std::string>("root");
  call.on_pool_text([path, root = std::move(root)] {
    if (root) return null_or_failure(workspace::remove_file_in_workspace(*root, path));
    return null_or_failure(workspace::delete_path(path));
  });
  return nullptr;
}

nlohmann::json fs_mkdir(Invocation& call) {
  std::string path = call.arg<std::string>("path");
  call.on_pool_text([path] { return null_or_failure(workspace::make_folder(path)); });
  return nullptr;
}

nlohmann::json fs_stat(Invocation& call) {
  std::vector<std::string> paths = call.arg<std::vector<std::string>>("paths");
  call.on_pool_text([paths = std::move(paths)] {
    return workspace::file_stats_json(workspace::stat_paths(paths));
  });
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
QOR_REGISTER_COMMAND(fs_create, fs_create);
QOR_REGISTER_COMMAND(fs_rename, fs_rename);
QOR_REGISTER_COMMAND(fs_delete, fs_delete);
QOR_REGISTER_COMMAND(fs_mkdir, fs_mkdir);
QOR_REGISTER_COMMAND(fs_stat, fs_stat);
QOR_REGISTER_COMMAND(search_files, search_files);
QOR_REGISTER_COMMAND(search_index_status, search_index_status);
QOR_REGISTER_COMMAND(search_content, search_content);

}  // namespace qor::shell
