/*
 * Prepares files for Copilot's upload control and decides which may be attached. stage_upload
 * copies a text file from the open workspace into the capture folder under a .txt name, and
 * check_attach_paths judges the final list, counting that folder among its allowed ones. Both test
 * for secrets by the path as written and, through relative_on_disk, by the place it leads to.
 */
#include "qor/copilot/staging.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "qor/base/atomic_file.h"
#include "qor/base/fd_io.h"
#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"
#include "qor/base/utf8.h"
#include "qor/workspace/sandbox.h"
#include "qor/workspace/sandbox_open.h"
#include "qor/workspace/secret_path.h"

namespace qor::copilot {

namespace fs = std::filesystem;
using Staged = base::Outcome<StagedFile>;

namespace {

std::string slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// `target` relative to whichever folder of `folders` holds it on disk (links resolved), or
// nothing when none does. Made of the canonical forms, so a link cannot make a path look inside.
std::optional<std::string> relative_on_disk(const fs::path& target,
                                            const std::vector<fs::path>& folders) {
  auto landed = workspace::canonical_destination(target.lexically_normal());
  if (!landed) return std::nullopt;
  for (const auto& folder : folders) {
    // An unknown folder (empty) allows nothing: an empty prefix would hold every path.
    if (folder.empty()) continue;
    fs::path root = workspace::canonicalize_or_keep(folder);
    // The first folder that holds the target wins, and the returned path is relative to that one.
    if (auto rel = workspace::workspace_relative_slash_path(root, *landed)) return rel;
  }
  return std::nullopt;
}

}  // namespace

// Flattens the path into one name, so "src/a.cpp" becomes "src__a.cpp.txt" and no subfolders are
// needed.
std::string staged_file_name(std::string_view rel) {
  std::string name;
  for (char c : rel) {
    if (c == '/') {
      name += "__";
    } else {
      name.push_back(c);
    }
  }
  return name + ".txt";
}

std::string staged_file_text(std::string_view rel, std::string_view text) {
  std::string out = "FILE: " + std::string(rel) + "\n";
  out += "This is the complete file, copied verbatim. It is named `.txt` only\n";
  out += "because the upload control does not accept its real extension. The\n";
  out += "path above is the real one and is what to quote in a patch.\n";
  for (int i = 0; i < 40; ++i) out += "\u2500";
  out += "\n";
  out += text;
  return out;
}

std::string staged_file_json(const StagedFile& staged) {
  base::JsonWriter w;
  w.begin_object().key("path").string(staged.path).key("rel").string(staged.rel);
  w.key("chars").number(staged.chars).key("bytes").number(staged.bytes).end_object();
  return std::move(w).take();
}

// Works from the cheapest check to the most telling: the written path, the folder, the resolved
// path, then the opened file. Each failure returns before the copy is written. The messages quote
// rel at first and the normalised path once the file is opened.
Staged stage_upload(const fs::path& capture_dir, const std::optional<fs::path>& open_workspace,
                    std::string_view root, std::string_view rel) {
  const std::string withheld = std::string(rel) + " is withheld as a secret";
  const std::string outside = std::string(rel) + " is not a path inside the workspace";
  std::string norm = slashes(rel);
  // Runs before the location checks, so a secret name is reported as withheld even if the path
  // also leads outside.
  if (workspace::is_secret_bearing_path(norm)) return Staged::failure(withheld);
  std::size_t first = norm.find_first_not_of('/');
  if (first == std::string::npos) return Staged::failure("no path was given");
  // Outer slashes are dropped: "/src/a.cpp/" becomes "src/a.cpp". A path of nothing but slashes
  // has already failed above.
  norm = norm.substr(first, norm.find_last_not_of('/') - first + 1);
  // Catches drive paths such as "C:\x", by now "C:/x". A Linux file name with a colon is refused
  // as well.
  if (norm.find(':') != std::string::npos) return Staged::failure(outside);
  for (std::size_t start = 0;;) {
    std::size_t end = norm.find('/', start);
    std::string_view part = std::string_view(norm).substr(start, end - start);
    // "a//b" yields an empty part and "a/../b" yields "..", and both are refused instead of being
    // normalised.
    if (part.empty() || part == "..") return Staged::failure(outside);
    if (end == std::string::npos) break;
    start = end + 1;
  }

  fs::path folder(root);
  std::error_code ec;
  if (root.empty() || !fs::is_directory(folder, ec)) return Staged::failure(outside);
  // Only the window's own workspace: any other folder would let a caller stage (and so attach)
  // whatever file it names.
  if (!open_workspace || open_workspace->empty() ||
      workspace::canonicalize_or_keep(folder) != workspace::canonicalize_or_keep(*open_workspace)) {
    return Staged::failure(outside);
  }
  workspace::SandboxResult resolved = workspace::resolve_in_workspace(folder, norm);
  if (!resolved) return Staged::failure(outside);
  auto landed = relative_on_disk(resolved.path(), {folder});
  if (!landed) return Staged::failure(outside);
  // An ordinary name can be a link to a secret file, so the place it landed on is tested again.
  if (workspace::is_secret_bearing_path(*landed)) return Staged::failure(withheld);

  workspace::WorkspaceFile file = workspace::open_in_workspace(folder, resolved.path(), O_RDONLY);
  if (!file) {
    if (file.failure == workspace::WorkspaceOpenFailure::escapes) return Staged::failure(outside);
    // Only a system failure carries an errno; the other kinds are reported as an invalid argument.
    int error = file.failure == workspace::WorkspaceOpenFailure::system ? file.error : EINVAL;
    return Staged::failure(norm + ": " + base::os_error_text(error));
  }
  struct stat facts {};
  // Asks the open descriptor, not the path, so the size belongs to the very file read below even
  // if the name is replaced meanwhile. A file that is too large is refused without being read.
  if (::fstat(file.fd.get(), &facts) != 0) {
    return Staged::failure(norm + ": " + base::os_error_text(errno));
  }
  auto size = static_cast<std::uintmax_t>(facts.st_size);
  if (size > kStagingLimit) {
    return Staged::failure(norm + " is " + std::to_string(size) + " bytes; the staging limit is " +
                           std::to_string(kStagingLimit));
  }
  std::string error;
  auto text = base::read_to_end(file.fd.get(), &error);
  if (!text) return Staged::failure(norm + ": " + error);
  // The size was checked on the descriptor; a file that grew since is still held to the limit.
  if (text->size() > kStagingLimit) {
    return Staged::failure(norm + " is " + std::to_string(text->size()) +
                           " bytes; the staging limit is " + std::to_string(kStagingLimit));
  }
  if (!base::utf8_valid(*text))
    return Staged::failure(norm + ": stream did not contain valid UTF-8");

  fs::path staged_dir = capture_dir / "staged";
  fs::create_directories(staged_dir, ec);
  if (ec) return Staged::failure(base::os_error_text(ec.value()));
  fs::path target = staged_dir / staged_file_name(norm);
  std::string content = staged_file_text(norm, *text);
  if (auto write_error = base::write_file_atomic(target, content)) {
    return Staged::failure(*write_error);
  }
  StagedFile staged;
  staged.path = workspace::path_text(target);
  staged.rel = norm;
  staged.chars = base::utf8_scalar_count(*text);
  // Counts the copy with its header, while chars counts only the original text, so the two differ
  // even for plain ASCII.
  staged.bytes = content.size();
  return Staged::success(std::move(staged));
}

// An empty result means the whole list may go; one bad path refuses all of it. Secrets are looked
// for across the full list first, so they are reported ahead of files from outside.
std::optional<std::string> check_attach_paths(const std::vector<std::string>& paths,
                                              const AttachSources& sources) {
  if (paths.empty()) return "no files to attach";
  const std::string secret = "refusing to send a secret-bearing file to a third party: ";
  for (const auto& path : paths) {
    if (workspace::is_secret_bearing_path(slashes(path))) return secret + path;
  }
  std::vector<fs::path> folders;
  if (sources.workspace) folders.push_back(*sources.workspace);
  folders.push_back(sources.capture_dir);
  for (const auto& path : paths) {
    // A file the user picked may lie anywhere, but the name check above has already covered it.
    // The path must be spelled exactly as it was recorded.
    if (sources.user_picked.count(path)) continue;
    std::optional<std::string> inside;
    // A relative path would depend on the process's working directory, so it is left without a
    // folder and refused.
    if (path.starts_with('/')) inside = relative_on_disk(fs::path(path), folders);
    if (!inside) {
      return "refusing to send a file from outside the workspace to a third party: " + path;
    }
    if (workspace::is_secret_bearing_path(*inside)) return secret + path;
  }
  if (paths.size() > kAttachLimit) {
    return "Copilot takes " + std::to_string(kAttachLimit) + " files at a time; " +
           std::to_string(paths.size()) + " were offered";
  }
  return std::nullopt;
}

}  // namespace qor::copilot
