#include "stores/conversation_store.h"

#include <dirent.h>
#include <errno.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

#include "core/app_identity.h"
#include "qor/base/app_data.h"
#include "qor/base/atomic_file.h"
#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"
#include "qor/base/time.h"
#include "stores/store_lock.h"
#include "stores/workspace_key.h"

namespace qor::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPlainIdLimit = 96;
constexpr std::string_view kIndexName = "index.json";

bool plain_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

fs::path legacy_file(const fs::path& base, const std::string& key) {
  return base / (key + ".json");
}

fs::path lock_file(const fs::path& base, const std::string& key) {
  // Keys never start with a dot, so the lock cannot stand in the place of a store of its own.
  return base / ("." + key + ".lock");
}

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Reads and parses one file, or adds "<path>: <reason>" to `warnings`.
std::optional<nlohmann::json> read_json_file(const fs::path& path,
                                             std::vector<std::string>& warnings) {
  std::string error;
  std::optional<std::string> text = base::read_utf8_file(path, &error);
  if (!text) {
    warnings.push_back(fmt::format("{}: {}", path.string(), error));
    return std::nullopt;
  }
  base::JsonResult<nlohmann::json> parsed = convstore_parse(*text);
  if (!parsed) {
    warnings.push_back(fmt::format("{}: {}", path.string(), parsed.error()));
    return std::nullopt;
  }
  return std::move(parsed).value();
}

// The names in `folder`, or nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_names(const fs::path& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

void retire_legacy(const fs::path& base, const std::string& key) {
  fs::path legacy = legacy_file(base, key);
  if (!exists_no_follow(legacy)) return;
  // A failure leaves the old file to be read again; nothing is lost by ignoring it.
  std::rename(legacy.c_str(), (base / (key + ".legacy.json")).c_str());
}

std::string index_text(const std::vector<std::string>& order, const std::string& root) {
  base::JsonWriter writer;
  writer.begin_object().key("order").begin_array();
  for (const std::string& id : order) writer.string(id);
  writer.end_array().key("root").string(root).key("saved_at").number(base::unix_now_secs());
  writer.end_object();
  return std::move(writer).take();
}

// Writes one conversation as its own file in `folder`, which exists.
std::optional<std::string> write_conversation(const fs::path& folder, const std::string& id,
                                              const nlohmann::json& conversation) {
  return base::write_store_file_atomic(folder / conversation_file_name(id),
                                       base::json_compact(conversation), std::nullopt,
                                       base::StaleTemps::kCallerSweeps);
}

// The older single-file form's conversations that this save does not write itself, into the
// existing `folder`.
std::optional<std::string> migrate_legacy(const fs::path& base, const std::string& key,
                                          const fs::path& folder,
                                          const std::set<std::string>& changed) {
  std::string ignored;
  std::optional<std::string> text = base::read_utf8_file(legacy_file(base, key), &ignored);
  if (!text) return std::nullopt;
  base::JsonResult<nlohmann::json> legacy = convstore_parse(*text);
  if (!legacy || !legacy->is_object()) return std::nullopt;
  auto conversations = legacy->find("conversations");
  if (conversations == legacy->end() || !conversations->is_array()) return std::nullopt;
  for (const nlohmann::json& conversation : *conversations) {
    std::optional<std::string> id = conversation_id(conversation);
    if (!id || changed.count(*id) != 0) continue;
    if (auto failure = write_conversation(folder, *id, conversation)) return failure;
  }
  return std::nullopt;
}

void sweep(const fs::path& folder, const std::vector<std::string>& order) {
  std::set<std::string> keep;
  for (const std::string& id : order) keep.insert(conversation_file_name(id));
  std::optional<std::vector<std::string>> names = list_names(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    if (name == kIndexName || keep.count(name) != 0) continue;
    // Only our own kinds of file: whatever else a user put here stays.
    if (name.ends_with(".json") || name.ends_with(".tmp")) unlink((folder / name).c_str());
  }
}

// The write path of save and patch. The caller holds the workspace's lock.
std::optional<std::string> save_locked(const fs::path& base, const std::string& key,
                                       const std::string& root,
                                       const std::vector<std::string>& order,
                                       const nlohmann::json& conversations, StoreLock& lock) {
  fs::path folder = base / key;
  if (order.empty()) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) return base::os_error_text(error.value());
    retire_legacy(base, key);
    lock.remove_file();
    return std::nullopt;
  }

  static const nlohmann::json kNone = nlohmann::json::array();
  const nlohmann::json& given = conversations.is_array() ? conversations : kNone;
  std::set<std::string> changed;
  for (const nlohmann::json& conversation : given) {
    if (auto id = conversation_id(conversation)) changed.insert(*id);
  }
  // The folder is made once here; every file of this save is written straight into it.
  if (auto failure = base::create_private_dirs(folder)) return failure;
  if (!exists_no_follow(folder / kIndexName)) {
    if (auto failure = migrate_legacy(base, key, folder, changed)) return failure;
  }
  for (const nlohmann::json& conversation : given) {
    std::optional<std::string> id = conversation_id(conversation);
    if (!id) continue;
    if (auto failure = write_conversation(folder, *id, conversation)) return failure;
  }
  // Only now that every conversation file is in place does the index name them.
  if (auto failure = base::write_store_file_atomic(folder / kIndexName, index_text(order, root),
                                                   std::nullopt, base::StaleTemps::kCallerSweeps)) {
    return failure;
  }
  retire_legacy(base, key);
  sweep(folder, order);
  return std::nullopt;
}

