#pragma once

// The patch plan: every patch block of one answer judged against the workspace files on disk.
// Each block becomes one PatchOutcome: its verdict, a sentence for the user and, when the edit can
// be applied, the file's old and new text for the page's review. The plan reads and judges; it
// never writes, creates or deletes a file (the page writes what the user accepts). It holds no
// state between calls and may run on any thread (the commands run it on the blocking pool).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::base {
class JsonIn;
class JsonWriter;
}  // namespace qor::base

namespace qor::patch {

// What the page last sent of a file. A file whose size or modification time differs from what
// is given here changed after it was sent, and an edit against it is refused as drifted.
struct PatchExpectation {
  std::string rel;                        // workspace-relative, "/" separators
  std::optional<std::uint64_t> size;      // bytes
  std::optional<std::uint64_t> mtime_ms;  // Unix milliseconds
};

// Reads the page's list of expectations: null gives none; each element is an object {rel, size,
// mtimeMs} (size and mtimeMs unsigned integers or null) or the array [rel, size, mtimeMs].
// Throws base::JsonError with the reader's message.
std::vector<PatchExpectation> read_patch_expectations(base::JsonIn& in);

// One judged edit. The whole-file plan fills the last four fields; patch blocks leave them empty.
struct PatchOutcome {
  std::string rel;   // the path as the answer wrote it ("\" turned into "/")
  std::string path;  // the resolved absolute path; empty for the early refusals
  std::string verdict;
  std::string note;
  std::string old_text;  // empty unless the verdict is ok
  std::string new_text;  // empty unless the verdict is ok
  std::size_t hunks = 0;
  std::size_t exact = 0;
  std::size_t normalised = 0;
  std::size_t reinterpreted = 0;
  std::string mode;  // "anchored", "replace" or "whole-file"
  bool is_new = false;
  std::string signal;
  std::string confidence;
  std::string why;
  std::string language;
};

struct PatchPlan {
  std::vector<PatchOutcome> outcomes;  // one per block, in block order
  std::size_t blocks = 0;
  bool none = true;  // the answer held no block
};

// Judges every block of `answer` against the files under `root`. `allowed` empty means no scope
// limit; otherwise a block's path must equal one entry exactly. Never fails: every problem
// becomes the block's verdict.
PatchPlan patch_plan_blocks(const std::filesystem::path& root, std::string_view answer,
                            const std::vector<std::string>& allowed,
                            const std::vector<PatchExpectation>& expectations);

// The plan as the page's JSON answer {outcomes, blocks, none}, each outcome with its twelve keys.
std::string patch_plan_json(const PatchPlan& plan);
// Writes the twelve keys common to every outcome (inside an object the caller opened).
void write_outcome_fields(base::JsonWriter& out, const PatchOutcome& outcome);

// Markdown backslash escapes (\_ \* \# \[ \] \( \) \< \> \` \\ \+ \! \|) removed; any other
// backslash stays.
std::string unescape_markdown_line(std::string_view line);
std::vector<std::string> unescape_markdown_lines(const std::vector<std::string>& lines);
bool markdown_escapes_changed(std::string_view line);

}  // namespace qor::patch
