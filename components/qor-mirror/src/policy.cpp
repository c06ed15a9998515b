#include "qor/mirror/policy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

#include "qor/base/fd_io.h"
#include "qor/base/os_error.h"
#include "qor/base/text_case.h"
#include "qor/base/time.h"
#include "qor/base/utf8.h"
#include "qor/context/scan.h"
#include "qor/mirror/documents.h"
#include "qor/mirror/paths.h"
#include "qor/mirror/secrets.h"
#include "qor/search/walker.h"
#include "qor/workspace/sandbox_open.h"

namespace qor::mirror {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 105> kTextExtensions = {
    "rs",    "go",      "c",        "h",      "cc",     "cpp",  "cxx",    "hpp",        "hh",
    "cs",    "java",    "kt",       "kts",    "swift",  "m",    "mm",     "scala",      "clj",
    "cljs",  "ex",      "exs",      "erl",    "hrl",    "hs",   "ml",     "mli",        "fs",
    "fsi",   "fsx",     "vb",       "d",      "nim",    "zig",  "dart",   "py",         "pyi",
    "rb",    "php",     "pl",       "pm",     "lua",    "r",    "groovy", "gradle",     "sh",
    "bash",  "zsh",     "fish",     "ps1",    "psm1",   "psd1", "bat",    "cmd",        "js",
    "jsx",   "mjs",     "cjs",      "ts",     "tsx",    "mts",  "cts",    "vue",        "svelte",
    "css",   "scss",    "sass",     "less",   "styl",   "html", "htm",    "svg",        "sql",
    "proto", "graphql", "gql",      "thrift", "avsc",   "wit",  "idl",    "json",       "jsonc",
    "json5", "yaml",    "yml",      "toml",   "ini",    "cfg",  "conf",   "properties", "xml",
    "xsd",   "xsl",     "plist",    "tf",     "tfvars", "hcl",  "md",     "mdx",        "markdown",
    "rst",   "adoc",    "asciidoc", "txt",    "text",   "tex",
};

constexpr std::array<std::string_view, 17> kSpecialStems = {
    "readme",       "license",    "licence",  "notice",      "changelog",     "authors",
    "contributing", "codeowners", "makefile", "dockerfile",  "containerfile", "procfile",
    "justfile",     "rakefile",   "gemfile",  "vagrantfile", "jenkinsfile",
};

constexpr std::array<std::string_view, 13> kLockNames = {
    "package-lock.json",   "yarn.lock",          "pnpm-lock.yaml",
    "npm-shrinkwrap.json", "cargo.lock",         "poetry.lock",
    "composer.lock",       "gemfile.lock",       "go.sum",
    "podfile.lock",        "packages.lock.json", "mix.lock",
    "flake.lock",
};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string_view file_name_of(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::string stem_of(std::string_view rel) {
  std::string_view name = file_name_of(rel);
  std::size_t dot = name.find('.');
  return base::ascii_lower(dot == std::string_view::npos ? name : name.substr(0, dot));
}

bool is_noise(std::string_view rel) {
  std::string name = base::ascii_lower(file_name_of(rel));
  if (one_of(kLockNames, name)) return true;
  for (std::string_view ending :
       {".min.js", ".min.css", ".map", ".lock", ".bundle.js", ".generated.ts"}) {
    if (name.ends_with(ending)) return true;
  }
  return name.ends_with(".d.ts") && name.find(".generated") != std::string::npos;
}

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

void skip(MirrorTally& tally, std::string_view rel, SkipReason reason, std::string detail,
          std::optional<std::uint64_t> line = std::nullopt) {
  tally.skipped.push_back({std::string(rel), reason, std::move(detail), line});
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Deletes the mirror's own copy at rel after its source turned secret.
void drop_copy(std::string_view rel, MirrorTally& tally, MirrorPlace& place) {
  if (place.dry_run || place.tree == nullptr || !place.manifest->owns(rel, place.owner)) return;
  if (place.tree->remove_file(rel)) {
    tally.removed.emplace_back(rel);
    place.manifest->files.erase(std::string(rel));
    place.tree->remove_empty_parents(rel, kSessionsFolder);
  }
}

// Whether the copy at rel may be written: nothing there, or the mirror's own copy. A file that
// someone else put there is adopted when it already holds these bytes, else left alone.
enum class Claim { write, up_to_date, refused };
Claim claim_copy_path(std::string_view rel, std::string_view bytes, MirrorPlace& place) {
  if (place.tree == nullptr || place.manifest->owns(rel, place.owner)) return Claim::write;
  if (!place.tree->stat(rel)) return Claim::write;
  std::optional<std::string> there = place.tree->read(rel, bytes.size());
  if (!there || *there != bytes) return Claim::refused;
  if (!place.dry_run) place.manifest->files[std::string(rel)] = place.owner;
  return Claim::up_to_date;
}

std::optional<MirroredFile> write_copy(std::string_view rel, std::string_view bytes,
                                       std::uint64_t size, MirrorTally& tally, MirrorPlace& place,
                                       bool up_to_date) {
  switch (claim_copy_path(rel, bytes, place)) {
    case Claim::refused:
      skip(tally, rel, SkipReason::unreadable, std::string(kNotOurs));
      return std::nullopt;
    case Claim::up_to_date:
      up_to_date = true;
      break;
    case Claim::write:
      break;
  }
  if (!place.dry_run && !up_to_date) {
    if (place.record && !place.manifest->owns(rel, place.owner)) {
      if (auto failed = place.record(rel, place.owner)) {
        skip(tally, rel, SkipReason::unreadable,
             "the mirror could not note this copy in its record: " + *failed);
        return std::nullopt;
      }
    }
    if (auto failed = place.tree->write(rel, bytes, DestTree::Flush::batch)) {
      skip(tally, rel, SkipReason::unreadable, *failed);
      return std::nullopt;
    }
    place.manifest->files[std::string(rel)] = place.owner;
  }
  return MirroredFile{std::string(rel), size, !up_to_date};
}

std::optional<std::string> read_source(int fd, std::string* error) {
  return base::read_to_end(fd, error);
}

}  // namespace

bool mirror_is_document(std::string_view rel) {
  std::string ext = mirror_extension(rel);
  return ext == "docx" || ext == "pptx" || ext == "pdf";
}

fs::path mirror_resolve_destination(const fs::path& dest) {
  fs::path current = dest;
  for (int round = 0; round < 40; ++round) {
    fs::path existing = current;
    fs::path rest;
    std::error_code ec;
    fs::path resolved;
    while (true) {
      resolved = fs::canonical(existing, ec);
      if (!ec) break;
      if (!existing.has_relative_path()) {
        resolved = existing;
        break;
      }
      rest = existing.filename() / rest;
      existing = existing.parent_path();
    }
    fs::path next = (rest.empty() ? resolved : resolved / rest).lexically_normal();
    if (next.has_filename() == false && next.has_relative_path()) next = next.parent_path();
    if (next == current) return next;
    current = next;
  }
  return current;
}

base::Outcome<fs::path> mirror_check_destination(std::string_view root, std::string_view dest) {
  using R = base::Outcome<fs::path>;
  std::error_code ec;
  if (!fs::is_directory(fs::path(root), ec))
    return R::failure("not a directory: " + std::string(root));
  if (dest.empty()) return R::failure("no mirror destination is set");
  if (dest.front() != '/') {
    return R::failure("the mirror destination must be an absolute path: " + std::string(dest));
  }
  fs::path resolved_root = canonical_or_same(fs::path(root));
  fs::path resolved_dest = mirror_resolve_destination(fs::path(dest));
  if (path_within(resolved_dest, resolved_root)) {
    return R::failure("the mirror cannot live inside the project it mirrors");
  }
  if (path_within(resolved_root, resolved_dest)) {
    return R::failure("the project cannot live inside its own mirror");
  }
  return R::success(resolved_dest);
}

std::optional<MirroredFile> mirror_verdict(int root_fd, std::string_view rel,
                                           const MirrorLimits& limits, MirrorTally& tally,
                                           MirrorPlace& place) {
  if (auto reason = mirror_secret_named_path(rel)) {
    skip(tally, rel, SkipReason::refused, *reason);
    return std::nullopt;
  }
  if (is_noise(rel)) {
    skip(tally, rel, SkipReason::noise, "generated or vendored text");
    return std::nullopt;
  }
  std::string ext = mirror_extension(rel);
  bool document = mirror_is_document(rel);
  if (!document && !one_of(kTextExtensions, ext) && !one_of(kSpecialStems, stem_of(rel))) {
    skip(tally, rel, SkipReason::notAllowed,
         ext.empty() ? "no extension on the allow-list" : "." + ext + " is not on the allow-list");
    return std::nullopt;
  }
  workspace::WorkspaceFile source = workspace::open_below(root_fd, std::string(rel), O_RDONLY);
  if (!source) {
    int code = source.failure == workspace::WorkspaceOpenFailure::system ? source.error : ELOOP;
    if (source.failure == workspace::WorkspaceOpenFailure::not_regular) code = EINVAL;
    skip(tally, rel, SkipReason::unreadable, base::os_error_text(code));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(source.fd.get(), &st) != 0) {
    skip(tally, rel, SkipReason::unreadable, base::os_error_text(errno));
    return std::nullopt;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);

  if (document) {
    if (size > limits.max_document_bytes) {
      skip(tally, rel, SkipReason::tooLarge,
           std::to_string(size) + " bytes, over the " + std::to_string(limits.max_document_bytes) +
               " byte limit for a document");
      return std::nullopt;
    }
    if (tally.mirrored.size() >= limits.max_files ||
        tally.document_bytes + size > limits.max_total_bytes) {
      tally.truncated = true;
      skip(tally, rel, SkipReason::budget,
           "the mirror hit its limit for documents before reaching this file");
      return std::nullopt;
    }
    if (place.tree != nullptr && place.manifest->owns(rel, place.owner)) {
      std::optional<struct stat> copy = place.tree->stat(rel);
      if (copy && S_ISREG(copy->st_mode) && static_cast<std::uint64_t>(copy->st_size) == size &&
          !earlier(copy->st_mtim, st.st_mtim)) {
        tally.document_bytes += size;
        return MirroredFile{std::string(rel), size, false};
      }
    }
    std::string error;
    std::optional<std::string> bytes = read_source(source.fd.get(), &error);
    if (!bytes) {
      skip(tally, rel, SkipReason::unreadable, error);
      return std::nullopt;
    }
    base::Outcome<std::string> text = mirror_document_text(rel, *bytes);
    if (!text) {
      skip(tally, rel, SkipReason::unreadable,
           "its text could not be read to check it: " + text.error());
      return std::nullopt;
    }
    if (auto finding = mirror_scan_secrets(text.value())) {
      drop_copy(rel, tally, place);
      skip(tally, rel, SkipReason::secret,
           finding->what + " (paragraph " + std::to_string(finding->line) + ")");
      return std::nullopt;
    }
    std::optional<MirroredFile> accepted = write_copy(rel, *bytes, size, tally, place, false);
    if (accepted) tally.document_bytes += size;
    return accepted;
  }

  if (size > limits.max_text_file_bytes) {
    skip(tally, rel, SkipReason::tooLarge,
         std::to_string(size) + " bytes, over the " + std::to_string(limits.max_text_file_bytes) +
             " byte limit");
    return std::nullopt;
  }
  if (tally.mirrored.size() >= limits.max_files ||
      (tally.bytes - tally.document_bytes) + size > limits.max_text_bytes) {
    tally.truncated = true;
    skip(tally, rel, SkipReason::budget, "the mirror hit its size limit before reaching this file");
    return std::nullopt;
  }
  std::string error;
  std::optional<std::string> bytes = read_source(source.fd.get(), &error);
  if (!bytes) {
    skip(tally, rel, SkipReason::unreadable, error);
    return std::nullopt;
  }
  if (!base::utf8_valid(*bytes)) {
    skip(tally, rel, SkipReason::binary, "not UTF-8 text, whatever the extension says");
    return std::nullopt;
  }
  if (auto finding = mirror_scan_secrets(*bytes)) {
    drop_copy(rel, tally, place);
    skip(tally, rel, SkipReason::secret, finding->what, finding->line);
    return std::nullopt;
  }
  bool up_to_date = false;
  if (place.tree != nullptr && place.manifest->owns(rel, place.owner)) {
    std::optional<std::string> copy = place.tree->read(rel, bytes->size());
    up_to_date = copy && *copy == *bytes;
  }
  return write_copy(rel, *bytes, size, tally, place, up_to_date);
}

namespace {

struct Walk {
  int root_fd;
  const MirrorLimits& limits;
  MirrorTally& tally;
  std::set<std::string>& kept;
  MirrorPlace& place;
};

struct SourceEntry {
  std::string name;
  bool folder;
};

std::vector<SourceEntry> list_source(int root_fd, const std::string& rel) {
  std::vector<SourceEntry> entries;
  base::UniqueFd folder;
  if (rel.empty()) {
    folder.reset(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  } else {
    workspace::WorkspaceFile opened = workspace::open_below(root_fd, rel, O_RDONLY | O_DIRECTORY);
    if (!opened) return entries;
    folder = std::move(opened.fd);
  }
  if (!folder) return entries;
  for (FolderEntry& e : list_folder(folder.release())) {
    if (S_ISLNK(e.mode)) continue;  // links are neither entered, copied nor reported
    entries.push_back({base::utf8_decode_lossy(e.name), S_ISDIR(e.mode)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const SourceEntry& a, const SourceEntry& b) { return a.name < b.name; });
  return entries;
}

void walk(Walk& w, const std::string& rel, std::uint64_t depth) {
  for (const SourceEntry& entry : list_source(w.root_fd, rel)) {
    std::string child = rel.empty() ? entry.name : rel + "/" + entry.name;
    if (!entry.folder) {
      if (search::workspace_name_skipped(entry.name)) continue;
      if (auto file = mirror_verdict(w.root_fd, child, w.limits, w.tally, w.place)) {
        w.tally.bytes += file->bytes;
        w.kept.insert(child);
        w.tally.mirrored.push_back(std::move(*file));
      }
      continue;
    }
    if (search::workspace_name_skipped(entry.name) || context::context_skip_dir(entry.name)) {
      continue;
    }
    if (auto reason = mirror_secret_named_path(child)) {
      skip(w.tally, child, SkipReason::refused, *reason);
      continue;
    }
    if (depth + 1 > w.limits.max_depth) {
      w.tally.truncated = true;
      skip(w.tally, child, SkipReason::budget,
           "deeper than the " + std::to_string(w.limits.max_depth) + "-level limit");
      continue;
    }
    walk(w, child, depth + 1);
  }
}

// This project's earlier copies that the pass did not keep: listed in removed and, in a real
// run, deleted. Copies of other projects and files the mirror never wrote are not looked at.
void remove_stale(const std::set<std::string>& kept, MirrorTally& tally, MirrorPlace& place) {
  std::vector<std::string> gone;
  for (const auto& [rel, owner] : place.manifest->files) {
    if (!mirror_same_root(owner, place.owner) || kept.count(rel) != 0) continue;
    std::optional<struct stat> there = place.tree == nullptr ? std::nullopt : place.tree->stat(rel);
    bool present = there && !S_ISDIR(there->st_mode);
    if (present) tally.removed.push_back(rel);
    if (place.dry_run) continue;
    if (present && !place.tree->remove_file(rel)) continue;
    gone.push_back(rel);
  }
  for (const std::string& rel : gone) {
    place.manifest->files.erase(rel);
    place.tree->remove_empty_parents(rel, kSessionsFolder);
  }
}

base::UniqueFd open_root(std::string_view root) {
  fs::path canonical = canonical_or_same(fs::path(root));
  return base::UniqueFd(::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

base::Outcome<MirrorTally> mirror_run(std::string_view root, std::string_view dest,
                                      const MirrorLimits& limits, bool dry_run,
                                      MirrorManifest& manifest, std::string_view owner,
                                      const CopyRecorder& record) {
  using R = base::Outcome<MirrorTally>;
  base::Outcome<fs::path> resolved = mirror_check_destination(root, dest);
  if (!resolved) return R::failure(resolved.error());
  auto start = std::chrono::steady_clock::now();
  MirrorTally tally;
  tally.dry_run = dry_run;

  std::optional<DestTree> tree;
  base::Outcome<DestTree> opened = DestTree::open(resolved.value(), !dry_run);
  if (opened) {
    tree.emplace(std::move(opened).value());
  } else if (!dry_run) {
    return R::failure("cannot create " + std::string(dest) + ": " + opened.error());
  }
  MirrorPlace place{tree ? &*tree : nullptr, &manifest, std::string(owner), dry_run, record};
  base::UniqueFd root_fd = open_root(root);
  std::set<std::string> kept;
  if (root_fd) {
    Walk w{root_fd.get(), limits, tally, kept, place};
    walk(w, "", 0);
  }
  remove_stale(kept, tally, place);
  if (!dry_run && tree) {
    tree->sweep_killed_writes();
    tree->sync();
  }

  tally.finished_at = base::unix_now_secs();
  tally.took_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
  auto by_rel = [](const auto& a, const auto& b) { return a.rel < b.rel; };
  std::stable_sort(tally.mirrored.begin(), tally.mirrored.end(), by_rel);
  std::stable_sort(tally.skipped.begin(), tally.skipped.end(), by_rel);
  std::stable_sort(tally.removed.begin(), tally.removed.end());
  return R::success(std::move(tally));
}

base::Outcome<FileVerdict> mirror_verdict_checked(std::string_view root, std::string_view dest,
                                                  std::string_view rel, const MirrorLimits& limits,
                                                  MirrorManifest& manifest, std::string_view owner,
                                                  const CopyRecorder& record) {
  using R = base::Outcome<FileVerdict>;
  base::Outcome<fs::path> resolved = mirror_check_destination(root, dest);
  if (!resolved) return R::failure(resolved.error());
  std::string not_relative = "not a workspace-relative path: " + std::string(rel);
  if (rel.empty() || rel.find("..") != std::string_view::npos || rel.front() == '/') {
    return R::failure(not_relative);
  }
  for (const std::string& piece : rel_names(rel)) {
    if (search::workspace_name_skipped(piece)) {
      return R::failure("not a mirrored path: " + std::string(rel));
    }
  }
  base::UniqueFd root_fd = open_root(root);
  if (!root_fd) return R::failure(not_relative);
  // The source must be reached without a link on the way: a rel through a link to a folder
  // outside the project would upload outside files.
  workspace::WorkspaceFile probe = workspace::open_below(root_fd.get(), std::string(rel), O_RDONLY);
  if (!probe && probe.failure == workspace::WorkspaceOpenFailure::escapes) {
    return R::failure(not_relative);
  }
  if (!probe && probe.failure == workspace::WorkspaceOpenFailure::system && probe.error == ELOOP) {
    return R::failure(not_relative);
  }
  base::Outcome<DestTree> tree = DestTree::open(resolved.value(), true);
  if (!tree) return R::failure("cannot create " + std::string(dest) + ": " + tree.error());
  MirrorTally tally;
  MirrorPlace place{&tree.value(), &manifest, std::string(owner), false, record};
  if (auto file = mirror_verdict(root_fd.get(), rel, limits, tally, place)) {
    return R::success(FileVerdict(std::move(*file)));
  }
  if (tally.skipped.empty()) {
    return R::success(
        FileVerdict(Skipped{std::string(rel), SkipReason::unreadable, "no verdict", {}}));
  }
  return R::success(FileVerdict(tally.skipped.back()));
}

std::optional<fs::path> mirror_owned_folder(std::string_view dest) {
  std::string text(dest);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  auto folder_not_link = [](const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (text.empty() || text.front() != '/' || !folder_not_link(text)) return std::nullopt;
  fs::path resolved = mirror_resolve_destination(fs::path(text));
  if (!folder_not_link(resolved) || resolved.parent_path() == resolved) return std::nullopt;
  if (resolved.parent_path().filename() != "Quorvane") return std::nullopt;
  return resolved;
}

base::Outcome<RemovedMirror> mirror_remove_owned(const fs::path& resolved_dest,
                                                 MirrorManifest& manifest, std::string_view owner) {
  using R = base::Outcome<RemovedMirror>;
  base::Outcome<DestTree> opened = DestTree::open(resolved_dest, false);
  if (!opened) return R::failure(opened.error());
  const DestTree& tree = opened.value();
  std::vector<std::string> done;
  for (const auto& [rel, who] : manifest.files) {
    if (!mirror_same_root(who, owner)) continue;
    tree.remove_file(rel);
    tree.remove_empty_parents(rel, "");
    done.push_back(rel);
  }
  for (const std::string& rel : done) manifest.files.erase(rel);
  for (const std::string& note : manifest.notes) {
    std::string rel = std::string(kSessionsFolder) + "/" + note;
    tree.remove_file(rel);
    tree.remove_empty_parents(rel, "");
  }
  manifest.notes.clear();

  RemovedMirror result;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string rel = pending.back();
    pending.pop_back();
    for (const DestEntry& entry : tree.list(rel)) {
      std::string child = rel.empty() ? entry.name : rel + "/" + entry.name;
      if (entry.folder && !entry.link) {
        pending.push_back(child);
      } else {
        ++result.kept;
      }
    }
  }
  if (result.kept == 0 && tree.list("").empty()) {
    ::rmdir(resolved_dest.c_str());
  }
  return R::success(result);
}

}  // namespace qor::mirror
