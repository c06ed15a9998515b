#pragma once

// The updater: asks the update endpoints whether a newer release exists, downloads its package,
// verifies the package's minisign signature against the release key before anything else is done
// with it, and installs it beside the running version.
//
// Endpoints: "/api/update/{{target}}-{{arch}}/{{current_version}}" with target "linux" and arch
// "x86_64"; 204 means nothing newer, 200 carries {version, notes?, pub_date?, url, signature},
// the signature being the Base64 of the .minisig text. The endpoints are asked in order; the
// first that answers decides.
//
// Install: the package (a .tar.gz with one top folder) is unpacked into versions/<version> of the
// install folder, then the install folder's `current` link is switched to it by one rename. Until
// that rename the running version stays what `current` names.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qor/base/outcome.h"
#include "qor/diag/minisign.h"
#include "qor/diag/semver.h"

namespace qor::diag {

inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;
inline constexpr std::string_view kLatestVersion = "You're on the latest version.";
inline constexpr std::string_view kProgramName = "qor_shell";

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the two-line minisign public-key file
  std::string running_version;
  std::filesystem::path install_dir;  // holds versions/ and current
};

struct UpdateRecord {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // Base64 of the .minisig text
};

class Updater {
 public:
  // Fails with "the updater has no update endpoints", "the updater's public key is not usable"
  // or "the running version is not a version: <v>".
  static base::Outcome<Updater> build(UpdaterConfig config);

  // A newer release, or nothing when the service has none. Failures: "network error: " + the
  // client's text, "the update service answered <code> <reason>", "the update service's answer
  // is not a release: " + the reader's text (each from the last endpoint asked).
  base::Outcome<std::optional<UpdateRecord>> check() const;

  // Downloads, verifies and installs `record`; gives the path of the new version's program
  // (through `current`). `before_switch` runs after unpacking, before the link is switched; a
  // failure it gives ends the install there (tests use it).
  base::Outcome<std::filesystem::path> download_and_install(
      const UpdateRecord& record,
      const std::function<std::optional<std::string>()>& before_switch = {}) const;

  // The checks of a downloaded package: the signature's key and content, then the version the
  // signature's trusted comment names, which must be the announced one and newer than the
  // running one.
  std::optional<std::string> verify_package(const std::filesystem::path& package,
                                            const UpdateRecord& record) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  Updater(UpdaterConfig config, MinisignKey key, SemVer running)
      : config_(std::move(config)), key_(key), running_(std::move(running)) {}
  UpdaterConfig config_;
  MinisignKey key_;
  SemVer running_;
};

// "{{target}}", "{{arch}}" and "{{current_version}}" filled in.
std::string endpoint_url(std::string_view pattern, std::string_view version);
// The install folder: ${XDG_DATA_HOME:-$HOME/.local/share} joined with `identifier`.
std::filesystem::path install_dir_for(std::string_view identifier);

}  // namespace qor::diag
