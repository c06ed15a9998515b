#pragma once

// The agent conversations of each workspace folder, kept below the application-data folder:
//
//   agent-sessions/<workspace key>/<file name of id>   one conversation, compact JSON
//   agent-sessions/<workspace key>/index.json          {"order":[ids],"root":...,"saved_at":secs}
//   agent-sessions/<workspace key>.json                the older single-file form, read until the
//                                                      first save, then renamed to
//   agent-sessions/<workspace key>.legacy.json         (never read again)
//   agent-sessions/.<workspace key>.lock               held by every job on that folder
//
// A conversation is any JSON value; only objects with a non-empty string "id" are stored, and
// apart from that id the store never looks inside. Every file is replaced whole by a rename, and
// the jobs of one folder hold its lock, so neither another thread nor another window of the
// program ever meets (or sweeps away) half of a save. The jobs block: run them on the pool.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qor/base/json_reader.h"

namespace qor::shell {

// The root of the store ("agent-sessions" in the application-data folder).
std::filesystem::path agent_sessions_dir();

// The file name an id is stored under: the id and ".json" when it is 1 to 96 ASCII letters,
// digits, "-", "." and "_" not starting with "." (and is not "index", whose file is the index's);
// otherwise "h-", the FNV-1a hash of the id as 16 hexadecimal digits, and ".json".
std::string conversation_file_name(std::string_view id);

// The "id" of an object whose "id" is a non-empty string.
std::optional<std::string> conversation_id(const nlohmann::json& value);

// Writes `bytes` as the whole of `path` through a temporary sibling and a rename, creating the
// missing folders above it, as a store file (base::write_store_file_atomic: links written through,
// files the user may not write refused, stale temporary siblings of the folder swept). Gives
// nothing, or the failure: the system's description alone for a folder that cannot be made, else
// one naming the file.
std::optional<std::string> convstore_write_atomic(const std::filesystem::path& path,
                                                  std::string_view bytes);

// One JSON value, after dropping one leading byte-order mark; the failure names the fault's kind,
// line and column.
base::JsonResult<nlohmann::json> convstore_parse(std::string_view text);

struct LoadedConversations {
  std::vector<nlohmann::json> conversations;
  // "<path of the file>: <what went wrong>", one per file left out.
  std::vector<std::string> warnings;
};

// The store folder `base`, the workspace `key`, the `root` text as the page gave it. Each gives
// nothing on success or the first failure as one sentence.
//
// Save: the stored list becomes exactly `conversations` (those with an id, in their order).
std::optional<std::string> agent_sessions_save_job(const std::filesystem::path& base,
                                                   const std::string& key, const std::string& root,
                                                   const nlohmann::json& conversations);
// Patch: `order` is the whole new order; only `changed` is rewritten, ids missing from the order
// lose their files. An empty order removes the workspace's whole store.
std::optional<std::string> agent_sessions_patch_job(const std::filesystem::path& base,
                                                    const std::string& key, const std::string& root,
                                                    const std::vector<std::string>& order,
                                                    const nlohmann::json& changed);
// Load: the stored conversations in the stored order; never fails (unreadable files become
// warnings and are left out).
LoadedConversations agent_sessions_load_job(const std::filesystem::path& base,
                                            const std::string& key);

}  // namespace qor::shell
