/*
 * Copies captured files out of the capture folder, into a workspace or to a full path, and turns
 * small images into data URLs for previewing. Each of the three operations first compares the
 * path's text with the capture folder and then reads through a descriptor opened below that
 * folder. The text test alone cannot see links; the open deals with those. Both save operations
 * read the whole source before they touch the destination, so a vanished capture leaves no new
 * folder behind. Failures come back as sentences in the outcome.
 */
#include "qor/copilot/capture_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "qor/base/atomic_file.h"
#include "qor/base/base64.h"
#include "qor/base/fd_io.h"
#include "qor/base/os_error.h"
#include "qor/copilot/mime.h"
#include "qor/workspace/sandbox.h"
#include "qor/workspace/sandbox_open.h"

namespace qor::copilot {

namespace fs = std::filesystem;
using Text = base::Outcome<std::string>;

namespace {

// Components without the empty one a trailing "/" leaves.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

constexpr std::string_view kNotCaptured = "refusing to copy a file that is not a captured artifact";

// The captured file's bytes, read through a descriptor opened below the capture folder, so a
// link there cannot hand over a file from elsewhere.
Text read_captured(const fs::path& dir, std::string_view from) {
  const std::string gone = "the captured file is no longer there: " + std::string(from);
  workspace::WorkspaceFile file = workspace::open_in_workspace(dir, fs::path(from), O_RDONLY);
  if (!file) return Text::failure(gone);
  std::string error;
  auto bytes = base::read_to_end(file.fd.get(), &error);
  if (!bytes) return Text::failure(error);
  return Text::success(std::move(*bytes));
}

}  // namespace

// Compares whole components of the text, without touching the disk: for the folder /cap,
// /cap/a.png lies inside and /cap2/a.png does not. The folder itself counts as inside.
bool lies_in_capture_dir(const fs::path& dir, const fs::path& path) {
  std::vector<std::string> inner = components(path);
  // A ".." anywhere is refused, because /cap/../etc/x would otherwise match the folder's leading
  // components.
  for (const auto& part : inner) {
    if (part == "..") return false;
  }
  std::vector<std::string> outer = components(dir);
  if (inner.size() < outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

bool is_full_path(std::string_view text) { return text.starts_with('/'); }

Text save_artifact_into_workspace(const fs::path& dir, std::string_view root, std::string_view rel,
                                  std::string_view from) {
  if (!lies_in_capture_dir(dir, fs::path(from))) return Text::failure(std::string(kNotCaptured));
  Text bytes = read_captured(dir, from);
  if (!bytes) return bytes;

  fs::path workspace = workspace::canonicalize_or_keep(fs::path(root));
  std::error_code ec;
  if (!fs::is_directory(workspace, ec))
    return Text::failure("not a workspace: " + std::string(root));
  workspace::SandboxResult destination = workspace::resolve_in_workspace(workspace, rel);
  if (!destination) return Text::failure(workspace::sandbox_refusal_text(destination.refusal()));

  const std::string taken =
      std::string(rel) + " already exists -- choose another name; nothing was written";
  const fs::path& target = destination.path();
  // symlink_status does not follow links, so a dangling link also counts as taken. So does a name
  // whose status cannot be read, as its type is not not_found.
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found)
    return Text::failure(taken);
  if (target == workspace) return Text::failure(taken);

  // Missing parent folders are made here; the write below gets this folder's descriptor and the
  // bare file name.
  workspace::WorkspaceFile folder =
      workspace::make_folders_in_workspace(workspace, target.parent_path());
  if (!folder) {
    if (folder.failure == workspace::WorkspaceOpenFailure::system) {
      return Text::failure(base::os_error_text(folder.error));
    }
    return Text::failure(workspace::sandbox_refusal_text(
        {workspace::SandboxRefusalKind::escapes, std::string(rel)}));
  }
  // A file may appear between the check above and this write; the writer reports that through
  // existed, and it is refused in the same words.
  bool existed = false;
  if (auto error = base::write_new_file_atomic_in(folder.fd.get(), target.filename().string(),
                                                  bytes.value(), target, &existed)) {
    return Text::failure(*error);
  }
  if (existed) return Text::failure(taken);
  return Text::success(workspace::path_text(target));
}

Text save_artifact_as(const fs::path& dir, std::string_view from, std::string_view to) {
  if (!lies_in_capture_dir(dir, fs::path(from))) return Text::failure(std::string(kNotCaptured));
  Text bytes = read_captured(dir, from);
  if (!bytes) return bytes;
  if (!is_full_path(to)) return Text::failure("not a full path: " + std::string(to));
  fs::path target(to);
  std::error_code ec;
  if (fs::is_directory(target, ec)) {
    return Text::failure(std::string(to) + " is a folder -- choose a file name");
  }
  // The return value is also false for folders that already exist, so only ec tells of a failure.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return Text::failure(base::os_error_text(ec.value()));
  if (auto error = base::write_file_atomic(target, bytes.value())) return Text::failure(*error);
  return Text::success(std::string(to));
}

// An empty text on success means there is no preview: the type is not an image, or the file is
// larger than kPreviewLimit. The stat comes first, so a missing file fails whatever its type.
Text artifact_preview(const fs::path& dir, std::string_view path) {
  if (!lies_in_capture_dir(dir, fs::path(path))) {
    return Text::failure("that file is not in the capture directory");
  }
  struct stat facts {};
  if (::stat(std::string(path).c_str(), &facts) != 0)
    return Text::failure(base::os_error_text(errno));
  std::string_view mime = mime_type_for_extension(path);
  if (!mime.starts_with("image/")) return Text::success("");
  if (static_cast<std::uintmax_t>(facts.st_size) > kPreviewLimit) return Text::success("");
  workspace::WorkspaceFile file = workspace::open_in_workspace(dir, fs::path(path), O_RDONLY);
  if (!file) {
    // A refusal that did not come from the system has no error number to show, so it is reported
    // as EACCES.
    int error = file.failure == workspace::WorkspaceOpenFailure::system ? file.error : EACCES;
    return Text::failure(base::os_error_text(error));
  }
  std::string error;
  auto bytes = base::read_to_end(file.fd.get(), &error);
  if (!bytes) return Text::failure(error);
  return Text::success("data:" + std::string(mime) + ";base64," + base::base64_encode(*bytes));
}

}  // namespace qor::copilot
