/*
 * Writes the JSON file that tells local clients which socket and secret to use, and removes it
 * again. The secret also marks ownership: remove_hook_file_if_ours deletes the file only while it
 * still holds the caller's secret.
 */
#include "qor/hook/hook_file.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "qor/base/app_data.h"
#include "qor/base/atomic_file.h"
#include "qor/base/hmac.h"
#include "qor/base/json_writer.h"

namespace qor::hook {

std::string hook_file_text(const HookFile& file) {
  base::JsonWriter writer(base::JsonWriter::Layout::pretty);
  writer.begin_object();
  writer.key("protocol").number(1u);
  writer.key("features").begin_array().string("lookup").string("focus").end_array();
  writer.key("socket").string(file.socket);
  writer.key("secret").string(file.secret);
  writer.key("pid").number(file.pid);
  writer.key("started_at").number(file.started_at);
  writer.end_object();
  return std::move(writer).take();
}

std::optional<std::string> write_hook_file(const std::filesystem::path& path,
                                           const HookFile& file) {
  // The folder must exist before the file can be written. A returned string is the failure; an
  // empty result means the file was written.
  if (auto failure = base::create_private_dirs(path.parent_path())) return failure;
  return base::write_file_atomic(path, hook_file_text(file), base::kCredentialFileMode);
}

void remove_hook_file_if_ours(const std::filesystem::path& path, const std::string& secret) {
  std::string error;
  auto text = base::read_file(path, &error);
  if (!text) return;
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // file is left in place.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_object()) return;
  auto held = value.find("secret");
  if (held == value.end() || !held->is_string()) return;
  // A different secret means another instance has since written the file, and deleting it would
  // hide that instance from its clients.
  if (!base::constant_time_equal(held->get_ref<const std::string&>(), secret)) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace qor::hook
