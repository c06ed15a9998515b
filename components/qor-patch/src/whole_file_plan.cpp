/*
 * Decides for each whole file found in an answer whether it may create or replace its target under
 * the root, and reports the results as outcomes or as JSON. Every outcome starts as "ok"; judge()
 * then runs its checks in order and returns at the first that fails. Old and new text are stored
 * by judge() only after the last check. Patch blocks of the same answer are parsed too, because a
 * patch for a path takes precedence over a whole file for it.
 */
#include "qor/patch/whole_file_plan.h"

#include <algorithm>

#include "file_facts.h"
#include "qor/base/json_writer.h"
#include "qor/patch/patch_block.h"
#include "qor/patch/placement.h"
#include "qor/workspace/sandbox.h"
#include "qor/workspace/secret_path.h"
#include "text.h"

namespace qor::patch {
namespace {

// Lines of white space alone are not counted, nor is the empty piece after a final break, so the
// totals compare content rather than layout.
std::size_t non_blank_lines(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!detail::trim(text.substr(start, end - start)).empty()) ++count;
    start = end + 1;
  }
  return count;
}

// "a\nb" and "a\nb\n" both count as 2; an empty text counts as 1.
std::size_t line_count(std::string_view text) {
  std::size_t breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return breaks + (text.ends_with('\n') ? 0 : 1);
}

// Gives the body the old file's line-break style, and a final break if the old text had one or is
// empty. A new file passes an empty old text and so gets "\n" breaks. If the old file lacks a
// final break, one in the body is still kept.
std::string prepare_new_text(std::string_view body, std::string_view old_text) {
  return finish_patched_text(detail::normalise_all_line_breaks(body),
                             old_text.find("\r\n") != std::string_view::npos,
                             old_text.empty() || old_text.ends_with('\n'));
}

// The order of the checks decides which verdict a file with several problems gets: those that need
// only the answer and the path come before the target is resolved, and scope and drift come before
// a problem in the body. resolve_target() and read_current_text() are handed out because judge()
// adds no verdict of its own when they fail.
void judge(const std::filesystem::path& root, const FencedFile& file, const FenceScan& scan,
           const std::vector<PatchBlock>& blocks, const std::vector<std::string>& allowed,
           const std::vector<PatchExpectation>& expectations, PatchOutcome* out) {
  const std::string& rel = file.path;
  if (workspace::is_secret_bearing_path(rel)) {
    out->verdict = "secret";
    out->note =
        rel + " looks like a secret-bearing file, so a relayed whole file is not queued for it.";
    return;
  }
  // The count includes the file itself, so with two copies both are refused instead of one being
  // picked.
  auto copies = std::count_if(scan.files.begin(), scan.files.end(),
                              [&](const FencedFile& other) { return other.path == rel; });
  if (copies >= 2) {
    out->verdict = "duplicate";
    out->note = rel +
                " arrived more than once in this answer and I cannot tell which one is the "
                "finished version. Send one block per file.";
    return;
  }
  if (std::any_of(blocks.begin(), blocks.end(),
                  [&](const PatchBlock& block) { return block.path == rel; })) {
    out->verdict = "superseded";
    out->note = rel +
                " also arrived as an anchored patch in this answer, and the patch is the one "
                "applied \u2014 it names the exact bytes it replaces and a whole file does not.";
    return;
  }
  std::optional<std::filesystem::path> target = detail::resolve_target(root, rel, out);
  if (!target) return;
  std::optional<detail::FileMeta> meta = detail::read_meta(*target);
  // No metadata means a new file, for which the scope, drift, no-op and size checks are skipped.
  out->is_new = !meta;
  if (meta && !detail::in_scope(allowed, rel)) {
    out->verdict = "out-of-scope";
    out->note = rel +
                " exists but was not one of the files this turn was about, so a whole-file "
                "rewrite of it is not queued. Files in scope: " +
                detail::joined_paths(allowed) + ".";
    return;
  }
  if (meta && detail::drifted(*meta, rel, expectations)) {
    out->verdict = "drifted";
    out->note = rel +
                " changed on disk after it was sent to Copilot, so this rewrite is of bytes that "
                "are no longer there. Nothing is queued; ask again and the current file goes up.";
    return;
  }
  if (file.problem.kind != BodyProblem::Kind::none) {
    out->verdict = file.problem.kind == BodyProblem::Kind::elided ? "elided" : "truncated";
    out->note = rel + ": " + file.problem.message;
    return;
  }
  std::string old_text;
  if (meta && !detail::read_current_text(*target, rel, &old_text, out)) return;
  // Breaks are matched to the old file before the comparison, so a body with "\n" breaks can still
  // equal a file with "\r\n" ones.
  std::string new_text = prepare_new_text(file.body, old_text);
  if (meta && new_text == old_text) {
    out->verdict = "no-op";
    out->note = rel + " is already exactly this, so there is nothing to review.";
    return;
  }
  if (meta) {
    std::size_t before = non_blank_lines(old_text);
    std::size_t after = non_blank_lines(new_text);
    // With 20 non-blank lines before, 12 after passes (1200 is not below 1200) and 11 is refused.
    // Smaller files skip the test, since there a few lines already make a large share.
    if (before >= 20 && after * 100 < before * 60) {
      out->verdict = "truncated";
      out->note = rel + ": the file on disk has " + std::to_string(before) +
                  " non-blank lines and this one has " + std::to_string(after) +
                  ". That is a big enough drop that I cannot tell a rewrite from a file with its "
                  "middle missing, and a whole file gives me no way to check.";
      return;
    }
  }
  std::string source = std::string(path_signal_name(file.signal)) + " (" +
                       std::string(path_signal_confidence(file.signal)) +
                       " confidence): " + file.why + ".";
  // Must be counted before new_text is moved into out below.
  std::string lines = std::to_string(line_count(new_text));
  out->note =
      meta ? "a whole-file rewrite of " + rel + " (" + lines + " lines), path read from " + source
           : "a new file, " + lines + " lines, path read from " + source;
  out->old_text = std::move(old_text);
  out->new_text = std::move(new_text);
}

}  // namespace

