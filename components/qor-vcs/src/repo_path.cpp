/*
 * Checks and converts path text without touching the file system. check_repo_path vets a path
 * relative to a repository, while parent_folder, workdir_root_text and relative_below help to
 * place a file inside a working tree. literal_pathspecs then turns a path into patterns that match
 * it literally. PathStyle decides whether a backslash separates folders or is an ordinary
 * character in a name.
 */
#include "qor/vcs/repo_path.h"

#include <algorithm>

#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "qor/vcs/error_text.h"

namespace qor::vcs {
namespace {

bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

// "C:" and the like at the start of a Windows path, or a "\\" UNC start.
bool has_windows_prefix(std::string_view path) {
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  bool unc = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
             (path[1] == '\\' || path[1] == '/');
  return drive || unc;
}

std::string quoted(std::string_view path, std::string_view tail) {
  return "repo path `" + std::string(path) + "`" + std::string(tail);
}

std::string with_slashes(std::string_view text, PathStyle style) {
  std::string out(text);
  if (style == PathStyle::windows) std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

base::Outcome<std::string> check_repo_path(std::string_view path, PathStyle style) {
  using Result = base::Outcome<std::string>;
  if (path.empty()) return Result::failure("repo path should not be empty");
  // Tested before the plain separator check, so that "\\server" is reported as a Windows prefix
  // rather than only as not relative.
  if (style == PathStyle::windows && has_windows_prefix(path)) {
    return Result::failure(quoted(path, " should be relative, not a windows prefix"));
  }
  if (is_separator(path[0], style)) return Result::failure(quoted(path, " should be relative"));
  std::size_t end = 0;
  while (end < path.size() && !is_separator(path[end], style)) ++end;
  // The whole first component is compared, so ".gitignore" is accepted while "./a" is refused.
  std::string_view first = path.substr(0, end);
  if (first == ".") return Result::failure(quoted(path, " should not start with `.`"));
  if (first == "..") return Result::failure(quoted(path, " should not start with `..`"));
  if (!base::utf8_valid(path)) {
    return Result::failure("only valid unicode paths are accepted on windows");
  }
  if (path.find('\0') != std::string_view::npos) return Result::failure(kNulByteText);
  return Result::success(with_slashes(path, style));
}

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", "a" gives an empty string, and "/"
// gives nothing.
std::optional<std::string> parent_folder(std::string_view path, PathStyle style) {
  std::size_t root = 0;
  if (style == PathStyle::windows && path.size() >= 2 && path[1] == ':') root = 2;
  bool rooted = root < path.size() && is_separator(path[root], style);
  // Marks the end of the part that trimming must never eat: 1 for "/a", 3 for "C:\a", 0 for a
  // relative path.
  std::size_t root_end = rooted ? root + 1 : root;
  std::string_view rest = path;
  // Trailing separators and "." components are not components of their own.
  for (;;) {
    while (rest.size() > root_end && is_separator(rest.back(), style)) rest.remove_suffix(1);
    if (rest.size() > root_end + 1 && rest.back() == '.' &&
        is_separator(rest[rest.size() - 2], style)) {
      rest.remove_suffix(2);
      // Removing "/." can uncover more separators, so trimming starts again: "a/./" becomes "a/."
      // and then "a".
      continue;
    }
    break;
  }
  if (rest.size() <= root_end) return std::nullopt;  // empty, or a root or drive alone
  std::size_t cut = rest.size();
  while (cut > root_end && !is_separator(rest[cut - 1], style)) --cut;
  std::string_view parent = rest.substr(0, cut);
  while (parent.size() > root_end && is_separator(parent.back(), style)) parent.remove_suffix(1);
  return std::string(parent);
}

// A working tree at "/" becomes an empty string, which relative_below handles: "/a/b" then gives
// "a/b".
std::string workdir_root_text(std::string_view workdir, PathStyle style) {
  std::string root = with_slashes(workdir, style);
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

// `root` must come in the form workdir_root_text returns, with forward slashes and none at the
// end.
std::optional<std::string> relative_below(std::string_view file, std::string_view root,
                                          PathStyle style) {
  std::string text = with_slashes(file, style);
  // The slash test keeps "/repo2/x" from counting as below "/repo", and the size test turns away
  // the root itself.
  if (text.size() <= root.size() || text[root.size()] != '/') return std::nullopt;
  std::string_view head = std::string_view(text).substr(0, root.size());
  bool same =
      style == PathStyle::posix ? head == root : base::to_lower(head) == base::to_lower(root);
  if (!same) return std::nullopt;
  // Cut from the text before lowering, so the file's own case survives: "C:\Repo\A.txt" below
  // "c:/repo" gives "A.txt".
  return text.substr(root.size() + 1);
}

std::vector<std::string> literal_pathspecs(std::string_view path) {
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return {""};
  std::string escaped;
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return {escaped, escaped + "/*"};
}

}  // namespace qor::vcs
