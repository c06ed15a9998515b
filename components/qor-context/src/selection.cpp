/*
 * Turns a workspace folder and a query into JSON naming the files picked for it, and writes the
 * full folder tree to a text file. Both entry points take the same path: check the root, scan it
 * once with the caller's filters, then derive the results from that one ContextScan, so counts,
 * map and withheld files agree. context_select_json adds picks and a map held to a budget;
 * context_tree_file_json renders an unbounded map through context_tree_text and saves it before
 * reporting on it. A bad root or a failed write ends in SelectionError, and no state is kept
 * between calls.
 */
#include "qor/context/selection.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "qor/base/atomic_file.h"
#include "qor/base/json_writer.h"
#include "qor/base/utf8.h"
#include "qor/context/map.h"
#include "qor/context/pick.h"
#include "qor/context/terms.h"

namespace qor::context {
namespace {

constexpr std::uint64_t kDefaultPickLimit = 60;
constexpr std::uint64_t kMostPickLimit = 200;
constexpr std::uint64_t kMapLineBudget = 250;
constexpr std::uint64_t kMapFolderLimit = 24;

using Clock = std::chrono::steady_clock;

// The steady clock cannot jump when the system time is changed, so the difference is never
// negative and the cast to unsigned holds. Parts of a millisecond are cut off: 1.9 ms reports as
// 1.
std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A relative root counts from the current folder, as the platform resolves it.
void require_folder(std::string_view root) {
  // Scanning a missing folder yields an empty scan and no error, so this check is what turns a
  // wrong root into a failure the caller sees. stat follows links, so a link to a folder passes.
  struct stat info;
  std::string path(root);
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw SelectionError("not a directory: " + path);
  }
}

ContextScan scan_root(std::string_view root, const WorkspaceFilters& filters) {
  return context_scan_workspace(
      std::filesystem::path(std::string(root)),
      standard_scan_options(filters.folder_skipped, filters.secret_bearing));
}

// The root and rel joined by one "/" unless the root already ends in one.
std::string picked_path(std::string_view root, std::string_view rel) {
  std::string path(root);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += rel;
  return base::utf8_decode_lossy(path);
}

void write_strings(base::JsonWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const std::string& item : list) w.string(item);
  w.end_array();
}

}  // namespace

// No value means 60; a given value is forced into 1 to 200, so 0 becomes 1 and 500 becomes 200.
std::uint64_t effective_pick_limit(std::optional<std::uint64_t> max_files) {
  if (!max_files) return kDefaultPickLimit;
  return std::clamp<std::uint64_t>(*max_files, 1, kMostPickLimit);
}

