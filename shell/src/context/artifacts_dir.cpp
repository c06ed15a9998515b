#include "context/artifacts_dir.h"

#include "core/app_identity.h"
#include "qor/base/app_data.h"

namespace qor::shell {

std::optional<std::filesystem::path> copilot_artifacts_dir(std::string* error) {
  // What lands here goes to or came from a third party: never into whatever folder the program
  // happens to run in.
  std::optional<std::filesystem::path> data = base::known_app_data_dir(kAppIdentifier);
  if (!data) {
    *error = "unknown path";
    return std::nullopt;
  }
  std::filesystem::path folder = *data / "copilot-artifacts";
  if (std::optional<std::string> failure = base::create_private_dirs(folder)) {
    *error = *failure;
    return std::nullopt;
  }
  return folder;
}

}  // namespace qor::shell
