/*
 * Gives the changes of one path as hunks: index against HEAD, working tree against index, or
 * working tree against HEAD. Each command builds literal pathspecs, lets libgit2 make the diff and
 * passes it to collect. There on_hunk appends to a vector and on_line adds to its last element,
 * which relies on libgit2 reporting a hunk before its lines. When the path is a folder, the hunks
 * of its files land in one list without file names.
 */
#include <git2.h>

#include <stdexcept>

#include "handles.h"
#include "qor/base/utf8.h"
#include "qor/vcs/error_text.h"
#include "qor/vcs/jobs.h"
#include "qor/vcs/repo_path.h"
#include "qor/vcs/repository.h"

namespace qor::vcs {
namespace {

// Text that is not valid UTF-8 becomes empty instead of failing the diff, so such a line keeps its
// place and kind in the hunk but loses its content.
std::string utf8_or_empty(const char* data, std::size_t size) {
  std::string_view view(data, size);
  return base::utf8_valid(view) ? std::string(view) : std::string();
}

int on_hunk(const git_diff_delta*, const git_diff_hunk* hunk, void* payload) {
  auto& hunks = *static_cast<std::vector<DiffHunk>*>(payload);
  DiffHunk out;
  out.header = std::string(base::utf8_trim_end(utf8_or_empty(hunk->header, hunk->header_len)));
  out.old_start = static_cast<std::uint32_t>(hunk->old_start);
  out.old_lines = static_cast<std::uint32_t>(hunk->old_lines);
  out.new_start = static_cast<std::uint32_t>(hunk->new_start);
  out.new_lines = static_cast<std::uint32_t>(hunk->new_lines);
  hunks.push_back(std::move(out));
  // Any other value would make libgit2 abandon the walk, and collect would report a failure.
  return 0;
}

int on_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  auto& hunks = *static_cast<std::vector<DiffHunk>*>(payload);
  if (hunks.empty()) return 0;
  // The line end is cut, newlines first and then carriage returns: "x\r\n" becomes "x", and an
  // empty line becomes "".
  std::string content = utf8_or_empty(line->content, line->content_len);
  while (!content.empty() && content.back() == '\n') content.pop_back();
  while (!content.empty() && content.back() == '\r') content.pop_back();
  // Every other origin counts as "context", including libgit2's markers for a missing newline at
  // the end of the file.
  const char* kind = line->origin == GIT_DIFF_LINE_ADDITION   ? "add"
                     : line->origin == GIT_DIFF_LINE_DELETION ? "delete"
                                                              : "context";
  hunks.back().lines.push_back(DiffLine{std::move(content), kind});
  return 0;
}

base::Outcome<std::vector<DiffHunk>> collect(git_diff* diff) {
  using Result = base::Outcome<std::vector<DiffHunk>>;
  std::vector<DiffHunk> hunks;
  // The file callback does nothing and there is none for binary content, so a binary file adds no
  // hunks.
  int code = git_diff_foreach(
      diff, [](const git_diff_delta*, float, void*) { return 0; }, nullptr, on_hunk, on_line,
      &hunks);
  if (code != 0) return Result::failure(git_error_text(code));
  return Result::success(std::move(hunks));
}

// The pathspecs of one path: the name itself (pattern characters taken literally) and what lies
// below it.
std::vector<std::string> pathspecs_for(const std::string& path) {
  // The specs reach libgit2 as C strings, so a NUL byte would shorten the name. This is thrown and
  // not returned as an Outcome, so callers must expect std::invalid_argument as well.
  if (path.find('\0') != std::string::npos) throw std::invalid_argument(kNulByteText);
  return literal_pathspecs(path);
}

}  // namespace

base::Outcome<std::vector<DiffHunk>> vcs_diff_path(const std::string& repo, const std::string& path,
                                                   bool staged) {
  using Result = base::Outcome<std::vector<DiffHunk>>;
  auto opened = open_repository(repo);
  if (!opened) return Result::failure(opened.error());
  git_repository* repository = opened.value().get();
  std::vector<std::string> specs = pathspecs_for(path);
  StrArray spec_array(specs);
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  // Copies just the pointer and count; specs and spec_array therefore stay in scope until the diff
  // is made.
  options.pathspec = *spec_array.get();

  git_diff* raw = nullptr;
  int code = 0;
  if (staged) {
    // Null when HEAD has no commit yet; libgit2 takes a null tree as an empty one, so every staged
    // file shows as added.
    Object head_tree = peel_head(repository, GIT_OBJECT_TREE);
    code = git_diff_tree_to_index(&raw, repository, reinterpret_cast<git_tree*>(head_tree.get()),
                                  nullptr, &options);
  } else {
    // The default options leave untracked files out, so a file git does not know yet gives no
    // hunks here.
    code = git_diff_index_to_workdir(&raw, repository, nullptr, &options);
  }
  if (code != 0) return Result::failure(git_error_text(code));
  Diff diff(raw);
  // diff still owns raw while collect walks it; the returned hunks are copies and outlive it.
  return collect(raw);
}

base::Outcome<std::vector<DiffHunk>> vcs_diff_head_path(const std::string& path,
                                                        const std::string& root) {
  using Result = base::Outcome<std::vector<DiffHunk>>;
  auto found = vcs_open_for_path(path, root);
  if (!found) return Result::failure(found.error());
  git_repository* repository = found.value().repository.get();
  std::vector<std::string> specs = pathspecs_for(found.value().relative);
  StrArray spec_array(specs);
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  options.context_lines = 0;
  options.pathspec = *spec_array.get();

  Object head_tree = peel_head(repository, GIT_OBJECT_TREE);
  git_diff* raw = nullptr;
  // Compares the files on disk with HEAD, so staged and unstaged changes appear together; the
  // index is consulted too, which brings in files that are staged but not yet in HEAD.
  int code = git_diff_tree_to_workdir_with_index(
      &raw, repository, reinterpret_cast<git_tree*>(head_tree.get()), &options);
  if (code != 0) return Result::failure(git_error_text(code));
  Diff diff(raw);
  return collect(raw);
}

}  // namespace qor::vcs
