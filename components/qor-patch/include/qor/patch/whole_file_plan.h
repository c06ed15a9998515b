#pragma once

// The whole-file plan: every whole file an answer carries in code fences judged against the
// workspace on disk. A whole file names no bytes it replaces, so one that arrives twice, that the
// same answer also patches, or that shrinks sharply is held back rather than written over the
// file on disk. Like the patch plan it reads and judges and never writes; no state between calls.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qor/patch/patch_plan.h"
#include "qor/patch/wholefile.h"

namespace qor::patch {

struct WholeFilePlan {
  std::vector<PatchOutcome> outcomes;  // one per fenced file, in answer order
  std::vector<SkippedFence> skipped;
  std::size_t fences = 0;
  bool none = true;  // no outcome
};

WholeFilePlan whole_file_plan_blocks(const std::filesystem::path& root, std::string_view answer,
                                     const std::vector<std::string>& allowed,
                                     const std::vector<PatchExpectation>& expectations);

// The plan as the page's JSON answer {outcomes, skipped, fences, none}; each outcome has the
// twelve common keys then signal, confidence, why, language; each skipped entry language, lines,
// why, line.
std::string whole_file_plan_json(const WholeFilePlan& plan);

}  // namespace qor::patch
