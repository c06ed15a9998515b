/*
 * Settles which addresses the pane may use and which folders it works with. The addresses come
 * from the command line and environment on first use and then stay fixed for the process, while
 * the folders are worked out on each call.
 */
#include "copilot/pane_setup.h"

#include <cstdio>
#include <cstdlib>

#include "context/artifacts_dir.h"
#include "copilot/pane_channels.h"
#include "core/app_identity.h"
#include "qor/base/app_data.h"

namespace qor::shell::pane {

const copilot::PaneAddresses& addresses(const App& app) {
  // Initialised once, even when several threads arrive together; the `app` of later calls is not
  // looked at.
  static const copilot::PaneAddresses chosen = [&app] {
    bool automation = false;
    for (const std::string& arg : app.args) automation = automation || arg == "--automation";
    base::Outcome<copilot::PaneAddresses> made = copilot::pane_addresses(
        automation, std::getenv("QOR_COPILOT_URL"), std::getenv("QOR_COPILOT_SIGNIN_HOSTS"));
    if (made) return std::move(made).value();
    // A broken override must not point the pane anywhere else: the built-in address stays.
    std::fprintf(stderr, "copilot: %s\n", made.error().c_str());
    // Taken without a check, so the built-in addresses must always be valid.
    return copilot::pane_addresses(false, nullptr, nullptr).value();
  }();
  return chosen;
}

base::Outcome<std::filesystem::path> profile_dir() {
  std::optional<std::filesystem::path> data = base::known_app_data_dir(kAppIdentifier);
  if (!data) return base::Outcome<std::filesystem::path>::failure("unknown path");
  std::filesystem::path folder = *data / "copilot-profile";
  // A returned value is the failure sentence; empty means the folder is ready.
  if (auto failure = base::create_private_dirs(folder)) {
    return base::Outcome<std::filesystem::path>::failure(*failure);
  }
  return base::Outcome<std::filesystem::path>::success(std::move(folder));
}

std::filesystem::path capture_dir() {
  std::string error;
  std::optional<std::filesystem::path> folder = copilot_artifacts_dir(&error);
  if (!folder) fail(error);
  return *folder;
}

}  // namespace qor::shell::pane
