#include "qor/patch/unified_diff.h"

#include "diff_reader.h"
#include "text.h"

namespace qor::patch {
namespace {

bool is_header_pair(const std::vector<std::string>& lines, std::size_t k) {
  return k + 1 < lines.size() && lines[k].starts_with("--- ") && lines[k + 1].starts_with("+++ ");
}

// Reads the hunk section whose "@@" line is lines[at]; gives the line the section ended at.
std::size_t read_section(const std::vector<std::string>& lines, std::size_t at,
                         std::vector<PatchHunk>* hunks) {
  PatchHunk group;
  auto changed = [&] { return !group.remove.empty() || !group.insert.empty(); };
  std::size_t m = at + 1;
  for (; m < lines.size(); ++m) {
    const std::string& line = lines[m];
    if (line.starts_with("@@") || is_header_pair(lines, m)) break;
    if (line.starts_with("\\ No newline")) continue;
    // A line that begins with the diff's blank is context even when it holds a fence (a diffed
    // Markdown file has its own); only a fence without it is the answer's, around the diff.
    if (!line.starts_with(' ') && is_fence_line(line)) continue;
    char first = line.empty() ? ' ' : line[0];
    std::string rest = line.empty() ? std::string() : line.substr(1);
    if (first == '+') {
      group.insert.push_back(std::move(rest));
    } else if (first == '-') {
      group.remove.push_back(std::move(rest));
    } else {
      // A context line; one that lost its leading blank still reads as context.
      std::string context = first == ' ' ? std::move(rest) : line;
      if (changed()) {
        hunks->push_back(std::move(group));
        group = PatchHunk{};
      }
      group.anchor.push_back(std::move(context));
    }
  }
  // Context after the last change anchors nothing and is dropped.
  if (changed()) hunks->push_back(std::move(group));
  return m;
}

std::optional<std::string> first_elision(const std::vector<PatchHunk>& hunks) {
  for (const PatchHunk& hunk : hunks) {
    for (const auto* lines : {&hunk.remove, &hunk.insert}) {
      for (const std::string& line : *lines) {
        if (is_elision_line(line)) return std::string(detail::trim(line));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_diff_path(std::string_view header_line) {
  if (header_line.size() < 4) return std::nullopt;
  std::string_view text = detail::trim(header_line.substr(4));
  text = detail::trim(text.substr(0, text.find('\t')));
  if (text.empty() || text == "/dev/null") return std::nullopt;
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  if (text.starts_with("a/") || text.starts_with("b/")) text.remove_prefix(2);
  std::string path = detail::slashes(text);
  if (path.empty()) return std::nullopt;
  return path;
}

namespace detail {

std::vector<PatchBlock> read_unified_diffs(const std::vector<std::string>& lines) {
  std::vector<PatchBlock> blocks;
  std::size_t k = 0;
  while (k < lines.size()) {
    if (!is_header_pair(lines, k)) {
      ++k;
      continue;
    }
    PatchBlock block;
    block.from_diff = true;
    std::optional<std::string> path = parse_diff_path(lines[k + 1]);
    if (!path) path = parse_diff_path(lines[k]);
    if (!path) {
      block.fault = PatchFault{PatchFaultKind::malformed,
                               "a unified diff arrived whose `+++` header names no usable path"};
      blocks.push_back(std::move(block));
      k += 2;
      continue;
    }
    block.path = *path;
    std::size_t j = k + 2;
    while (j < lines.size() && !is_header_pair(lines, j)) {
      if (lines[j].starts_with("@@")) {
        j = read_section(lines, j, &block.hunks);
      } else {
        ++j;
      }
    }
    if (block.hunks.empty()) {
      block.fault = PatchFault{PatchFaultKind::malformed,
                               "a unified diff for " + block.path + " carried no usable hunks"};
    } else if (std::optional<std::string> elided = first_elision(block.hunks)) {
      block.fault = PatchFault{
          PatchFaultKind::elided,
          "the diff for " + block.path + " summarises instead of quoting: `" + *elided + "`"};
    }
    blocks.push_back(std::move(block));
    k = j;
  }
  return blocks;
}

}  // namespace detail
}  // namespace qor::patch
