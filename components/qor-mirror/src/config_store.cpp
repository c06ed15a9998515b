/*
 * Keeps the list of mirror records in one JSON file. Loading falls back to an empty list, with a
 * warning when the file is there but cannot be read or parsed, and saving returns an error text or
 * nullopt. A change runs load, the caller's edit and save under one lock.
 */
#include "qor/mirror/config_store.h"

#include <system_error>

#include "qor/base/app_data.h"
#include "qor/base/atomic_file.h"
#include "qor/mirror/manifest.h"

namespace qor::mirror {

namespace fs = std::filesystem;

std::vector<MirrorConfig> mirror_config_load(const fs::path& file, const StoreWarning& warn) {
  std::error_code ec;
  if (fs::status(file, ec).type() == fs::file_type::not_found || ec) return {};
  std::string error;
  std::optional<std::string> text = base::read_utf8_file(file, &error);
  if (!text) {
    warn("conversation mirrors: could not read " + file.string() + " (" + error +
         ") \xe2\x80\x94 using defaults");
    return {};
  }
  std::string_view body = *text;
  // A UTF-8 byte order mark is three bytes long and no part of the JSON, so it goes before
  // parsing.
  if (body.starts_with("\xef\xbb\xbf")) body.remove_prefix(3);
  auto parsed = parse_configs(body);
  if (!parsed) {
    warn("conversation mirrors: " + file.string() + " is not valid JSON (" + parsed.error() +
         ") \xe2\x80\x94 falling back to defaults, and this file will be overwritten on the next "
         "save");
    return {};
  }
  return std::move(parsed).value();
}

std::optional<std::string> mirror_config_save(const fs::path& file,
                                              const std::vector<MirrorConfig>& list) {
  if (file.has_parent_path()) {
    if (auto failed = base::create_private_dirs(file.parent_path())) return failed;
  }
  return base::write_store_file_atomic(file, configs_text(list));
}

std::optional<std::string> mirror_config_update(
    const fs::path& file, const StoreWarning& warn,
    const std::function<bool(std::vector<MirrorConfig>&)>& change) {
  std::string error;
  // Taken before the load and held until return, so two updates cannot overwrite each other's
  // records.
  std::optional<StoreLock> lock = StoreLock::take(file, &error);
  if (!lock) return "could not lock " + file.string() + ": " + error;
  std::vector<MirrorConfig> list = mirror_config_load(file, warn);
  // A false from change leaves the file untouched and still counts as success.
  if (!change(list)) return std::nullopt;
  return mirror_config_save(file, list);
}

}  // namespace qor::mirror
