/*
 * Looks up what a plan needs to know about one file on disk and turns a failed lookup into a
 * verdict and note on the caller's PatchOutcome. resolve_target comes first, because read_meta and
 * read_current_text work on the path it gives. drifted then compares that metadata with what the
 * page sent.
 */
#include "file_facts.h"

#include <sys/stat.h>

#include <algorithm>

#include "qor/base/atomic_file.h"
#include "qor/base/time.h"
#include "qor/workspace/sandbox.h"

namespace qor::patch::detail {

std::optional<FileMeta> read_meta(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  FileMeta meta;
  meta.size = static_cast<std::uint64_t>(info.st_size);
  std::int64_t ms = base::modified_ms(info);
  // A time before 1970 stays absent, so drifted skips the time check instead of comparing a
  // negative value wrapped to a huge unsigned one.
  if (ms >= 0) meta.mtime_ms = static_cast<std::uint64_t>(ms);
  return meta;
}

bool drifted(const FileMeta& meta, std::string_view rel,
             const std::vector<PatchExpectation>& expectations) {
  // The first entry for a path decides; a later duplicate is ignored, and a path without an entry
  // never counts as drifted.
  auto first = std::find_if(expectations.begin(), expectations.end(),
                            [&](const PatchExpectation& e) { return e.rel == rel; });
  if (first == expectations.end()) return false;
  if (first->size && *first->size != meta.size) return true;
  return first->mtime_ms && meta.mtime_ms && *first->mtime_ms != *meta.mtime_ms;
}

std::string joined_paths(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += paths[i];
  }
  return out;
}

bool in_scope(const std::vector<std::string>& allowed, std::string_view rel) {
  // An empty list means no restriction. Otherwise the path must match an entry byte for byte,
  // letter case included.
  return allowed.empty() || std::find(allowed.begin(), allowed.end(), rel) != allowed.end();
}

bool read_current_text(const std::filesystem::path& target, const std::string& rel,
                       std::string* text, PatchOutcome* out) {
  std::string error;
  std::optional<std::string> read = base::read_utf8_file(target, &error);
  if (!read) {
    out->verdict = "missing";
    out->note = rel + " could not be read: " + error;
    return false;
  }
  *text = std::move(*read);
  return true;
}

std::optional<std::filesystem::path> resolve_target(const std::filesystem::path& root,
                                                    const std::string& rel, PatchOutcome* out) {
  workspace::SandboxResult resolved = workspace::resolve_in_workspace(root, rel);
  if (!resolved) {
    out->verdict = "outside";
    out->note = rel + " does not resolve inside the workspace: " +
                workspace::sandbox_refusal_text(resolved.refusal());
    return std::nullopt;
  }
  out->path = workspace::path_text(resolved.path());
  return resolved.path();
}

}  // namespace qor::patch::detail
