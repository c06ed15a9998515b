/*
 * Turns a text path into a filesystem path based on a root folder, and turns paths back into text
 * for messages and display. The strict resolver first judges the text piece by piece, then has
 * stays_within check on disk where links really lead. The loose resolver stops after the text
 * stage, so its result may lie outside the root. No state is kept between calls, and a link can
 * change after the check, so the later opening has to hold the root by itself.
 */
#include "qor/workspace/sandbox.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qor/base/text_case.h"
#include "qor/base/utf8.h"

namespace qor::workspace {
namespace fs = std::filesystem;
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_drive_form(std::string_view text) {
  return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

SandboxRefusal refusal(SandboxRefusalKind kind, std::string_view text) {
  return SandboxRefusal{kind, std::string(text)};
}

// Calls `piece` for every text between "/" of `text`, stopping at the first refusal it gives.
template <typename Fn>
std::optional<SandboxRefusalKind> for_each_piece(std::string_view text, Fn&& piece) {
  // "a//b/" gives "a", "", "b" and "", so callbacks must accept empty pieces. Without a further
  // slash, substr takes the whole rest.
  while (true) {
    std::size_t slash = text.find('/');
    if (auto refused = piece(text.substr(0, slash))) return refused;
    if (slash == std::string_view::npos) return std::nullopt;
    text.remove_prefix(slash + 1);
  }
}

// The checks both resolvers make on a piece that names something.
std::optional<SandboxRefusalKind> name_refusal(std::string_view piece) {
  // A colon anywhere refuses the piece, so "notes:v2" is unusable as well as "c:".
  if (piece.find(':') != std::string_view::npos || is_device_name(piece)) {
    return SandboxRefusalKind::unusable;
  }
  return std::nullopt;
}

std::optional<fs::path> realpath_of(const fs::path& path) {
  // With a null buffer realpath allocates the result, which the unique_ptr frees on both returns.
  // It fails unless the whole path exists.
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  if (!real) return std::nullopt;
  return fs::path(real.get());
}

}  // namespace

std::string path_text(const fs::path& path) { return base::utf8_decode_lossy(path.native()); }

std::string sandbox_refusal_text(const SandboxRefusal& refusal) {
  switch (refusal.kind) {
    case SandboxRefusalKind::escapes:
      return "path escapes the workspace root: " + refusal.path;
    case SandboxRefusalKind::secret:
      return "refusing to read a secret-bearing file: " + refusal.path;
    case SandboxRefusalKind::unusable:
      break;
  }
  return "not a usable workspace path: " + refusal.path;
}

bool is_device_name(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  // The name is cut at its first dot, so "NUL.tar.gz" counts as "nul" while "console" matches
  // nothing.
  std::string stem = base::ascii_lower(name.substr(0, name.find('.')));
  for (std::string_view device : kPlain) {
    if (stem == device) return true;
  }
  // "com1" to "com9" match; "com0" and "com10" do not.
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

SandboxResult resolve_in_workspace(const fs::path& root, std::string_view text) {
  std::string_view trimmed = base::utf8_trim(text);
  if (trimmed.empty()) return refusal(SandboxRefusalKind::unusable, text);
  if (trimmed.front() == '/' || is_drive_form(trimmed)) {
    return refusal(SandboxRefusalKind::escapes, text);
  }
  fs::path result = root;
  bool named_something = false;
  auto refused = for_each_piece(trimmed, [&](std::string_view piece) {
    if (piece.empty() || piece == ".") return std::optional<SandboxRefusalKind>();
    // Refused even where it would stay inside: a link on the way could make ".." go anywhere.
    if (piece == "..") return std::optional(SandboxRefusalKind::escapes);
    if (auto kind = name_refusal(piece)) return kind;
    result /= piece;
    named_something = true;
    return std::optional<SandboxRefusalKind>();
  });
  if (refused) return refusal(*refused, text);
  if (!named_something) return result;
  // Clean text is not enough: with "docs" a link to /etc, "docs/x" has no ".." yet ends outside
  // the root.
  if (!stays_within(root, result)) return refusal(SandboxRefusalKind::escapes, text);
  return result;
}

// An absolute text replaces the root and ".." climbs without a containment check: from /w/p,
// "../q" gives /w/q.
SandboxResult resolve_loose(const fs::path& root, std::string_view text) {
  std::string_view trimmed = base::utf8_trim(text);
  if (trimmed.empty() || trimmed.starts_with("//./") || trimmed.starts_with("//?/")) {
    return refusal(SandboxRefusalKind::unusable, text);
  }
  fs::path result = root;
  // "/w/" has an empty last name, so ".." would only drop that; climb from "/w" instead.
  if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
  if (trimmed.front() == '/') {
    result = "/";
    trimmed.remove_prefix(1);
  }
  auto refused = for_each_piece(trimmed, [&](std::string_view piece) {
    if (piece.empty() || piece == ".") return std::optional<SandboxRefusalKind>();
    if (piece == "..") {
      // "/" has no relative part, so surplus ".." pieces stay there: "../../x" from /w gives /x.
      if (result.has_relative_path()) result = result.parent_path();
      return std::optional<SandboxRefusalKind>();
    }
    if (auto kind = name_refusal(piece)) return kind;
    result /= piece;
    return std::optional<SandboxRefusalKind>();
  });
  if (refused) return refusal(*refused, text);
  return result;
}

SandboxResult sandbox_resolve_path(const fs::path& root, std::string_view text, bool strict) {
  return strict ? resolve_in_workspace(root, text) : resolve_loose(root, text);
}

std::optional<fs::path> canonical_destination(const fs::path& path) {
  fs::path current = path;
  std::vector<fs::path> missing;  // the names below `current`, innermost last
  while (true) {
    struct stat info;
    // lstat makes a dangling link count as present, so realpath then fails on it and nothing is
    // returned. With stat it would pass for a missing ordinary name.
    if (lstat(current.c_str(), &info) == 0) break;
    // Other errors, such as EACCES, leave the destination unknown, which stays_within reports as
    // not inside.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return std::nullopt;
    missing.push_back(current.filename());
    current = std::move(parent);
  }
  std::optional<fs::path> destination = realpath_of(current);
  if (!destination) return std::nullopt;
  // Names were collected from the end of the path upward ("a.txt", then "new"), so walking
  // backwards restores their order.
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) *destination /= *name;
  return destination;
}

bool stays_within(const fs::path& root, const fs::path& path) {
  std::optional<fs::path> canonical = canonical_destination(path);
  // The root is made canonical too, else a root reached through a link would never match its own
  // files.
  return canonical && path_starts_with(canonicalize_or_keep(root), *canonical);
}

fs::path canonicalize_or_keep(const fs::path& path) { return realpath_of(path).value_or(path); }

// Compares whole names, so /w is a prefix of /w/a but not of /work.
bool path_starts_with(const fs::path& prefix, const fs::path& path) {
  auto at = path.begin();
  for (const fs::path& component : prefix) {
    if (component.empty()) continue;  // the empty last piece of "a/b/"
    while (at != path.end() && at->empty()) ++at;
    if (at == path.end() || at->native() != component.native()) return false;
    ++at;
  }
  return true;
}

std::optional<std::string> workspace_relative_slash_path(const fs::path& root,
                                                         const fs::path& path) {
  // Passing this check also guarantees that the skipping loop below cannot run past the end of
  // `path`. The root itself gives an empty text.
  if (!path_starts_with(root, path)) return std::nullopt;
  auto at = path.begin();
  for (const fs::path& component : root) {
    if (component.empty()) continue;
    while (at->empty()) ++at;
    ++at;
  }
  std::string relative;
  for (; at != path.end(); ++at) {
    if (at->empty()) continue;
    if (!relative.empty()) relative += '/';
    relative += at->native();
  }
  return base::utf8_decode_lossy(relative);
}

fs::path strip_verbatim_prefix(const fs::path& path) {
  std::string text = path_text(path);
  // This longer prefix is tested first because it also begins with the shorter one:
  // `\\?\UNC\srv\share` becomes `\\srv\share`.
  if (text.starts_with(R"(\\?\UNC\)")) return fs::path(R"(\\)" + text.substr(8));
  if (text.starts_with(R"(\\?\)")) return fs::path(text.substr(4));
  return path;
}

std::string display_path(const fs::path& root, const fs::path& path) {
  if (auto relative = workspace_relative_slash_path(root, path)) return *relative;
  // Stripping both sides lets a root and a path match when just one of them carries the prefix.
  fs::path stripped_root = strip_verbatim_prefix(root);
  fs::path stripped = strip_verbatim_prefix(path);
  if (auto relative = workspace_relative_slash_path(stripped_root, stripped)) return *relative;
  return path_text(stripped);
}

}  // namespace qor::workspace
