// The page's patch commands: patch_plan (patch blocks and unified diffs) and whole_file_plan
// (whole files in code fences). Each reads its arguments, runs the plan of the patch engine as
// one job on the blocking pool and answers with its JSON. Nothing here writes a file.

#include <nlohmann/json.hpp>

#include "core/command.h"
#include "qor/base/json_reader.h"
#include "qor/patch/patch_plan.h"
#include "qor/patch/whole_file_plan.h"

namespace qor::shell {
namespace {

struct PlanArgs {
  std::string root;
  std::string answer;
  std::vector<std::string> allowed;
  std::vector<patch::PatchExpectation> expect;
};

// In the order root, answer, allowed, expect; allowed and expect may be absent or null.
PlanArgs read_plan_args(Invocation& call) {
  PlanArgs args;
  args.root = call.arg<std::string>("root");
  args.answer = call.arg<std::string>("answer");
  if (auto allowed = call.opt<std::vector<std::string>>("allowed")) args.allowed = *allowed;
  if (auto expect = call.opt<nlohmann::json>("expect")) {
    auto read = base::json_from_value(*expect, patch::read_patch_expectations);
    if (!read) call.invalid_arg("expect", read.error());
    args.expect = std::move(*read);
  }
  return args;
}

// Answers the call with the JSON text `plan` gives from the blocking pool.
void answer_plan(Invocation& call, PlanArgs args, std::string (*plan)(const PlanArgs& args)) {
  call.on_pool_text([args = std::move(args), plan] { return plan(args); });
}

nlohmann::json patch_plan(Invocation& call) {
  answer_plan(call, read_plan_args(call), [](const PlanArgs& a) {
    return patch::patch_plan_json(patch::patch_plan_blocks(a.root, a.answer, a.allowed, a.expect));
  });
  return nullptr;
}

nlohmann::json whole_file_plan(Invocation& call) {
  answer_plan(call, read_plan_args(call), [](const PlanArgs& a) {
    return patch::whole_file_plan_json(
        patch::whole_file_plan_blocks(a.root, a.answer, a.allowed, a.expect));
  });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(patch_plan, patch_plan);
QOR_REGISTER_COMMAND(whole_file_plan, whole_file_plan);

}  // namespace qor::shell
