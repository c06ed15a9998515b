#include <stdexcept>

#include "core/app_identity.h"
#include "qor/base/app_data.h"
#include "qor/base/credential_protection.h"
#include "settings/settings_file.h"

namespace qor::shell {
namespace {

class ProtectorCodec final : public CredentialCodec {
 public:
  explicit ProtectorCodec(std::filesystem::path key_file) : protector_(std::move(key_file)) {}

  std::string protect(std::string_view plain) const override {
    std::string error;
    std::optional<std::string> stored = protector_.protect(plain, &error);
    if (!stored) throw std::runtime_error(error);
    return std::move(*stored);
  }

  std::optional<std::string> unprotect(std::string_view stored) const override {
    return protector_.unprotect(stored);
  }

 private:
  mutable base::CredentialProtector protector_;
};

}  // namespace

std::unique_ptr<CredentialCodec> user_credential_codec() {
  // Made for each use: the application-data folder is read from the environment each time, and
  // the key file is small.
  return std::make_unique<ProtectorCodec>(base::app_data_dir(kAppIdentifier) / "credentials.key");
}

}  // namespace qor::shell
