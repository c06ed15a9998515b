#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace qor::shell::testing {

// Stands in for the user's credential protection: "sealed:" and the text reversed; "sealed:!"
// stands for a value sealed with a key this user does not have.
class FakeCredentials : public CredentialCodec {
 public:
  std::string protect(std::string_view plain) const override {
    return "sealed:" + std::string(plain.rbegin(), plain.rend());
  }
  std::optional<std::string> unprotect(std::string_view stored) const override {
    if (!stored.starts_with("sealed:")) return std::string(stored);
    stored.remove_prefix(7);
    if (stored == "!") return std::nullopt;
    return std::string(stored.rbegin(), stored.rend());
  }
};

}  // namespace qor::shell::testing
