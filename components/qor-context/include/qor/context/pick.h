#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qor/context/scan.h"

namespace qor::context {

struct ContextPick {
  std::vector<ContextFile> picked;  // in the order chosen, each once
  std::vector<std::string> scope;   // empty when the whole workspace was considered
  bool core = false;                // the core-file layer added at least one file
};

// Chooses the files that accompany a prompt. For a scoped request it builds the pick in layers:
// the scope's key documents, path matches, core files (those most imported) and their tests.
// Reads source files for the import counts; never fails.
ContextPick context_pick_files(const std::filesystem::path& root, const ContextScan& scan,
                               std::string_view query, std::uint64_t max_files,
                               const std::vector<std::string>& scope_hint);

// True for a line that imports something (import/from/use/mod/require...).
bool find_import_line(std::string_view line);

double core_score(const ContextFile& file, std::uint64_t import_count);

}  // namespace qor::context
