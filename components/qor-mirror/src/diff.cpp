#include "qor/mirror/diff.h"

#include <algorithm>
#include <system_error>

#include "qor/base/atomic_file.h"
#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"
#include "qor/mirror/paths.h"
#include "qor/mirror/policy.h"

namespace qor::mirror {

namespace fs = std::filesystem;

namespace {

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

enum class Op : char { equal = ' ', del = '-', ins = '+' };

}  // namespace

MirrorDiff mirror_line_diff(std::string_view old_text, std::string_view new_text) {
  std::vector<std::string_view> a = split_lines(old_text);
  std::vector<std::string_view> b = split_lines(new_text);
  MirrorDiff result;
  if (a.size() > kMaxDiffLines || b.size() > kMaxDiffLines) {
    result.diff = "(too large to diff here: " + std::to_string(a.size()) +
                  " lines in the project, " + std::to_string(b.size()) + " in the mirror)";
    result.summarised = true;
    return result;
  }
  std::size_t n = a.size(), m = b.size();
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

void mirror_compare(const fs::path& dest, const std::string& prefix, const fs::path& project,
                    std::vector<MirrorChange>& out) {
  fs::path folder = prefix.empty() ? dest : dest / prefix;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = base::utf8_decode_lossy(it->path().filename().string());
    if (prefix.empty() && name == "_sessions") continue;
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    std::error_code type_ec;
    fs::file_status status = it->symlink_status(type_ec);
    if (type_ec || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      mirror_compare(dest, rel, project, out);
      continue;
    }
    if (mirror_is_document(rel)) continue;
    std::string error;
    std::optional<std::string> mirror_text = base::read_utf8_file(it->path(), &error);
    if (!mirror_text) continue;
    std::optional<std::string> project_text = base::read_utf8_file(project / rel, &error);
    if (!project_text) {
      out.push_back({rel, "onlyInMirror", mirror_line_diff("", *mirror_text)});
    } else if (*project_text != *mirror_text) {
      out.push_back({rel, "changed", mirror_line_diff(*project_text, *mirror_text)});
    }
  }
}

std::vector<MirrorChange> mirror_pull_changes(const fs::path& dest, const fs::path& project) {
  std::vector<MirrorChange> changes;
  mirror_compare(dest, "", project, changes);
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
  if (rel.empty() || rel.front() == '/' || rel.find("..") != std::string_view::npos ||
      rel.find('\\') != std::string_view::npos) {
    return R::failure("not a mirror-relative path: " + std::string(rel));
  }
  std::error_code ec;
  fs::path file = fs::canonical(dest / std::string(rel), ec);
  if (ec) return R::failure(ec.message());
  fs::path base = fs::canonical(dest, ec);
  if (ec) return R::failure(ec.message());
  if (!path_within(file, base)) return R::failure("path escapes the mirror: " + std::string(rel));
  std::string error;
  std::optional<std::string> text = base::read_utf8_file(file, &error);
  if (!text) return R::failure(error);
  return R::success(std::move(*text));
}

}  // namespace qor::mirror
