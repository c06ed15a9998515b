#pragma once

// The one inventory of the opened folder that every context request starts with. Only folder
// listings are read here (kind and size from lstat, links never followed); no file is opened.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::context {

struct ScanOptions {
  // A folder whose own name this accepts is skipped (recorded nowhere, not counted).
  std::function<bool(std::string_view name)> folder_filter;
  // An entry whose relative path this accepts is withheld as a secret (and never walked).
  std::function<bool(std::string_view rel)> file_filter;
  std::uint64_t entry_limit = 20000;
  // Deepest folder level that is still walked (the root is level 0).
  std::uint64_t depth_limit = 6;
  // A regular file of this size or more is withheld instead of becoming a candidate.
  std::uint64_t size_cap = 204800;
};

// The options both context commands scan with, given the two filters of the workspace.
ScanOptions standard_scan_options(std::function<bool(std::string_view)> folder_filter,
                                  std::function<bool(std::string_view)> file_filter);

struct ScanEntry {
  std::string rel;          // "/" between components, no leading "/"
  std::uint64_t size = 0;   // 0 for folders and for entries that are not regular files
  std::uint64_t depth = 0;  // level of the folder that holds the entry
  bool is_dir = false;
  bool not_descended = false;  // a folder left unwalked by the depth limit
};

struct ContextFile {
  std::string rel;
  std::uint64_t size = 0;
  std::int32_t importance = 0;
  bool operator==(const ContextFile&) const = default;
};

struct WithheldFile {
  std::string rel;
  std::string reason;
};

struct ContextScan {
  std::vector<ScanEntry> entries;      // every file and walked-or-listed folder, in walk order
  std::vector<ContextFile> files;      // regular files under the size cap, in walk order
  std::vector<WithheldFile> withheld;  // secrets and oversized files, in walk order
  std::uint64_t file_count = 0;        // files reached, oversized included, secrets not
  std::uint64_t dir_count = 0;
  bool truncated = false;  // the entry limit ended the walk
};

// The reason given for an entry the file filter withheld.
inline constexpr std::string_view kSecretReason =
    "looks like a secret \xe2\x80\x94 never sent to a third party";

// Walks `root` breadth-first. Never fails: what cannot be listed is passed over. Only regular
// files (checked without following links) become candidates; links, sockets and the like are
// recorded as files for the map and nothing more, so a link can never bring an outside file in.
ContextScan context_scan_workspace(const std::filesystem::path& root, const ScanOptions& options);

// True for folder names that are never scanned (dependencies, build output, caches, version
// control), compared after ASCII lower-casing.
bool context_skip_dir(std::string_view name);

// The lower-cased name parts of the file name (the part of rel after its last "/"): the stem is
// the part before the first "." (empty for ".env"), the extension the part after the last ".".
std::string name_stem(std::string_view rel);
std::string name_extension(std::string_view rel);

// How useful a file usually is as context, 0 to 10; 10 marks a key document.
std::int32_t file_importance(std::string_view rel, std::uint64_t size);

}  // namespace qor::context
