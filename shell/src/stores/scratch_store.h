#pragma once

// Scratch buffers: notes kept in the editor without a file in the workspace, one small JSON file
// each in the scratch folder of the application-data folder, listed newest first.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/json_reader.h"

namespace qor::shell {

struct Scratch {
  std::string id;
  std::string name;
  std::string content;
  std::uint64_t updated_at = 0;  // whole Unix seconds of the last save
};

// All four keys required, a key given twice refused, other keys skipped.
Scratch read_scratch(base::JsonIn& in);

// The record as compact JSON (the page's form) or pretty (the file form), keys in field order.
std::string scratch_to_json(const Scratch& scratch);
std::string scratch_file_json(const Scratch& scratch);

// 1 to 64 ASCII letters, digits, "-" and "_": safe as a file name.
bool is_scratch_id(std::string_view id);

std::filesystem::path scratch_dir();
// The buffer's file, or nothing for an id that is not valid.
std::optional<std::filesystem::path> scratch_file_path(std::string_view id);

// Every buffer the folder holds, newest first (equal times in listing order). Never fails: files
// that cannot be read or parsed are warned (category "state") and left out.
std::vector<Scratch> scratch_load_all();

// Stores `scratch` with updatedAt now; gives the stored record, or throws CommandError.
Scratch scratch_store_now(Scratch scratch);

// Removes a buffer's file (a file already gone is fine). Gives nothing or the failure.
std::optional<std::string> scratch_remove(std::string_view id);

// Keeps every buffer in `keep` and the `limit` newest others; removes the rest. Gives how many
// were removed.
std::size_t scratch_prune(const std::vector<std::string>& keep, std::uint64_t limit);

// "Bad scratch id: <id>".
std::string bad_scratch_id_text(std::string_view id);

}  // namespace qor::shell
