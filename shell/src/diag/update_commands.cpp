// The update and release-notes commands: whether a newer release exists, installing it with a
// restart into it, and the release notes of the running build.

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "core/app_config.h"
#include "core/app_identity.h"
#include "core/app_log.h"
#include "core/command.h"
#include "core/runtime.h"
#include "diag/diag.h"
#include "qor/base/app_data.h"
#include "qor/base/json_writer.h"
#include "qor/base/process.h"
#include "qor/diag/release_notes.h"
#include "qor/diag/restart.h"
#include "qor/diag/updater.h"

namespace qor::shell {
namespace {

using nlohmann::json;

// The updater section of the configuration.
constexpr std::string_view kUpdateEndpoints[] = {
    "https://updates.scrivlet.app/api/update/{{target}}-{{arch}}/{{current_version}}",
    "https://updates-mirror.scrivlet.app/api/update/{{target}}-{{arch}}/{{current_version}}",
};
// Base64 of the release key's minisign public-key file.
constexpr std::string_view kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTBGNTQ3OTQzRTgyMDRGNQpSV1QxQklJK2xFZjFF"
    "Q3A1MjhKNVhJb0N1ZmlOUXdUdG9reGVkNUtFaFNaTHZkMXVtMjFCME1pMgo=";
constexpr std::string_view kReleaseNotesBase = "https://updates.scrivlet.app";

// A test-only replacement of a compiled value, read only when started with --automation.
std::optional<std::string> automation_value(const App& app, const char* name) {
  if (!diag_automation(app)) return std::nullopt;
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

diag::UpdaterConfig updater_config(const App& app) {
  diag::UpdaterConfig config;
  if (auto endpoints = automation_value(app, "QOR_UPDATE_ENDPOINTS")) {
    std::istringstream words(*endpoints);
    for (std::string word; words >> word;) config.endpoints.push_back(word);
  } else {
    config.endpoints.assign(std::begin(kUpdateEndpoints), std::end(kUpdateEndpoints));
  }
  config.pubkey = automation_value(app, "QOR_UPDATE_PUBKEY").value_or(std::string(kUpdatePubkey));
  config.running_version = std::string(app_version_string());
  config.install_dir = diag::install_dir_for(kAppIdentifier);
  return config;
}

std::filesystem::path whats_new_file() {
  return diag::whats_new_path(base::app_data_dir(kAppIdentifier));
}

// Each call builds its own updater from the configuration; a section it cannot use fails.
diag::Updater build_updater(const App& app) {
  auto updater = diag::Updater::build(updater_config(app));
  if (!updater) throw CommandError(updater.error());
  return std::move(updater).value();
}

// The replies of check_for_updates that never come: the process restarts instead. Kept, so the
// page's call stays pending rather than being answered as forgotten.
void keep_unanswered(Reply reply) {
  static std::mutex mutex;
  static std::vector<Reply> kept;
  std::lock_guard lock(mutex);
  kept.push_back(std::move(reply));
}

json update_available(Invocation& call) {
  const App& app = call.app();
  call.on_pool([&app]() -> json {
    auto found = build_updater(app).check();
    if (!found) throw CommandError(found.error());
    if (!found.value()) return nullptr;
    return found.value()->version;
  });
  return nullptr;
}

json check_for_updates(Invocation& call) {
  App& app = call.app();
  Reply reply = call.defer();
  run_blocking([&app, reply] {
    try {
      diag::Updater updater = build_updater(app);
      auto found = updater.check();
      if (!found) return reply.reject(found.error());
      if (!found.value()) return reply.resolve(std::string(diag::kLatestVersion));
      const diag::UpdateRecord& record = *found.value();
      app_log("update", LogLevel::info, "Installing update " + record.version);
      // The new version's first start finds its notes without asking the service.
      if (record.notes)
        (void)diag::whats_new_save(whats_new_file(), {record.version, *record.notes});
      auto installed = updater.download_and_install(record);
      if (!installed) return reply.reject(installed.error());
      auto line = diag::update_restart_command_line(installed.value().string(), app.args);
      base::SpawnOptions options;
      options.program = line.front();
      options.args.assign(line.begin() + 1, line.end());
      if (auto failure = diag_launch(app, options)) {
        return reply.reject("could not start the new version: " + *failure);
      }
      keep_unanswered(reply);
      app.close.force_close("restarting into version " + record.version);
    } catch (const std::exception& e) {
      reply.reject(e.what());
    }
  });
  return nullptr;
}

json whats_new(Invocation& call) {
  bool fetch_remote = call.arg<bool>("fetchRemote");
  const App& app = call.app();
  call.on_pool_text([&app, fetch_remote] {
    std::string running(app_version_string());
    std::string base =
        automation_value(app, "QOR_RELEASE_NOTES_URL").value_or(std::string(kReleaseNotesBase));
    auto reply = diag::whats_new(whats_new_file(), running, fetch_remote, [&] {
      return diag::fetch_release_notes(diag::release_notes_url(base, running));
    });
    if (!reply) throw CommandError(reply.error());
    if (!reply.value()) return std::string("null");
    base::JsonWriter w;
    w.begin_object().key("version").string(reply.value()->version);
    w.key("notes").string(reply.value()->notes).end_object();
    return std::move(w).take();
  });
  return nullptr;
}

}  // namespace

QOR_REGISTER_COMMAND(update_available, update_available);
QOR_REGISTER_COMMAND(check_for_updates, check_for_updates);
QOR_REGISTER_COMMAND(whats_new, whats_new);

}  // namespace qor::shell
