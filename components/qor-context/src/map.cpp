/*
 * Draws scanned entries as an indented text tree within a line budget. context_render_map groups
 * the entries by parent folder and sorts each group; render_map_folder then goes through the
 * groups depth first, collecting lines and counts in one Render. The index holds views and
 * pointers into `entries`, which therefore has to stay unchanged until drawing is done.
 */
#include "qor/context/map.h"

#include <algorithm>
#include <map>

#include "qor/base/text_case.h"
#include "qor/context/terms.h"

namespace qor::context {
namespace {

using FolderIndex = std::map<std::string_view, std::vector<const ScanEntry*>>;

constexpr std::string_view kEllipsis = "\xe2\x80\xa6";

struct Render {
  const FolderIndex& index;
  std::uint64_t budget;
  std::uint64_t per_folder;
  std::vector<std::string> lines;
  std::uint64_t omitted = 0;
  bool ran_out = false;
};

void render_map_folder(Render& r, std::string_view folder, std::size_t level) {
  auto found = r.index.find(folder);
  if (found == r.index.end()) return;
  const std::vector<const ScanEntry*>& children = found->second;
  std::string indent(2 * level, ' ');
  for (std::uint64_t i = 0; i < children.size(); ++i) {
    // With a limit of 2 and 5 children, two are drawn, then a line saying 3 more, and 3 is added
    // to omitted. This check comes before the budget check, so that line is written even when the
    // budget is used up.
    if (i == r.per_folder) {
      std::uint64_t rest = children.size() - r.per_folder;
      r.lines.push_back(indent + std::string(kEllipsis) + " " + std::to_string(rest) + " more");
      r.omitted += rest;
      return;
    }
    if (r.lines.size() >= r.budget) {
      r.omitted += children.size() - i;
      r.ran_out = true;
      return;
    }
    const ScanEntry& child = *children[i];
    std::size_t slash = child.rel.rfind('/');
    std::string_view name = slash == std::string::npos
                                ? std::string_view(child.rel)
                                : std::string_view(child.rel).substr(slash + 1);
    if (child.is_dir) {
      std::string line = indent + std::string(name) + "/";
      if (child.not_descended) line += " " + std::string(kEllipsis);
      r.lines.push_back(std::move(line));
      render_map_folder(r, child.rel, level + 1);
      if (r.ran_out) return;
    } else {
      r.lines.push_back(indent + std::string(name));
    }
  }
}

}  // namespace

WorkspaceMap context_render_map(std::string_view label, const std::vector<ScanEntry>& entries,
                                std::uint64_t line_budget, std::uint64_t per_folder_limit) {
  FolderIndex index;
  // src/a.ts goes under the key src, an entry at the root under the empty key that drawing starts
  // from.
  for (const ScanEntry& entry : entries) index[parent_folder(entry.rel)].push_back(&entry);
  for (auto& [folder, children] : index) {
    std::vector<std::pair<std::string, const ScanEntry*>> keyed;
    keyed.reserve(children.size());
    for (const ScanEntry* child : children)
      keyed.emplace_back(base::ascii_lower(child->rel), child);
    // Siblings share their parent path, so comparing whole paths orders them by name. Names equal
    // after lowering, such as README and Readme, keep their order from `entries`.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      if (a.second->is_dir != b.second->is_dir) return a.second->is_dir;
      return a.first < b.first;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) children[i] = keyed[i].second;
  }

  Render r{index, line_budget, per_folder_limit, {}};
  r.lines.push_back(std::string(label) + "/");
  render_map_folder(r, "", 1);
  if (r.ran_out) {
    // This closing line is added past the budget, so the line count can exceed it.
    r.lines.push_back(std::string(kEllipsis) + " " + std::to_string(r.omitted) +
                      " more not listed (the map ran out of budget)");
  }
  WorkspaceMap map;
  for (std::size_t i = 0; i < r.lines.size(); ++i) {
    if (i > 0) map.text.push_back('\n');
    map.text += r.lines[i];
  }
  map.lines = r.lines.size();
  map.omitted = r.omitted;
  map.ran_out = r.ran_out;
  return map;
}

}  // namespace qor::context