WholeFilePlan whole_file_plan_blocks(const std::filesystem::path& root, std::string_view answer,
                                     const std::vector<std::string>& allowed,
                                     const std::vector<PatchExpectation>& expectations) {
  std::filesystem::path canonical_root = workspace::canonicalize_or_keep(root);
  FenceScan scan = classify_fenced_files(answer);
  std::vector<PatchBlock> blocks = parse_patch_blocks(answer);
  WholeFilePlan plan;
  plan.outcomes.reserve(scan.files.size());
  for (const FencedFile& file : scan.files) {
    PatchOutcome outcome;
    outcome.rel = file.path;
    outcome.verdict = "ok";
    outcome.hunks = 1;
    outcome.mode = "whole-file";
    outcome.signal = path_signal_name(file.signal);
    outcome.confidence = path_signal_confidence(file.signal);
    outcome.why = file.why;
    outcome.language = file.language;
    judge(canonical_root, file, scan, blocks, allowed, expectations, &outcome);
    plan.outcomes.push_back(std::move(outcome));
  }
  plan.skipped = std::move(scan.skipped);
  plan.fences = scan.fences;
  // True only when no file was found at all; refused files still count as outcomes.
  plan.none = plan.outcomes.empty();
  return plan;
}

std::string whole_file_plan_json(const WholeFilePlan& plan) {
  base::JsonWriter out;
  out.begin_object().key("outcomes").begin_array();
  for (const PatchOutcome& o : plan.outcomes) {
    out.begin_object();
    // Writes into the object opened above, so the keys added after it land in the same object.
    write_outcome_fields(out, o);
    out.key("signal").string(o.signal).key("confidence").string(o.confidence);
    out.key("why").string(o.why).key("language").string(o.language);
    out.end_object();
  }
  out.end_array().key("skipped").begin_array();
  for (const SkippedFence& s : plan.skipped) {
    out.begin_object().key("language").string(s.language).key("lines").number(s.lines);
    out.key("why").string(s.why).key("line").number(s.line).end_object();
  }
  out.end_array();
  out.key("fences").number(plan.fences).key("none").boolean(plan.none).end_object();
  return std::move(out).take();
}

}  // namespace qor::patch
