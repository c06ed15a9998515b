/*
 * Sorts the fenced code blocks of an answer into whole files and skipped fences with a reason. The
 * answer is split into lines and patch block lines are marked; one pass then finds each outer
 * fence, collects its body up to the matching close, and tests it in a fixed order: patch,
 * unclosed, empty, then path evidence. Each outer fence lands in exactly one of the two lists, so
 * scan.fences equals files plus skipped. A file whose body looks abridged or cut off is still
 * listed, with its problem filled in.
 */
#include "qor/patch/wholefile.h"

#include <algorithm>
#include <optional>

#include "qor/base/text_case.h"
#include "qor/base/utf8.h"
#include "qor/patch/patch_block.h"
#include "text.h"

namespace qor::patch {
namespace {

using detail::trim;

// Matched as substrings of a lower-cased line, so an entry holding a capital letter would never
// match.
constexpr std::string_view kPlaceholderPhrases[] = {
    "rest of file",          "rest of the file",  "rest of this file", "rest of the code",
    "rest unchanged",        "remains unchanged", "remain unchanged",  "remains the same",
    "same as before",        "existing code",     "unchanged code",    "omitted for brevity",
    "truncated for brevity", "no changes here"};

bool begins_with_marker(std::string_view line, std::string_view marker) {
  return detail::trim_start(line).starts_with(marker);
}

// Per line: whether it lies within a patch block (open and close lines included). The open line
// is kept as a flag and an index: GCC 12 at -O3 takes an optional index here for possibly unset.
std::vector<bool> patch_block_ranges(const std::vector<std::string>& lines) {
  std::vector<bool> inside(lines.size(), false);
  bool block_open = false;    // a block is open and not closed yet
  std::size_t open_line = 0;  // its open line, while block_open
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (begins_with_marker(lines[i], kOpenMarker)) {
      block_open = true;
      open_line = i;
    } else if (block_open && begins_with_marker(lines[i], kCloseMarker)) {
      std::fill(inside.begin() + static_cast<std::ptrdiff_t>(open_line),
                inside.begin() + static_cast<std::ptrdiff_t>(i) + 1, true);
      block_open = false;
    }
  }
  if (block_open) {
    std::fill(inside.begin() + static_cast<std::ptrdiff_t>(open_line), inside.end(), true);
  }
  return inside;
}

// First word of the info string, or empty when it is over 20 bytes or holds a character outside
// the set below: "js title" gives "js", "js:a.ts" gives "". An empty result makes the caller fall
// back to the path's extension.
std::string language_word(std::string_view info) {
  std::string_view first = info;
  for (std::size_t i = 0; i < info.size();) {
    std::size_t at = i;
    if (detail::is_white(base::next_scalar(info, &i))) {
      first = info.substr(0, at);
      break;
    }
  }
  if (first.empty() || first.size() > 20) return "";
  for (char c : first) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '_';
    if (!ok) return "";
  }
  return std::string(first);
}

bool is_markdown_extension(std::string_view path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = path.substr(dot + 1);
  return detail::ascii_iequals(ext, "md") || detail::ascii_iequals(ext, "markdown") ||
         detail::ascii_iequals(ext, "mdx");
}

// Decides whether nested fences are counted while the body is collected. The path is consulted as
// well, since an info string like "README.md" has no usable language word.
bool is_markdown_fence(const std::string& language, std::string_view info) {
  if (detail::ascii_iequals(language, "md") || detail::ascii_iequals(language, "markdown") ||
      detail::ascii_iequals(language, "mdx")) {
    return true;
  }
  PathEvidence evidence = path_from_info_string(info);
  return evidence.kind == PathEvidence::Kind::found && is_markdown_extension(evidence.path);
}

// Brackets go after the comment signs, and the second trim drops blanks they enclosed: "( Existing
// code )" becomes "existing code". Over 80 bytes, a line that merely contains a phrase does not
// count.
bool placeholder_phrase(std::string_view line) {
  std::string_view t = detail::strip_comment_wrapping(trim(line));
  constexpr std::string_view kBrackets = "()*[]";
  while (!t.empty() && kBrackets.find(t.front()) != std::string_view::npos) t.remove_prefix(1);
  while (!t.empty() && kBrackets.find(t.back()) != std::string_view::npos) t.remove_suffix(1);
  std::string lowered = base::ascii_lower(trim(t));
  if (lowered.empty() || lowered.size() > 80) return false;
  return std::any_of(std::begin(kPlaceholderPhrases), std::end(kPlaceholderPhrases),
                     [&](std::string_view p) { return lowered.find(p) != std::string::npos; });
}

BodyProblem body_problem(const std::vector<std::string>& body) {
  for (const std::string& line : body) {
    if (is_elision_line(line) || placeholder_phrase(line)) {
      return {BodyProblem::Kind::elided, "the file summarises instead of being written out: `" +
                                             std::string(trim(line)) + "`"};
    }
  }
  // A fence with an info string counts as opened, a bare one as closed. If a "```txt" file holds
  // "```sh" and then "```", that bare fence already ended the outer one, so the body has 1 opened
  // and 0 closed and is reported as truncated.
  std::size_t opened = 0;
  std::size_t closed = 0;
  for (const std::string& line : body) {
    if (std::optional<FenceLine> fence = read_fence_line(line)) {
      ++(fence->info.empty() ? closed : opened);
    }
  }
  if (opened > closed) {
    return {BodyProblem::Kind::truncated,
            std::to_string(opened) + " fenced block(s) are opened inside this file and " +
                std::to_string(closed) +
                " closed, so the fence around it closed early and the end of the file is "
                "missing"};
  }
  return {};
}

