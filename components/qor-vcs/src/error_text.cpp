/*
 * Turns a libgit2 failure into one line of text: the library's message, then the error class and
 * the return code by name and number. git_error_text reads the last error and appends both
 * suffixes; a class or code without a name adds nothing. Call it right after the failure, since a
 * later libgit2 call may replace the last error.
 */
#include "qor/vcs/error_text.h"

#include <git2.h>

#include <array>
#include <string_view>

namespace qor::vcs {
namespace {

// Indexed by the class number itself, so the order matters: "Reference" must stay at 4. The entry
// at 0 only fills its slot, and the bounds in git_error_class_suffix must move with the array's
// size.
constexpr std::array<std::string_view, 35> kClassNames = {
    "",          "NoMemory", "Os",         "Invalid",   "Reference", "Zlib",     "Repository",
    "Config",    "Regex",    "Odb",        "Index",     "Object",    "Net",      "Tag",
    "Tree",      "Indexer",  "Ssl",        "Submodule", "Thread",    "Stash",    "Checkout",
    "FetchHead", "Merge",    "Ssh",        "Filter",    "Revert",    "Callback", "CherryPick",
    "Describe",  "Rebase",   "Filesystem", "Patch",     "Worktree",  "Sha1",     "Http"};

std::string_view code_name(int code) {
  switch (code) {
    case -3:
      return "NotFound";
    case -4:
      return "Exists";
    case -5:
      return "Ambiguous";
    case -6:
      return "BufSize";
    case -7:
      return "User";
    case -8:
      return "BareRepo";
    case -9:
      return "UnbornBranch";
    case -10:
      return "Unmerged";
    case -11:
      return "NotFastForward";
    case -12:
      return "InvalidSpec";
    case -13:
      return "Conflict";
    case -14:
      return "Locked";
    case -15:
      return "Modified";
    case -16:
      return "Auth";
    case -17:
      return "Certificate";
    case -18:
      return "Applied";
    case -19:
      return "Peel";
    case -20:
      return "Eof";
    case -21:
      return "Invalid";
    case -22:
      return "Uncommitted";
    case -33:
      return "HashsumMismatch";
    case -34:
      return "IndexDirty";
    case -35:
      return "ApplyFail";
    case -36:
      return "Owner";
    case -37:
      return "Timeout";
    default:
      return "";
  }
}

}  // namespace

std::string git_error_class_suffix(int klass) {
  if (klass < 1 || klass > 34) return "";
  return "; class=" + std::string(kClassNames[static_cast<std::size_t>(klass)]) + " (" +
         std::to_string(klass) + ")";
}

// A code that code_name does not know, such as -1, is left out rather than shown as a bare number.
std::string git_error_code_suffix(int code) {
  std::string_view name = code_name(code);
  if (name.empty()) return "";
  return "; code=" + std::string(name) + " (" + std::to_string(code) + ")";
}

std::string git_error_text(int code) {
  const git_error* last = git_error_last();
  std::string text = last != nullptr && last->message != nullptr
                         ? std::string(last->message)
                         : std::string("an unknown git error occurred");
  int klass = last != nullptr ? last->klass : 0;
  // Clears only after message and class are copied, because `last` points into the library's own
  // storage. Class 4 with code -3 ends the text in "; class=Reference (4); code=NotFound (-3)".
  git_error_clear();
  return text + git_error_class_suffix(klass) + git_error_code_suffix(code);
}

}  // namespace qor::vcs
