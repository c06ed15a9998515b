/*
 * Compares the mirror's text files with the project's and shows the differences as short line
 * diffs. mirror_pull_changes walks the mirror folder, diffs each file against its project
 * counterpart and sorts the changes by path; changes_json turns them into JSON, and
 * mirror_pull_read fetches one mirror file whole. The walk starts from the mirror, so a file that
 * exists only in the project is not reported.
 */
#include "qor/mirror/diff.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "qor/base/atomic_file.h"
#include "qor/base/fd_io.h"
#include "qor/base/json_writer.h"
#include "qor/base/unique_fd.h"
#include "qor/base/utf8.h"
#include "qor/mirror/paths.h"
#include "qor/mirror/policy.h"
#include "qor/workspace/sandbox_open.h"

namespace qor::mirror {

namespace fs = std::filesystem;

namespace {

// The lines are views into text, which must outlive them. "\r\n" ends a line just as "\n" does:
// "a\r\nb\n" gives a and b, with no empty line after the last newline.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The values are the characters printed in front of the diff's lines.
enum class Op : char { equal = ' ', del = '-', ins = '+' };

}  // namespace

MirrorDiff mirror_line_diff(std::string_view old_text, std::string_view new_text) {
  std::vector<std::string_view> a = split_lines(old_text);
  std::vector<std::string_view> b = split_lines(new_text);
  MirrorDiff result;
  // The table below grows with the product of both line counts, so long texts get a sentence
  // instead, and added and removed are left uncounted.
  if (a.size() > kMaxDiffLines || b.size() > kMaxDiffLines) {
    result.diff = "(too large to diff here: " + std::to_string(a.size()) +
                  " lines in the project, " + std::to_string(b.size()) + " in the mirror)";
    result.summarised = true;
    return result;
  }
  std::size_t n = a.size(), m = b.size();
  // cell(i, j) is the length of the longest common subsequence of a from i on and b from j on. The
  // extra row and column stay 0 for a side that is used up, so filling runs from the end
  // backwards.
  std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
  auto cell = [&](std::size_t i, std::size_t j) -> std::uint32_t& {
    return table[i * (m + 1) + j];
  };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      cell(i, j) = a[i] == b[j] ? cell(i + 1, j + 1) + 1 : std::max(cell(i + 1, j), cell(i, j + 1));
    }
  }
  std::vector<std::pair<Op, std::string_view>> ops;
  std::size_t i = 0, j = 0;
  // Drops a line from whichever side leaves the longer common rest; >= puts deletions first on a
  // tie. For a = x, y and b = y, z, cell(1, 0) is 1 and cell(0, 1) is 0, so x is deleted, y is
  // kept and z is inserted.
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      ops.emplace_back(Op::equal, a[i]);
      ++i;
      ++j;
    } else if (cell(i + 1, j) >= cell(i, j + 1)) {
      ops.emplace_back(Op::del, a[i++]);
    } else {
      ops.emplace_back(Op::ins, b[j++]);
    }
  }
  while (i < n) ops.emplace_back(Op::del, a[i++]);
  while (j < m) ops.emplace_back(Op::ins, b[j++]);

  std::vector<bool> shown(ops.size(), false);
  for (std::size_t k = 0; k < ops.size(); ++k) {
    if (ops[k].first == Op::equal) continue;
    if (ops[k].first == Op::ins) ++result.added;
    if (ops[k].first == Op::del) ++result.removed;
    // Three operations of context on either side, clamped to the list. With 10 operations and one
    // change at index 5, 2 to 8 are shown, with a gap line before and after.
    std::size_t from = k >= 3 ? k - 3 : 0;
    std::size_t to = std::min(k + 3, ops.size() - 1);
    for (std::size_t s = from; s <= to; ++s) shown[s] = true;
  }
  const std::string_view gap = "\xe2\x80\xa6\n";
  for (std::size_t k = 0; k < ops.size(); ++k) {
    if (!shown[k]) continue;
    // A gap line before every shown line that follows hidden ones, the very start included.
    if (k > 0 && !shown[k - 1]) result.diff += gap;
    result.diff.push_back(static_cast<char>(ops[k].first));
    result.diff.append(ops[k].second);
    result.diff.push_back('\n');
  }
  if (!ops.empty() && !shown.back() && !result.diff.empty()) result.diff += gap;
  return result;
}

