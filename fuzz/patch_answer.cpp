// An AI answer as the patch engine reads it: patch blocks (or the unified diffs in it), whole-file
// fences, and each block placed against a small fixed file.

#include "fuzz_input.h"
#include "qor/patch/patch_block.h"
#include "qor/patch/placement.h"
#include "qor/patch/wholefile.h"

namespace {

constexpr std::string_view kFile =
    "#include <stdio.h>\n"
    "\n"
    "int main(void) {\n"
    "  int total = 0;\n"
    "  for (int i = 0; i < 10; i++) {\n"
    "    total += i;\n"
    "  }\n"
    "  printf(\"%d\\n\", total);\n"
    "  return 0;\n"
    "}\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view answer = qor::fuzz::as_text(data, size);
  for (const qor::patch::PatchBlock& block : qor::patch::parse_patch_blocks(answer)) {
    (void)qor::patch::place_patch_hunks(kFile, block);
    (void)qor::patch::place_patch_hunks("", block);
  }
  (void)qor::patch::classify_fenced_files(answer);
  return 0;
}
