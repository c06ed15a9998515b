/*
 * Finds the path a code fence is meant for in four places: its info string, the line above, a
 * leading comment in the body, or a sentence before it. Each path_from_ function cuts out
 * candidate text in its own way and passes it to clean_path_candidate, which answers with a found
 * path, an outside path or nothing. An outside path ends a search just as a found one does, so a
 * refused location is reported instead of being passed over for a later candidate. The
 * path_signal_ functions turn the kind of evidence into a name, a confidence and a sentence.
 */
#include "qor/patch/path_evidence.h"

#include <algorithm>

#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "text.h"

namespace qor::patch {
namespace {

using detail::trim;

constexpr std::string_view kKnownNames[] = {
    "Makefile",    "Dockerfile", "Containerfile", "Rakefile", "Gemfile", "Procfile",  "Justfile",
    "Vagrantfile", "CODEOWNERS", "LICENSE",       "NOTICE",   "README",  "CHANGELOG", "AGENTS"};
constexpr std::string_view kInfoKeys[] = {"path=", "file=", "filename=", "name=", "src="};
constexpr std::string_view kCommentLeaders[] = {"<!--", "/*", "//", "#", "--", ";;", "%%"};
// Matched as substrings of lowered text, so entries must be lower case. The blank in "add " and
// "put " keeps words such as "address" and "compute" from matching.
constexpr std::string_view kProseWords[] = {
    "save",    "write",   "create",  "creating", "add ",          "adding",   "put ",
    "here is", "here's",  "updated", "update",   "new file",      "replace",  "contents of",
    "call it", "name it", "file:",   "path:",    "full contents", "rewritten"};

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The results are views into `text`, which must outlive them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    bool white = detail::is_white(base::next_scalar(text, &i));
    if (white && start != std::string_view::npos) {
      out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!white && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

bool has_separator(std::string_view word) {
  return word.find('/') != std::string_view::npos || word.find('\\') != std::string_view::npos;
}

bool has_white(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (detail::is_white(base::next_scalar(text, &i))) return true;
  }
  return false;
}

// The candidate's result with `text` as its evidence.
PathEvidence with_text(PathEvidence evidence, std::string_view text) {
  // An empty result gets no text, so evidence text is present only where there is a decision to
  // explain.
  if (evidence.decides()) evidence.text = std::string(text);
  return evidence;
}

}  // namespace

std::string_view path_signal_name(PathSignal signal) {
  switch (signal) {
    case PathSignal::info_string:
      return "info-string";
    case PathSignal::label:
      return "label";
    case PathSignal::lead_comment:
      return "lead-comment";
    case PathSignal::prose:
      return "prose";
  }
  return "prose";
}

std::string_view path_signal_confidence(PathSignal signal) {
  switch (signal) {
    case PathSignal::info_string:
      return "high";
    case PathSignal::label:
    case PathSignal::lead_comment:
      return "medium";
    case PathSignal::prose:
      return "low";
  }
  return "low";
}

std::string path_signal_why(PathSignal signal, std::string_view text) {
  std::string_view lead;
  switch (signal) {
    case PathSignal::info_string:
      lead = "the fence says `";
      break;
    case PathSignal::label:
      lead = "the line above the fence is `";
      break;
    case PathSignal::lead_comment:
      lead = "the first line inside the fence is a comment naming `";
      break;
    case PathSignal::prose:
      lead = "the sentence before the fence says it is writing `";
      break;
  }
  return std::string(lead) + std::string(text) + "`";
}

PathEvidence clean_path_candidate(std::string_view text) {
  constexpr std::string_view kLeading = "`\"'([*#";
  constexpr std::string_view kTrailing = "`\"')]*:,;.!?";
  // One pass is not enough when white space separates nested wrappers. With `( "src/a.cpp" )` the
  // first pass removes the brackets, the second the spaces and quotes, and the third changes
  // nothing and ends the loop. A leading dot is not stripped, so `.gitignore` keeps its name.
  while (true) {
    std::string_view before = text;
    text = trim(text);
    while (!text.empty() && kLeading.find(text.front()) != std::string_view::npos) {
      text.remove_prefix(1);
    }
    while (!text.empty() && kTrailing.find(text.back()) != std::string_view::npos) {
      text.remove_suffix(1);
    }
    if (text == before) break;
  }
  if (text.empty() || text.size() > 240 || has_white(text) ||
      text.find("://") != std::string_view::npos || text.find('<') != std::string_view::npos) {
    return {};
  }
  std::string path = detail::slashes(text);
  if (path.starts_with("./")) path.erase(0, 2);
  // Runs after the backslashes became slashes, so `C:\x` and `\x` are recognised as well. These
  // are reported as outside, not as nothing, because they do name a location.
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  if (path.starts_with('/') || drive) return PathEvidence::outside("");
  std::vector<std::string_view> segments;
  std::string_view rest = path;
  while (true) {
    std::size_t slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A separate pass before the one for malformed segments, so `a//../b` is reported as outside
  // instead of being dropped for its empty segment.
  for (std::string_view segment : segments) {
    if (segment == "..") return PathEvidence::outside("");
  }
  for (std::string_view segment : segments) {
    // An empty segment comes from a doubled or trailing slash: "src/" splits into "src" and "",
    // and so names no file.
    if (segment.empty() || segment == "." || segment.find(':') != std::string_view::npos) {
      return {};
    }
  }
  if (!is_plausible_file_name(segments.back())) return {};
  // The evidence text is left empty here; callers add the wording they found through with_text.
  return PathEvidence::found(std::move(path), "");
}

bool is_plausible_file_name(std::string_view name) {
  for (std::string_view known : kKnownNames) {
    if (detail::ascii_iequals(name, known)) return true;
  }
  std::size_t last_dot = name.rfind('.');
  if (last_dot == std::string_view::npos) return false;
  // A name whose only dot is the first character, such as ".env", has no extension to check and is
  // accepted as a dotfile. A lone "." fails the length test and is rejected by the next line.
  if (name.size() > 1 && name.front() == '.' && last_dot == 0) return true;
  if (last_dot == 0) return false;
  std::string_view extension = name.substr(last_dot + 1);
  // The extension is what follows the last dot, 1 to 12 ASCII letters or digits: "a.tar.gz" is
  // judged by "gz", and "notes." fails because nothing follows the dot.
  return !extension.empty() && extension.size() <= 12 &&
         std::all_of(extension.begin(), extension.end(), is_ascii_alnum);
}

PathEvidence path_from_info_string(std::string_view info) {
  std::vector<std::string_view> all = words(info);
  for (std::string_view word : all) {
    for (std::string_view key : kInfoKeys) {
      // The first word with a known key settles the matter, even if its value is no usable path;
      // the remaining words are then not tried.
      if (!word.starts_with(key)) continue;
      std::string_view value = word.substr(key.size());
      PathEvidence evidence = clean_path_candidate(value);
      if (evidence.kind == PathEvidence::Kind::found) return with_text(evidence, word);
      if (evidence.kind == PathEvidence::Kind::outside) {
        while (value.starts_with('"')) value.remove_prefix(1);
        while (value.ends_with('"')) value.remove_suffix(1);
        return with_text(evidence, value);
      }
      return {};
    }
  }
  // Starts at the second word because the first is normally the language.
  for (std::size_t i = 1; i < all.size(); ++i) {
    PathEvidence evidence = clean_path_candidate(all[i]);
    if (evidence.decides()) return with_text(evidence, all[i]);
  }
  // A lone word could be a language, so it needs a separator to count as a path: "src/main.cpp" is
  // taken, "main.cpp" is not.
  if (all.size() == 1 && has_separator(all[0])) {
    return with_text(clean_path_candidate(all[0]), all[0]);
  }
  return {};
}

PathEvidence path_from_whole_text(std::string_view text) {
  return with_text(clean_path_candidate(text), trim(text));
}

// Backtick spans are tried first because they mark a name explicitly. Bare words count only with a
// separator, since text like "e.g." would otherwise pass as a file name with the extension "g". In
// "Save `x` to src/a.cpp" the span has no extension, so the later word is found.
PathEvidence path_in_sentence(std::string_view text) {
  std::size_t from = 0;
  while (true) {
    std::size_t open = text.find('`', from);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('`', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view span = text.substr(open + 1, close - open - 1);
    PathEvidence evidence = clean_path_candidate(span);
    if (evidence.decides()) return with_text(evidence, trim(span));
    // Continues after the closing backtick, so it is not taken as the opening of the next span.
    from = close + 1;
  }
  for (std::string_view word : words(text)) {
    if (!has_separator(word)) continue;
    PathEvidence evidence = clean_path_candidate(word);
    if (evidence.decides()) return with_text(evidence, word);
  }
  return {};
}

PathEvidence path_from_label(std::string_view above) {
  // Only a heading, a bold line or a line in backticks is a label. The length tests keep the
  // opening and closing marks from sharing characters, as they would in "***" or a single
  // backtick.
  std::string_view t = trim(above);
  std::string_view label;
  if (t.starts_with('#')) {
    label = trim(detail::strip_leading_runs(t, "#"));
  } else if (t.size() >= 4 && t.starts_with("**") && t.ends_with("**")) {
    label = trim(t.substr(2, t.size() - 4));
  } else if (t.size() >= 2 && t.starts_with('`') && t.ends_with('`')) {
    label = trim(t.substr(1, t.size() - 2));
  } else {
    return {};
  }
  PathEvidence evidence = path_from_whole_text(label);
  // The whole label is tried first and then searched as a sentence: "## File: src/a.cpp" contains
  // a space, so only the second step finds the path.
  return evidence.decides() ? evidence : path_in_sentence(label);
}

PathEvidence path_from_lead_comment(const std::vector<std::string>& body) {
  std::vector<std::string_view> candidates;
  for (const std::string& line : body) {
    // Two non-blank lines are considered, so a path comment directly below a shebang line is still
    // seen.
    if (candidates.size() == 2) break;
    if (trim(line).empty()) continue;
    candidates.push_back(line);
  }
  for (std::string_view line : candidates) {
    // Without this, the "#" leader would match a shebang, and `#!/usr/bin/python3.11` would be
    // taken for a file path because "11" passes as an extension.
    if (detail::trim_start(line).starts_with("#!")) continue;
    std::string_view t = trim(line);
    auto leader = std::find_if(std::begin(kCommentLeaders), std::end(kCommentLeaders),
                               [&](std::string_view l) { return t.starts_with(l); });
    if (leader == std::end(kCommentLeaders)) continue;
    t.remove_prefix(leader->size());
    // Block comments may close on the same line; their end marks must go first, or the white space
    // before them would spoil the whole-text candidate.
    t = detail::strip_trailing_runs(t, "-->");
    t = trim(detail::strip_trailing_runs(t, "*/"));
    PathEvidence evidence = path_from_whole_text(t);
    if (!evidence.decides()) evidence = path_in_sentence(t);
    if (evidence.decides()) return evidence;
  }
  return {};
}

PathEvidence path_from_prose(std::string_view above) {
  if (trim(above).empty()) return {};
  std::string lowered = base::ascii_lower(above);
  bool signalled =
      std::any_of(std::begin(kProseWords), std::end(kProseWords),
                  [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
  // A sentence that mentions a path without any of the writing words gives nothing, since the
  // fence may only be an example about that file.
  return signalled ? path_in_sentence(above) : PathEvidence{};
}

}  // namespace qor::patch
