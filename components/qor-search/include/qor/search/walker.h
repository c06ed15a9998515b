#pragma once

#include <functional>
#include <string_view>

namespace qor::search {

enum class EntryKind { file, folder, link, other };

struct WalkEntry {
  // The root text as the caller gave it, then "/" and the names below it.
  std::string_view path;
  // `path` relative to the root, "/" between names.
  std::string_view relative;
  std::string_view name;
  // As the entry is on disk: a link is a link, whatever it points at.
  EntryKind kind;
};

// Returns false to end the walk early.
using WalkVisitor = std::function<bool(const WalkEntry&)>;

// Walks `root` depth first, each folder's entries in the order the file system lists them, and
// calls `visit` for every entry that is taken (the root itself is not passed). Hidden entries are
// taken. Links are reported but never followed. Folders named by walk_filter are neither reported
// nor entered. Ignore rules:
//   - .ignore files apply everywhere, in the root, below it and in every folder above it;
//   - inside a git repository (a folder with .git at or above it) its .gitignore files (from the
//     repository's top folder down), its info/exclude file and the user's global excludes file
//     (core.excludesFile of the user's git configuration, else git's default place) apply too;
//   - a deeper file overrides a shallower one; .ignore overrides .gitignore, which overrides
//     info/exclude, which overrides the global file; within one file the last matching line wins.
// An ignored folder is not entered. Errors (a missing root, unreadable folders, entries that
// vanish) are passed over silently. Blocking; runs on the calling thread.
void walk_folder(std::string_view root, const WalkVisitor& visit);

// False for a folder (not a link) that the walk never enters: .git, .hg, .svn, .bzr, _darcs, .jj.
bool walk_filter(std::string_view name, EntryKind kind);

// True for entry names that the workspace tree, the watcher and the workspace scans leave out:
// ".", "..", every name beginning with ".", and exactly "venv", "dist", "target", "__pycache__"
// and "node_modules" (case-sensitive; the empty name is not skipped).
bool workspace_name_skipped(std::string_view name);

}  // namespace qor::search
