#include "settings/settings_file.h"

#include <mutex>
#include <stdexcept>

#include "core/app_identity.h"
#include "core/app_log.h"
#include "qor/base/app_data.h"
#include "qor/base/json_store.h"

namespace qor::shell {
namespace {

// settings_set runs on the main thread, the hook and companion writers on the runtime: one lock
// keeps their writes from interleaving. It is never taken while SettingsState's lock is held.
std::mutex& save_mutex() {
  static std::mutex mutex;
  return mutex;
}

void warn_state(std::string_view warning) { app_log("state", LogLevel::warn, warning); }

// Only the shape of a stored credential matters when checking whether the file is still a record:
// nothing is decrypted, so nothing is warned about twice.
class StoredAsIs : public CredentialCodec {
 public:
  std::string protect(std::string_view plain) const override { return std::string(plain); }
  std::optional<std::string> unprotect(std::string_view stored) const override {
    return std::string(stored);
  }
};

bool is_settings_text(std::string_view text) { return settings_from_str(text, StoredAsIs()).ok(); }

}  // namespace

std::filesystem::path settings_file_path() {
  return base::app_data_dir(kAppIdentifier) / "settings.json";
}

std::optional<Settings> settings_load(const std::filesystem::path& file,
                                      const CredentialCodec& credentials) {
  auto read = [&](std::string_view text) {
    return base::json_from_text(text, [&](base::JsonIn& in) {
      in.set_elide_strings(true);
      return read_settings(in, credentials);
    });
  };
  return base::json_store_load(file, "settings", read, warn_state);
}

std::optional<Settings> settings_load(const std::filesystem::path& file) {
  return settings_load(file, *user_credential_codec());
}

std::optional<std::string> settings_save(const std::filesystem::path& file,
                                         const Settings& settings,
                                         const CredentialCodec& credentials) {
  std::lock_guard lock(save_mutex());
  // The folder first: protecting a credential may create the key file beside settings.json.
  if (file.has_parent_path()) {
    if (auto failure = base::create_private_dirs(file.parent_path())) return failure;
  }
  if (auto failure =
          base::json_store_keep_refused(file, "settings", is_settings_text, warn_state)) {
    return failure;
  }
  std::string text;
  try {
    text = settings_to_pretty_json(settings, credentials);
  } catch (const std::runtime_error& error) {
    return std::string(error.what());
  }
  return base::json_store_save(file, text, 0600);
}

std::optional<std::string> settings_save(const Settings& settings) {
  return settings_save(settings_file_path(), settings, *user_credential_codec());
}

}  // namespace qor::shell
