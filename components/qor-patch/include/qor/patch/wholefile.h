#pragma once

// Whole-file fences: Markdown code fences in an AI answer that carry the complete new content of
// one file. classify_fenced_files sorts every fence of an answer into a FencedFile (with the path
// its evidence names) or a SkippedFence (with the sentence saying why it is not taken), and judges
// whether each file's body is complete. Text alone; never fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/patch/path_evidence.h"

namespace qor::patch {

struct FenceLine {
  std::size_t indent = 0;  // bytes of white space before the markers
  char marker = '`';       // '`' or '~'
  std::size_t count = 0;   // markers the line begins with, at least 3
  std::string info;        // the rest, trimmed
};

// The line read as a code-fence line, or nothing. A backtick fence whose info holds a backtick is
// inline code, not a fence.
std::optional<FenceLine> read_fence_line(std::string_view line);

struct BodyProblem {
  enum class Kind { none, elided, truncated };
  Kind kind = Kind::none;
  std::string message;
};

struct FencedFile {
  BodyProblem problem;
  std::string path;      // workspace-relative, "/" separators
  std::string body;      // the body lines joined with "\n", no final line break
  std::string language;  // the fence's language word, or the path's extension
  std::string why;       // the signal's sentence quoting the evidence
  PathSignal signal = PathSignal::info_string;
};

struct SkippedFence {
  std::string language;  // the fence's language word as written, or empty
  std::string why;
  std::size_t lines = 0;  // body lines gathered
  std::size_t line = 0;   // 1-based number of the opening line
};

struct FenceScan {
  std::vector<FencedFile> files;
  std::vector<SkippedFence> skipped;
  std::size_t fences = 0;  // opening lines found
};

FenceScan classify_fenced_files(std::string_view answer);

}  // namespace qor::patch
