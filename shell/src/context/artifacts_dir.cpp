#include "context/artifacts_dir.h"

#include "core/app_identity.h"
#include "qor/base/app_data.h"

namespace qor::shell {

std::optional<std::filesystem::path> copilot_artifacts_dir(std::string* error) {
  std::filesystem::path folder = base::app_data_dir(kAppIdentifier) / "copilot-artifacts";
  if (std::optional<std::string> failure = base::create_private_dirs(folder)) {
    *error = *failure;
    return std::nullopt;
  }
  return folder;
}

}  // namespace qor::shell
