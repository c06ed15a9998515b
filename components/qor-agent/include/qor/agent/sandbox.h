#pragma once

// The workspace sandbox: how a path text from an agent (or from the page) becomes a path on disk
// without leaving the opened folder, unless the user allows it.
//
// Paths here are Linux paths: comparisons are exact (case kept), and a backslash is an ordinary
// character of a name, never a separator. The resolvers are lexical; the strict one adds one
// existence-based check that follows links (see resolve_in_workspace), so a link inside the
// workspace cannot carry an agent outside it. Everything here is pure or read-only on the file
// system and may run on any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qor/agent/rpc_error.h"

namespace qor::agent {

enum class SandboxRefusalKind {
  escapes,   // "path escapes the workspace root: ", agent error kErrorOutsideWorkspace with a hint
  secret,    // "refusing to read a secret-bearing file: ", agent error kErrorRefused with a hint
  unusable,  // "not a usable workspace path: ", agent error kErrorOutsideWorkspace without data
};

// Why a path was refused. `path` is the text exactly as the caller gave it (untrimmed).
struct SandboxRefusal {
  SandboxRefusalKind kind = SandboxRefusalKind::unusable;
  std::string path;
};

// A resolved path, or the refusal that stopped it.
class SandboxResult {
 public:
  SandboxResult(std::filesystem::path path) : value_(std::move(path)) {}  // NOLINT: implicit
  SandboxResult(SandboxRefusal refusal) : value_(std::move(refusal)) {}   // NOLINT: implicit

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // REQUIRES: ok().
  const std::filesystem::path& path() const { return std::get<0>(value_); }
  // REQUIRES: !ok().
  const SandboxRefusal& refusal() const { return std::get<1>(value_); }

 private:
  std::variant<std::filesystem::path, SandboxRefusal> value_;
};

// The refusal's text: the kind's sentence start followed by the path as given.
std::string sandbox_refusal_text(const SandboxRefusal& refusal);
// The error an agent gets for the refusal: kErrorOutsideWorkspace (escapes, unusable) or
// kErrorRefused (secret), the text as message, and {"hint": ...} as data for escapes and secret.
RpcError refusal_to_rpc_error(const SandboxRefusal& refusal);

// The strict resolver. After trimming Unicode white space: an empty text is unusable; a text
// that is absolute ("/..."), or in a drive form (an ASCII letter then ":"), escapes; "." and
// empty pieces are skipped; ".." anywhere escapes (even where it would stay inside); a piece
// holding ":" or named like a Windows device (nul, con.txt, com1 ...) is unusable, so the files
// an agent makes stay portable. The text naming the root itself gives the root.
//
// Then the link check: the nearest existing ancestor of the result (the result itself when it
// exists) is made canonical with realpath and must lie within the canonical root; a link that
// cannot be resolved (dangling, or a loop) anywhere on the way is refused as escapes, and so is a
// path whose ancestors cannot be examined. So neither "link/new/file" with link pointing outside,
// nor a dangling link, lets a later write land outside the root.
//
// Gives the lexical result (root joined with the pieces), not the canonical form. The check
// cannot see a link swapped in after it ran; code that opens the path should open it below the
// root with open_beneath (sandbox_open.h) or with O_NOFOLLOW where the last name must not be a
// link.
SandboxResult resolve_in_workspace(const std::filesystem::path& root, std::string_view text);

// The loose resolver, for when containment is off or to match a place the user allowed outside
// the root. After trimming: empty is unusable; "//./..." and "//?/..." are unusable; a text that
// begins with "/" is absolute, any other text is relative to `root`. Pieces: "." and empty are
// skipped, ".." removes the last component (nothing at "/"), a piece holding ":" or a device name
// is unusable. Purely lexical: no link check.
SandboxResult resolve_loose(const std::filesystem::path& root, std::string_view text);

// resolve_in_workspace when `strict`, else resolve_loose.
SandboxResult sandbox_resolve_path(const std::filesystem::path& root, std::string_view text,
                                   bool strict);

// True when `path` lies within `root` (the root itself included), judged on disk: the nearest
// existing ancestor of `path` is made canonical and compared with the canonical root by whole
// components. A dangling link, a link loop or an ancestor that cannot be examined gives false.
// `path` should be lexically clean (no "." or ".." pieces), as the resolvers give it.
bool stays_within(const std::filesystem::path& root, const std::filesystem::path& path);

// Where `path` leads on disk: the canonical form of its nearest existing ancestor (the path itself
// when it exists) joined with the names below it that do not exist yet. Nothing when that ancestor
// is a link that leads nowhere (dangling, or a loop) or an ancestor cannot be examined. `path`
// should be lexically clean, as the resolvers give it.
std::optional<std::filesystem::path> canonical_destination(const std::filesystem::path& path);

// The canonical form of `path` (every link resolved, absolute), or `path` unchanged when it
// cannot be had (for instance because it does not exist). Never fails.
std::filesystem::path canonicalize_or_keep(const std::filesystem::path& path);

// True when `prefix` is a whole-component prefix of `path` ("/a/b" is a prefix of "/a/b/c" but
// not of "/a/bc"). Components are compared exactly: Linux names keep their case, so a sibling
// folder differing only in case is not under the prefix.
bool path_starts_with(const std::filesystem::path& prefix, const std::filesystem::path& path);

// `path` relative to `root` by whole components (exact comparison) as text with "/" separators,
// "" for the root itself, or nothing when `path` does not lie under `root`.
std::optional<std::string> workspace_relative_slash_path(const std::filesystem::path& root,
                                                         const std::filesystem::path& path);

// A Windows verbatim prefix removed from a path's text ("\\?\UNC\srv\x" becomes "\\srv\x",
// "\\?\C:\x" becomes "C:\x"); any other text is kept, which is every Linux path.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// The text shown to agents for `path` (the cwd of a command, listings, write results): relative to
// `root` with "/" separators when it lies under it, else the full path.
std::string display_path(const std::filesystem::path& root, const std::filesystem::path& path);

// A path as text for messages and JSON: its bytes, with ill-formed UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// True when `name` (one path piece) is a Windows device name by its stem: the piece up to its
// first ".", ASCII letters lowered, is one of con, prn, aux, nul, com1-com9, lpt1-lpt9.
bool is_device_name(std::string_view name);

}  // namespace qor::agent