// Takes the last component that really names a folder. "/home/app/./" loses "/", then "/.", and
// gives "app". Where only "/", "." or ".." is left there is no such name, so the root is returned
// as it was passed, for example "./" for "./".
std::string map_label(std::string_view root) {
  std::string_view path = root;
  // Trailing separators and "." components name the same folder.
  while (true) {
    // The size checks keep a lone "/" and the two characters "/." from being cut down to nothing.
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() > 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return base::utf8_decode_lossy(root);
  return base::utf8_decode_lossy(last);
}

// The clock starts before the root check, so tookMs covers the scan, the picking and the map, but
// not the few fields written after it.
std::string context_select_json(std::string_view root, std::string_view query,
                                std::optional<std::uint64_t> max_files,
                                const std::vector<std::string>& scope_hint,
                                const WorkspaceFilters& filters) {
  Clock::time_point start = Clock::now();
  require_folder(root);
  ContextScan scan = scan_root(root, filters);
  ContextPick pick = context_pick_files(std::filesystem::path(std::string(root)), scan, query,
                                        effective_pick_limit(max_files), scope_hint);
  WorkspaceMap map =
      context_render_map(map_label(root), scan.entries, kMapLineBudget, kMapFolderLimit);
  // The terms are worked out here from the query alone, so they are reported even when nothing was
  // picked.
  std::vector<std::string> terms = context_query_terms(query);

  base::JsonWriter w;
  w.begin_object().key("root").string(root).key("picked").begin_array();
  for (const ContextFile& file : pick.picked) {
    w.begin_object()
        .key("rel")
        .string(file.rel)
        .key("path")
        .string(picked_path(root, file.rel))
        .key("size")
        .number(file.size)
        .key("importance")
        .number(file.importance)
        .end_object();
  }
  w.end_array().key("withheld").begin_array();
  for (const WithheldFile& file : scan.withheld) {
    w.begin_object().key("rel").string(file.rel).key("reason").string(file.reason).end_object();
  }
  w.end_array().key("terms");
  write_strings(w, terms);
  w.key("tree").string(map.text);
  w.key("treeLines").number(map.lines);
  w.key("treeOmitted").number(map.omitted);
  w.key("treeTruncated").boolean(map.ran_out);
  w.key("files").number(scan.file_count);
  w.key("dirs").number(scan.dir_count);
  w.key("candidates").number(static_cast<std::uint64_t>(scan.files.size()));
  w.key("truncated").boolean(scan.truncated);
  w.key("tookMs").number(elapsed_ms(start));
  w.key("scope");
  write_strings(w, pick.scope);
  w.key("core").boolean(pick.core);
  w.end_object();
  return std::move(w).take();
}

// Builds the header and the unbounded map as one text. The line count handed back is that of the
// map alone; the header lines are not in it.
TreeFileText context_tree_text(std::string_view label, const ContextScan& scan) {
  WorkspaceMap map = context_render_map(label, scan.entries, kUnbounded, kUnbounded);
  // Files withheld for their size also sit in this list but still appear in the map, so only those
  // with the secret reason are counted.
  std::size_t secrets = static_cast<std::size_t>(
      std::count_if(scan.withheld.begin(), scan.withheld.end(),
                    [](const WithheldFile& file) { return file.reason == kSecretReason; }));
  const std::string pad(13, ' ');
  const std::string gap(14, ' ');
  std::string text;
  text += "THE COMPLETE STRUCTURE OF THIS WORKSPACE (" + std::string(label) + ")\n\n";
  text += pad + std::to_string(scan.file_count) + " files in " + std::to_string(scan.dir_count) +
          " directories. Every path you may ask for is in" + gap + "this file.\n";
  text += pad +
          "A name ending in \"/\" is a directory. A directory ending in \"\xe2\x80\xa6\" was not" +
          gap + "descended into.\n";
  text += pad + "Dependencies, build output and version-control directories are not listed" + gap +
          "and are not available.\n";
  // The line is written even without secrets, holding just the padding, so the header keeps the
  // same number of lines either way.
  text += pad;
  if (secrets > 0) {
    text += std::to_string(secrets) +
            " files were withheld as secrets and cannot be sent, whatever is asked.";
  }
  text += "\n";
  text += pad + "To read any file here, reply with: NEED: <path>\n\n";
  text += pad;
  for (int i = 0; i < 40; ++i) text += "\xe2\x94\x80";
  text += "\n\n";
  text += map.text;
  text += "\n";
  return {std::move(text), map.lines, scan.file_count, scan.dir_count, scan.truncated};
}

// artifacts_dir is called only once the root has passed and the scan is done, so a bad root throws
// before the callback runs. In the reply "bytes" measures the whole text, header included, while
// "lines" counts map lines only.
std::string context_tree_file_json(std::string_view root, const WorkspaceFilters& filters,
                                   const std::function<std::filesystem::path()>& artifacts_dir) {
  Clock::time_point start = Clock::now();
  require_folder(root);
  ContextScan scan = scan_root(root, filters);
  TreeFileText tree = context_tree_text(map_label(root), scan);
  std::filesystem::path file = artifacts_dir() / kTreeFileName;
  // Written whole through a temporary sibling, so two overlapping calls never mix their texts.
  if (std::optional<std::string> error = base::write_file_atomic(file, tree.text)) {
    throw SelectionError(*error);
  }
  base::JsonWriter w;
  w.begin_object()
      .key("path")
      .string(base::utf8_decode_lossy(file.string()))
      .key("rel")
      .string(kTreeFileName)
      .key("bytes")
      .number(static_cast<std::uint64_t>(tree.text.size()))
      .key("lines")
      .number(tree.map_lines)
      .key("files")
      .number(tree.files)
      .key("dirs")
      .number(tree.dirs)
      .key("truncated")
      .boolean(tree.truncated)
      .key("tookMs")
      .number(elapsed_ms(start))
      .end_object();
  return std::move(w).take();
}

}  // namespace qor::context