// Removes at most the fence's own indent and stops at the first character that is not a space:
// with indent 4, a line indented by 2 loses 2, and a tab stays.
std::string strip_indent(std::string_view line, std::size_t indent) {
  std::size_t n = 0;
  while (n < indent && n < line.size() && line[n] == ' ') ++n;
  return std::string(line.substr(n));
}

struct Evidence {
  PathEvidence found;
  PathSignal signal = PathSignal::info_string;
};

// The first source whose result decides() accepts wins. Prose is tried last and returned whatever
// it holds, so the caller still has to check the kind.
Evidence find_evidence(std::string_view info, std::string_view above,
                       const std::vector<std::string>& body) {
  PathEvidence e = path_from_info_string(info);
  if (e.decides()) return {e, PathSignal::info_string};
  e = path_from_label(above);
  if (e.decides()) return {e, PathSignal::label};
  e = path_from_lead_comment(body);
  if (e.decides()) return {e, PathSignal::lead_comment};
  return {path_from_prose(above), PathSignal::prose};
}

}  // namespace

std::optional<FenceLine> read_fence_line(std::string_view line) {
  std::string_view t = detail::trim_start(line);
  FenceLine fence;
  fence.indent = line.size() - t.size();
  if (t.empty() || (t.front() != '`' && t.front() != '~')) return std::nullopt;
  fence.marker = t.front();
  while (fence.count < t.size() && t[fence.count] == fence.marker) ++fence.count;
  if (fence.count < 3) return std::nullopt;
  fence.info = std::string(trim(t.substr(fence.count)));
  // Inline code such as ```a``` on a line of its own is not a fence; a tilde fence may carry
  // backticks in its info.
  if (fence.marker == '`' && fence.info.find('`') != std::string::npos) return std::nullopt;
  return fence;
}

FenceScan classify_fenced_files(std::string_view answer) {
  std::vector<std::string> lines = detail::split_answer_lines(answer);
  std::vector<bool> in_patch = patch_block_ranges(lines);
  FenceScan scan;
  std::size_t i = 0;
  while (i < lines.size()) {
    std::optional<FenceLine> open = read_fence_line(lines[i]);
    if (!open) {
      ++i;
      continue;
    }
    ++scan.fences;
    std::string language = language_word(open->info);
    bool markdown = is_markdown_fence(language, open->info);

    std::vector<std::string> body;
    bool closed = false;
    std::size_t depth = 0;
    std::size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      std::optional<FenceLine> inner = read_fence_line(lines[j]);
      if (inner) {
        // A close is bare, uses the opener's character and is at least as long, so "```" inside a
        // "````" fence is body. In a Markdown file it must also lie outside nested fences.
        bool closes = inner->info.empty() && inner->marker == open->marker &&
                      inner->count >= open->count && (!markdown || depth == 0);
        if (closes) {
          closed = true;
          break;
        }
        // For the lines "```md", "```sh", "```", "```" the depth goes to 1, back to 0, and the
        // last line closes the outer fence.
        if (markdown) {
          if (!inner->info.empty()) {
            ++depth;
          } else if (depth > 0) {
            // The test above keeps the unsigned depth from wrapping when a bare "~~~" turns up at
            // depth 0 in a backtick fence.
            --depth;
          }
        }
      }
      body.push_back(strip_indent(lines[j], open->indent));
    }

    std::string above;
    for (std::size_t k = i; k > 0; --k) {
      if (!trim(lines[k - 1]).empty()) {
        above = lines[k - 1];
        break;
      }
    }
    SkippedFence skipped{language, "", body.size(), i + 1};
    // in_patch is asked about the fence's opening line only, so a fence that opens before a patch
    // block needs this look at its body.
    bool patch_inside = std::any_of(body.begin(), body.end(), [](const std::string& line) {
      return begins_with_marker(line, kOpenMarker);
    });
    bool empty = std::all_of(body.begin(), body.end(),
                             [](const std::string& line) { return trim(line).empty(); });
    if (in_patch[i]) {
      skipped.why = "inside an QUORVANE-PATCH block \u2014 the patch leg has it";
    } else if (detail::ascii_iequals(language, "diff") || patch_inside) {
      skipped.why = "a patch rather than a file \u2014 the patch leg has it";
    } else if (!closed) {
      skipped.why = "the fence was never closed, so the file would be cut off";
    } else if (empty) {
      skipped.why = "the fence is empty";
    } else {
      Evidence evidence = find_evidence(open->info, above, body);
      if (evidence.found.kind == PathEvidence::Kind::outside) {
        skipped.why = "the " + std::string(path_signal_name(evidence.signal)) + " names `" +
                      evidence.found.text +
                      "`, which is not inside the workspace \u2014 refused rather than trimmed "
                      "to fit";
      } else if (evidence.found.kind == PathEvidence::Kind::none) {
        skipped.why = "no path evidence, so it is a code sample rather than a file";
      } else {
        FencedFile file;
        file.problem = body_problem(body);
        file.path = evidence.found.path;
        file.signal = evidence.signal;
        file.why = path_signal_why(evidence.signal, evidence.found.text);
        for (std::size_t k = 0; k < body.size(); ++k) {
          if (k > 0) file.body.push_back('\n');
          file.body += body[k];
        }
        if (!language.empty()) {
          file.language = language;
        } else if (std::size_t dot = file.path.rfind('.'); dot != std::string::npos) {
          file.language = file.path.substr(dot + 1);
        }
        scan.files.push_back(std::move(file));
      }
    }
    if (!skipped.why.empty()) scan.skipped.push_back(std::move(skipped));
    // Resumes after the closing line, so fences in the body are never classified on their own; an
    // unclosed fence has taken all the remaining lines.
    i = closed ? j + 1 : lines.size();
  }
  return scan;
}

}  // namespace qor::patch