namespace {

// The project's text at rel, reached from the project's folder with no link on the way and only
// when it is a regular file (a FIFO there must not hold the comparison).
std::optional<std::string> project_text(int project_fd, const std::string& rel) {
  // nullopt covers a file that is missing, reached through a link, unreadable or not UTF-8;
  // compare_below reports them all as onlyInMirror.
  if (project_fd < 0) return std::nullopt;
  workspace::WorkspaceFile file = workspace::open_below(project_fd, rel, O_RDONLY);
  if (!file) return std::nullopt;
  std::string error;
  std::optional<std::string> bytes = base::read_to_end(file.fd.get(), &error);
  if (!bytes || !base::utf8_valid(*bytes)) return std::nullopt;
  return bytes;
}

void compare_below(const fs::path& dest, const std::string& prefix, int project_fd,
                   std::vector<MirrorChange>& out) {
  fs::path folder = prefix.empty() ? dest : dest / prefix;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = base::utf8_decode_lossy(it->path().filename().string());
    // Left out at the mirror's top level only; a folder of that name deeper down is compared like
    // the others.
    if (prefix.empty() && name == "_sessions") continue;
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    std::error_code type_ec;
    // symlink_status looks at the entry itself, so links are skipped and a link to a parent folder
    // cannot make the recursion endless.
    fs::file_status status = it->symlink_status(type_ec);
    if (type_ec || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      compare_below(dest, rel, project_fd, out);
      continue;
    }
    if (!fs::is_regular_file(status) || mirror_is_document(rel)) continue;
    std::string error;
    std::optional<std::string> mirror_text = base::read_utf8_file(it->path(), &error);
    if (!mirror_text) continue;
    std::optional<std::string> project = project_text(project_fd, rel);
    if (!project) {
      out.push_back({rel, "onlyInMirror", mirror_line_diff("", *mirror_text)});
    } else if (*project != *mirror_text) {
      // The test is on bytes while the diff ignores '\r' before a newline, so files that differ
      // just there are listed as changed with an empty diff.
      out.push_back({rel, "changed", mirror_line_diff(*project, *mirror_text)});
    }
  }
}

}  // namespace

void mirror_compare(const fs::path& dest, const std::string& prefix, const fs::path& project,
                    std::vector<MirrorChange>& out) {
  std::error_code ec;
  // Links in the project's own path are resolved once here. When that or the open fails, the -1
  // makes each mirror file compared count as onlyInMirror.
  fs::path root = fs::canonical(project, ec);
  base::UniqueFd project_fd(ec ? -1 : ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  compare_below(dest, prefix, project_fd ? project_fd.get() : -1, out);
}

std::vector<MirrorChange> mirror_pull_changes(const fs::path& dest, const fs::path& project) {
  std::vector<MirrorChange> changes;
  mirror_compare(dest, "", project, changes);
  // Directory iteration has no fixed order; sorting by rel makes the result repeatable.
  std::sort(changes.begin(), changes.end(),
            [](const MirrorChange& x, const MirrorChange& y) { return x.rel < y.rel; });
  return changes;
}

std::string changes_json(const std::vector<MirrorChange>& changes) {
  base::JsonWriter out;
  out.begin_array();
  for (const MirrorChange& c : changes) {
    out.begin_object().key("rel").string(c.rel).key("kind").string(c.kind);
    out.key("diff").string(c.diff.diff).key("added").number(c.diff.added);
    out.key("removed").number(c.diff.removed).key("summarised").boolean(c.diff.summarised);
    out.end_object();
  }
  out.end_array();
  return std::move(out).take();
}

base::Outcome<std::string> mirror_pull_read(const fs::path& dest, std::string_view rel) {
  using R = base::Outcome<std::string>;
  // Refuses ".." anywhere, even inside a name such as a..b, before anything is opened.
  if (rel.empty() || rel.front() == '/' || rel.find("..") != std::string_view::npos ||
      rel.find('\\') != std::string_view::npos) {
    return R::failure("not a mirror-relative path: " + std::string(rel));
  }
  // Read through the descriptor the check gives: below the destination, no link on the way.
  base::UniqueFd folder(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return R::failure(std::system_category().message(errno));
  workspace::WorkspaceFile file = workspace::open_below(folder.get(), std::string(rel), O_RDONLY);
  if (!file) {
    // ELOOP means a link was met, so it falls through to the escape message instead of the
    // system's text.
    if (file.failure == workspace::WorkspaceOpenFailure::system && file.error != ELOOP) {
      return R::failure(std::system_category().message(file.error));
    }
    if (file.failure == workspace::WorkspaceOpenFailure::not_regular) {
      return R::failure("not a file in the mirror: " + std::string(rel));
    }
    return R::failure("path escapes the mirror: " + std::string(rel));
  }
  std::string error;
  std::optional<std::string> text = base::read_to_end(file.fd.get(), &error);
  if (!text) return R::failure(error);
  if (!base::utf8_valid(*text)) return R::failure("stream did not contain valid UTF-8");
  return R::success(std::move(*text));
}

}  // namespace qor::mirror
