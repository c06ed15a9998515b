#pragma once

// Pure text rules for paths relative to a working tree. On Linux a backslash is an ordinary name
// character; the Windows style (backslash as a separator, drive prefixes, case-insensitive
// folders) is kept for the Windows port and tested on its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/outcome.h"

namespace qor::vcs {

enum class PathStyle { posix, windows };

inline constexpr PathStyle kHostPathStyle = PathStyle::posix;

// Checks a path relative to the working tree before it goes to libgit2 as an index or blame path:
// refuses an empty path, a Windows prefix, a leading separator, a first component "." or "..",
// ill-formed UTF-8 and NUL bytes, each with its own sentence. Gives the text for libgit2 (the
// Windows style turns "\" into "/").
base::Outcome<std::string> check_repo_path(std::string_view path, PathStyle style = kHostPathStyle);

// The parent folder of `path`: without its last component, where trailing separators and "."
// components do not count. Nothing for an empty path or a root alone; "" for a bare name.
std::optional<std::string> parent_folder(std::string_view path, PathStyle style = kHostPathStyle);

// The working-tree root as a comparison text: trailing "/" removed (and in the Windows style every
// "\" turned into "/" first).
std::string workdir_root_text(std::string_view workdir, PathStyle style = kHostPathStyle);

// `file` relative to `root` (a root text as above), with "/" separators, when it lies below it.
// The posix style compares bytes exactly; the Windows style turns "\" into "/" and compares the
// full lower-case forms, keeping the given letter case in the answer.
std::optional<std::string> relative_below(std::string_view file, std::string_view root,
                                          PathStyle style = kHostPathStyle);

// Pathspecs that select exactly the path `path` names and everything below it: the pattern
// characters "*", "?", "[" and "\" are escaped, so they stand for themselves, and a second entry
// "<escaped>/*" reaches what lies under a folder of that name.
std::vector<std::string> literal_pathspecs(std::string_view path);

}  // namespace qor::vcs
