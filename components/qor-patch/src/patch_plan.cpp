/*
 * Judges each patch block of an answer against the file it names and reports the old and new text;
 * nothing is written to disk. patch_plan_blocks starts each outcome as "ok" and passes it to
 * judge, which either returns early with another verdict or fills in the placed text. Every block
 * is placed against the file as it is on disk, so two blocks for one path do not see each other's
 * changes. The remaining functions read the expectations from JSON, write the plan as JSON and
 * undo Markdown escapes.
 */
#include "qor/patch/patch_plan.h"

#include <array>

#include "file_facts.h"
#include "qor/base/json_reader.h"
#include "qor/base/json_writer.h"
#include "qor/patch/patch_block.h"
#include "qor/patch/placement.h"
#include "qor/workspace/sandbox.h"
#include "qor/workspace/secret_path.h"

namespace qor::patch {
namespace {

constexpr std::string_view kExpectationKeys[] = {"rel", "size", "mtimeMs"};
// The mask bits follow the order of kExpectationKeys, lowest bit first: 0b001 is rel, 0b110 is
// size and mtimeMs. read_expectation switches on the same positions, so keys, masks and field
// numbers must change together.
constexpr base::JsonRecordShape kExpectationShape{"PatchExpectation", kExpectationKeys,
                                                  /*required=*/0b001, /*required_in_array=*/0b110};

std::optional<std::uint64_t> optional_u64(base::JsonIn& in) {
  if (in.peek() == base::JsonKind::null) {
    in.read_null();
    return std::nullopt;
  }
  return in.read_u64();
}

PatchExpectation read_expectation(base::JsonIn& in) {
  PatchExpectation e;
  base::read_record(in, kExpectationShape, [&](std::size_t field) {
    if (field == 0) e.rel = in.read_string();
    if (field == 1) e.size = optional_u64(in);
    if (field == 2) e.mtime_ms = optional_u64(in);
  });
  return e;
}

// Tells judge whether a retry could differ at all; without an escape the unescaped copy would be
// identical and miss again.
bool block_has_escapes(const PatchBlock& block) {
  for (const PatchHunk& hunk : block.hunks) {
    for (const auto* lines : {&hunk.anchor, &hunk.remove, &hunk.insert}) {
      for (const std::string& line : *lines) {
        if (markdown_escapes_changed(line)) return true;
      }
    }
  }
  return false;
}

PatchBlock unescaped(const PatchBlock& block) {
  PatchBlock copy = block;
  for (PatchHunk& hunk : copy.hunks) {
    hunk.anchor = unescape_markdown_lines(hunk.anchor);
    hunk.remove = unescape_markdown_lines(hunk.remove);
    hunk.insert = unescape_markdown_lines(hunk.insert);
  }
  return copy;
}

std::string success_note(const PatchPlacement& placement, bool escapes) {
  std::string note;
  if (placement.normalised == 0) {
    note = std::to_string(placement.hunks) + " hunk(s), every anchor matched the file exactly.";
  } else {
    note = std::to_string(placement.hunks) + " hunk(s): " + std::to_string(placement.exact) +
           " matched the file exactly, " + std::to_string(placement.normalised) +
           " only after whitespace was ignored.";
  }
  if (placement.reinterpreted != 0) {
    note += " " + std::to_string(placement.reinterpreted) +
            " hunk(s) repeated their anchor inside the insert and were read as an insertion "
            "beside it \u2014 check the diff.";
  }
  if (escapes) {
    note +=
        " Copilot's patch carried Markdown escapes (\\_ for _); it was applied with them "
        "removed \u2014 check the diff.";
  }
  return note;
}

void judge(const std::filesystem::path& root, const PatchBlock& block,
           const std::vector<std::string>& allowed,
           const std::vector<PatchExpectation>& expectations, PatchOutcome* out) {
  const std::string& rel = block.path;
  // This test comes before the scope test, so a secret-bearing file is refused even when it is
  // listed in `allowed`.
  if (workspace::is_secret_bearing_path(rel)) {
    out->verdict = "secret";
    out->note = rel + " looks like a secret-bearing file, so a relayed patch is not queued for it.";
    return;
  }
  if (!detail::in_scope(allowed, rel)) {
    out->verdict = "out-of-scope";
    out->note = rel +
                " was not one of the files this turn was about, so the patch is not queued. "
                "Files in scope: " +
                detail::joined_paths(allowed) + ".";
    return;
  }
  std::optional<std::filesystem::path> target = detail::resolve_target(root, rel, out);
  // resolve_target has already set the verdict and note, so there is nothing to add here.
  if (!target) return;
  std::optional<detail::FileMeta> meta = detail::read_meta(*target);
  // Missing metadata counts as a new file. A replace block then carries on with an empty old_text,
  // while an anchored one stops just below.
  out->is_new = !meta;
  if (!meta && !block.replace) {
    out->verdict = "missing";
    out->note = rel +
                " is not in the workspace, and an anchored patch has nothing to anchor to. A new "
                "file must come as `mode=replace`.";
    return;
  }
  // Drift is checked before placement because an anchor might still match in a changed file, and
  // the patch would then be applied to text its author never saw.
  if (meta && detail::drifted(*meta, rel, expectations)) {
    out->verdict = "drifted";
    out->note = rel +
                " changed on disk after it was sent to Copilot, so this patch was written against "
                "bytes that are no longer there. Nothing is queued; ask again and the current file "
                "goes up.";
    return;
  }
  std::string old_text;
  if (meta && !detail::read_current_text(*target, rel, &old_text, out)) return;
  PlacementResult result = place_patch_hunks(old_text, block);
  bool escapes = false;
  // Only an anchor miss is retried, and only a retry that succeeds replaces the result. If both
  // fail, the verdict and message describe the patch as it arrived. The first try uses the
  // original text, so a backslash that really is in the file is matched before it is taken for an
  // escape.
  if (auto* fault = std::get_if<PatchFault>(&result);
      fault && fault->kind == PatchFaultKind::anchor_miss && block_has_escapes(block)) {
    PlacementResult retry = place_patch_hunks(old_text, unescaped(block));
    if (std::holds_alternative<PatchPlacement>(retry)) {
      result = std::move(retry);
      escapes = true;
    }
  }
  if (auto* fault = std::get_if<PatchFault>(&result)) {
    out->verdict = patch_fault_verdict(fault->kind);
    out->note = fault->kind == PatchFaultKind::no_op ? "the patch changes nothing" : fault->message;
    return;
  }
  // The fault case has returned above, so the variant holds a placement here.
  PatchPlacement& placement = std::get<PatchPlacement>(result);
  out->note = success_note(placement, escapes);
  // The text can be moved only now, since both placement attempts read it.
  out->old_text = std::move(old_text);
  out->new_text = std::move(placement.text);
  out->hunks = placement.hunks;
  out->exact = placement.exact;
  out->normalised = placement.normalised;
  out->reinterpreted = placement.reinterpreted;
}

}  // namespace

std::vector<PatchExpectation> read_patch_expectations(base::JsonIn& in) {
  std::vector<PatchExpectation> out;
  // A null list is read as empty, which turns the drift check off for every file.
  if (in.peek() == base::JsonKind::null) {
    in.read_null();
    return out;
  }
  in.begin_array();
  while (in.next_element()) out.push_back(read_expectation(in));
  return out;
}

PatchPlan patch_plan_blocks(const std::filesystem::path& root, std::string_view answer,
                            const std::vector<std::string>& allowed,
                            const std::vector<PatchExpectation>& expectations) {
  // The root is resolved once, so all blocks are judged against the same folder.
  std::filesystem::path canonical_root = workspace::canonicalize_or_keep(root);
  std::vector<PatchBlock> blocks = parse_patch_blocks(answer);
  PatchPlan plan;
  plan.blocks = blocks.size();
  plan.none = blocks.empty();
  plan.outcomes.reserve(blocks.size());
  for (const PatchBlock& block : blocks) {
    PatchOutcome outcome;
    outcome.rel = block.path;
    outcome.verdict = "ok";
    outcome.mode = block.replace ? "replace" : "anchored";
    // Preset from the parsed block so that a refused patch still reports how many hunks it
    // carried; a success overwrites it with the placement's count.
    outcome.hunks = block.hunks.size();
    judge(canonical_root, block, allowed, expectations, &outcome);
    // Keeps the rule that an outcome other than "ok" carries neither text nor match counts,
    // whichever path judge took.
    if (outcome.verdict != "ok") {
      outcome.old_text.clear();
      outcome.new_text.clear();
      outcome.exact = outcome.normalised = outcome.reinterpreted = 0;
    }
    plan.outcomes.push_back(std::move(outcome));
  }
  return plan;
}

// Writes into an object the caller has opened and will close, so a caller can add keys of its own
// after these twelve.
void write_outcome_fields(base::JsonWriter& out, const PatchOutcome& o) {
  out.key("rel").string(o.rel);
  out.key("path").string(o.path);
  out.key("verdict").string(o.verdict);
  out.key("note").string(o.note);
  out.key("oldText").string(o.old_text);
  out.key("newText").string(o.new_text);
  out.key("hunks").number(o.hunks);
  out.key("exact").number(o.exact);
  out.key("normalised").number(o.normalised);
  out.key("reinterpreted").number(o.reinterpreted);
  out.key("mode").string(o.mode);
  out.key("isNew").boolean(o.is_new);
}

std::string patch_plan_json(const PatchPlan& plan) {
  base::JsonWriter out;
  out.begin_object().key("outcomes").begin_array();
  for (const PatchOutcome& outcome : plan.outcomes) {
    out.begin_object();
    write_outcome_fields(out, outcome);
    out.end_object();
  }
  out.end_array();
  out.key("blocks").number(plan.blocks).key("none").boolean(plan.none).end_object();
  return std::move(out).take();
}

std::string unescape_markdown_line(std::string_view line) {
  constexpr std::string_view kEscapable = "_*#[]()<>`\\+!|";
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Drops a backslash only in front of a listed character and skips past that character, so it
    // is not examined again. `a\_b` becomes `a_b`, `\\_` becomes `\_`, and `\n` or a backslash at
    // the end of the line stays as it is.
    if (line[i] == '\\' && i + 1 < line.size() &&
        kEscapable.find(line[i + 1]) != std::string_view::npos) {
      out.push_back(line[i + 1]);
      ++i;
      continue;
    }
    out.push_back(line[i]);
  }
  return out;
}

std::vector<std::string> unescape_markdown_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) out.push_back(unescape_markdown_line(line));
  return out;
}

bool markdown_escapes_changed(std::string_view line) {
  return unescape_markdown_line(line) != line;
}

}  // namespace qor::patch
