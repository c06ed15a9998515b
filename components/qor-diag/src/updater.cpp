/*
 * Looks for a newer release and decides whether a downloaded package may be installed. An Updater
 * comes from build, which checks the configuration once and keeps the decoded key and parsed
 * running version for the later calls. check asks the endpoints in turn for a release record, and
 * verify_package then holds a package file against such a record. The release's word is not enough
 * by itself: the version is compared with the running one both when announced and again when
 * verified.
 */
#include "qor/diag/updater.h"

#include <array>
#include <cstdlib>

#include "qor/base/base64.h"
#include "qor/base/json_reader.h"
#include "qor/diag/http.h"

namespace qor::diag {
namespace {

constexpr std::array<std::string_view, 5> kRecordKeys = {"version", "notes", "pub_date", "url",
                                                         "signature"};
// Bits 0, 3 and 4 are set, for version, url and signature. The two clear bits are the keys read as
// optional strings. The key order also fixes the `field` numbers in parse_release.
const base::JsonRecordShape kRecordShape{"UpdateRecord", kRecordKeys, 0b11001};

base::Outcome<UpdateRecord> parse_release(std::string_view text) {
  auto read = [](base::JsonIn& in) {
    UpdateRecord record;
    base::read_record(in, kRecordShape, [&](std::size_t field) {
      switch (field) {
        case 0:
          record.version = in.read_string();
          break;
        case 1:
          record.notes = in.read_optional_string();
          break;
        case 2:
          record.pub_date = in.read_optional_string();
          break;
        case 3:
          record.url = in.read_string();
          break;
        default:
          record.signature = in.read_string();
      }
    });
    return record;
  };
  auto result = base::json_from_text(text, read);
  if (!result) return base::Outcome<UpdateRecord>::failure(result.error());
  return base::Outcome<UpdateRecord>::success(std::move(result).value());
}

// `from` must not be empty, or the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Moves past the inserted text, so a replacement that itself contains `from` is not replaced
    // again.
    at += to.size();
  }
}

}  // namespace

// For version 1.2.0, "{{target}}-{{arch}}/{{current_version}}" becomes "linux-x86_64/1.2.0". The
// version goes in last and exactly as given.
std::string endpoint_url(std::string_view pattern, std::string_view version) {
  std::string url(pattern);
  replace_all(url, "{{target}}", "linux");
  replace_all(url, "{{arch}}", "x86_64");
  replace_all(url, "{{current_version}}", version);
  return url;
}

// Only works out the path and creates nothing. With HOME as /home/u and no usable XDG_DATA_HOME,
// "app" gives /home/u/.local/share/app; without HOME the path is relative to the working folder.
std::filesystem::path install_dir_for(std::string_view identifier) {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // A relative or empty value counts as unset, as the XDG rules say.
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base =
        std::filesystem::path(home != nullptr && home[0] != '\0' ? home : ".") / ".local" / "share";
  }
  return base / std::string(identifier);
}

// Refuses a configuration the other methods could not work with, so they can use key_ and running_
// without checking again.
base::Outcome<Updater> Updater::build(UpdaterConfig config) {
  using Result = base::Outcome<Updater>;
  if (config.endpoints.empty()) return Result::failure("the updater has no update endpoints");
  auto key_text = base::base64_decode(config.pubkey);
  // A key that is not base64 and one that decodes to something else end in the same refusal below.
  auto key = key_text ? parse_minisign_key(*key_text) : std::nullopt;
  if (!key) return Result::failure("the updater's public key is not usable");
  auto running = parse_semver(config.running_version);
  if (!running)
    return Result::failure("the running version is not a version: " + config.running_version);
  return Result::success(Updater(std::move(config), *key, std::move(*running)));
}

// Success with a record means a newer release, success without one means there is none, and
// failure means no endpoint gave a usable answer. A failing endpoint passes the question on to the
// next, but the first usable answer is final, even when it is "no update".
base::Outcome<std::optional<UpdateRecord>> Updater::check() const {
  using Result = base::Outcome<std::optional<UpdateRecord>>;
  std::string last_failure;
  for (const std::string& pattern : config_.endpoints) {
    HttpGet request;
    request.url = endpoint_url(pattern, config_.running_version);
    request.accept = "application/json";
    auto answer = http_get(request);
    if (!answer) {
      last_failure = answer.error();
      continue;
    }
    long status = answer.value().status;
    // 204 is an answer, not a failure, so the remaining endpoints are not asked.
    if (status == 204) return Result::success(std::nullopt);
    if (status != 200) {
      last_failure = "the update service answered " + status_text(status);
      continue;
    }
    auto record = parse_release(answer.value().body);
    if (!record) {
      last_failure = "the update service's answer is not a release: " + record.error();
      continue;
    }
    // Only a newer release counts; an announcement of this version or an older one is none.
    auto announced = parse_semver(record.value().version);
    if (!announced) {
      last_failure = "the update service's answer is not a release: the version " +
                     record.value().version + " is not a version";
      continue;
    }
    // Equal counts as no update, and so does a pre-release of the running version: 1.2.0-rc.1
    // sorts below 1.2.0.
    if (compare_semver(*announced, running_) <= 0) return Result::success(std::nullopt);
    return Result::success(std::move(record).value());
  }
  // Reached only after every endpoint has failed. build refuses an empty list, so there is a
  // failure text to return, that of the last endpoint tried.
  return Result::failure(last_failure);
}

// Returns nothing when the package may be installed, otherwise the reason for refusing it.
std::optional<std::string> Updater::verify_package(const std::filesystem::path& package,
                                                   const UpdateRecord& record) const {
  auto text = base::base64_decode(record.signature);
  auto signature = text ? parse_minisign_signature(*text) : std::nullopt;
  // The signature is checked before its trusted comment is read below, since that comment proves
  // nothing until the signature holds. A signature that cannot be decoded gets the same answer as
  // one that does not match.
  if (!signature || !minisign_verify_file(key_, *signature, package)) {
    return std::string(kSignatureDoesNotVerify);
  }
  // The service only announces a version; the signature must say the package is that version,
  // or an older signed package could be passed off as new.
  auto signed_as = signed_version(signature->trusted_comment);
  // The signed version must equal the record's exactly, so 1.3.0 does not stand in for 1.3.0+b
  // although the two rank equal. The newer-than-running test is repeated here because the record
  // comes from the caller and need not have passed through check.
  auto announced = parse_semver(record.version);
  if (!signed_as || *signed_as != record.version || !announced ||
      compare_semver(*announced, running_) <= 0) {
    return "the update package is not signed for version " + record.version;
  }
  return std::nullopt;
}

}  // namespace qor::diag