std::optional<std::string> save(const fs::path& base, const std::string& key,
                                const std::string& root, const std::vector<std::string>& order,
                                const nlohmann::json& conversations) {
  if (auto failure = base::create_private_dirs(base)) return failure;
  std::string error;
  std::optional<StoreLock> lock = StoreLock::acquire(lock_file(base, key), &error);
  if (!lock) return error;
  return save_locked(base, key, root, order, conversations, *lock);
}

LoadedConversations load_legacy(const fs::path& base, const std::string& key) {
  LoadedConversations loaded;
  fs::path legacy = legacy_file(base, key);
  struct stat st {};
  if (stat(legacy.c_str(), &st) != 0 && errno == ENOENT) return loaded;
  std::optional<nlohmann::json> value = read_json_file(legacy, loaded.warnings);
  if (!value || !value->is_object()) return loaded;
  auto conversations = value->find("conversations");
  if (conversations == value->end() || !conversations->is_array()) return loaded;
  for (nlohmann::json& conversation : *conversations) {
    loaded.conversations.push_back(std::move(conversation));
  }
  return loaded;
}

// Every conversation file of a folder whose index is damaged, the one written longest ago first.
void load_by_listing(const fs::path& folder, LoadedConversations& loaded) {
  std::optional<std::vector<std::string>> names = list_names(folder);
  if (!names) return;
  struct Found {
    std::int64_t written_ms;  // file times are compared in whole milliseconds everywhere
    nlohmann::json value;
  };
  std::vector<Found> found;
  for (const std::string& name : *names) {
    if (name == kIndexName || fs::path(name).extension() != ".json") continue;
    fs::path file = folder / name;
    std::optional<nlohmann::json> value = read_json_file(file, loaded.warnings);
    if (!value) continue;
    found.push_back({base::file_modified_ms(file).value_or(0), std::move(*value)});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.written_ms < b.written_ms; });
  for (Found& one : found) loaded.conversations.push_back(std::move(one.value));
}

}  // namespace

fs::path agent_sessions_dir() { return base::app_data_dir(kAppIdentifier) / "agent-sessions"; }

std::string conversation_file_name(std::string_view id) {
  bool plain = !id.empty() && id.size() <= kPlainIdLimit && id.front() != '.' && id != "index" &&
               std::all_of(id.begin(), id.end(), plain_id_char);
  if (plain) return std::string(id) + ".json";
  return fmt::format("h-{:016x}.json", fnv1a_64(id));
}

std::optional<std::string> conversation_id(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return id->get<std::string>();
}

std::optional<std::string> convstore_write_atomic(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto failure = base::create_private_dirs(path.parent_path())) return failure;
  }
  return base::write_store_file_atomic(path, bytes);
}

base::JsonResult<nlohmann::json> convstore_parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return base::json_parse(text);
}

std::optional<std::string> agent_sessions_save_job(const fs::path& base, const std::string& key,
                                                   const std::string& root,
                                                   const nlohmann::json& conversations) {
  std::vector<std::string> order;
  if (conversations.is_array()) {
    for (const nlohmann::json& conversation : conversations) {
      if (auto id = conversation_id(conversation)) order.push_back(std::move(*id));
    }
  }
  return save(base, key, root, order, conversations);
}

std::optional<std::string> agent_sessions_patch_job(const fs::path& base, const std::string& key,
                                                    const std::string& root,
                                                    const std::vector<std::string>& order,
                                                    const nlohmann::json& changed) {
  return save(base, key, root, order, changed);
}

LoadedConversations agent_sessions_load_job(const fs::path& base, const std::string& key) {
  LoadedConversations loaded;
  fs::path folder = base / key;
  // Nothing was ever saved: no lock file is made for a folder that only looked.
  if (!exists_no_follow(folder) && !exists_no_follow(legacy_file(base, key))) return loaded;
  // A save running beside this load in another window would otherwise sweep files between the
  // read of the index and the read of the files it names. When the lock cannot be had the load
  // still reads what is there.
  std::string ignored;
  std::optional<StoreLock> lock = StoreLock::acquire(lock_file(base, key), &ignored);

  fs::path index_path = folder / kIndexName;
  std::string error;
  std::optional<std::string> index_text = base::read_utf8_file(index_path, &error);
  // Only a folder that never had an index is read from the older single file. An index that is
  // there but cannot be read (not UTF-8, no permission) is as damaged as one that does not parse:
  // answering nothing for it would let the page's next save sweep away every conversation file.
  if (!index_text && !exists_no_follow(index_path)) return load_legacy(base, key);
  base::JsonResult<nlohmann::json> index =
      index_text ? convstore_parse(*index_text)
                 : base::JsonResult<nlohmann::json>::failure(std::move(error));
  // An index that parses but names no order is damaged the same way.
  if (index && !(index->is_object() && index->contains("order") && index->at("order").is_array())) {
    index = base::JsonResult<nlohmann::json>::failure("the index holds no \"order\" list");
  }
  if (!index) {
    loaded.warnings.push_back(fmt::format("{}: {}", index_path.string(), index.error()));
    load_by_listing(folder, loaded);
    return loaded;
  }
  const nlohmann::json& order = index->at("order");
  for (const nlohmann::json& id : order) {
    if (!id.is_string()) continue;
    fs::path file = folder / conversation_file_name(id.get_ref<const std::string&>());
    if (auto value = read_json_file(file, loaded.warnings)) {
      loaded.conversations.push_back(std::move(*value));
    }
  }
  return loaded;
}

}  // namespace qor::shell
