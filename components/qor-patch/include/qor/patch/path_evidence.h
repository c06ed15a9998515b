#pragma once

// Path evidence for fenced files: where the workspace path of a whole file carried in a code
// fence is read from, and how sure that reading is. Text alone; nothing here touches the disk.
// A reader finds a path, finds one that lies outside the workspace (which callers refuse rather
// than repair), or finds nothing.

#include <string>
#include <string_view>
#include <vector>

namespace qor::patch {

struct PathEvidence {
  enum class Kind { none, found, outside };
  Kind kind = Kind::none;
  std::string path;  // found only: cleaned, workspace-relative, "/" separators
  std::string text;  // the evidence as it stood in the answer, quoted back to the user

  static PathEvidence found(std::string path, std::string text) {
    return {Kind::found, std::move(path), std::move(text)};
  }
  static PathEvidence outside(std::string text) { return {Kind::outside, "", std::move(text)}; }
  bool decides() const { return kind != Kind::none; }
};

// Where a fence's path was read, in the order the readers are tried.
enum class PathSignal { info_string, label, lead_comment, prose };

std::string_view path_signal_name(PathSignal signal);        // "info-string", "label", ...
std::string_view path_signal_confidence(PathSignal signal);  // "high", "medium", "low"
// The sentence quoting the evidence, e.g. "the fence says `path=src/a.ts`".
std::string path_signal_why(PathSignal signal, std::string_view text);

// The text as an acceptable workspace-relative path: found (path only; callers attach the
// evidence text), outside (absolute, a drive, or a ".." segment), or none.
PathEvidence clean_path_candidate(std::string_view text);
bool is_plausible_file_name(std::string_view name);

PathEvidence path_from_info_string(std::string_view info);
PathEvidence path_from_whole_text(std::string_view text);
PathEvidence path_in_sentence(std::string_view text);

// The readers over an answer's lines: `above` is the nearest non-blank line before the fence's
// opening line (empty when there is none), `body` the fence's body lines.
PathEvidence path_from_label(std::string_view above);
PathEvidence path_from_lead_comment(const std::vector<std::string>& body);
PathEvidence path_from_prose(std::string_view above);

}  // namespace qor::patch
