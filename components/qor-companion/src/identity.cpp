/*
 * Loads the install id and token of this desktop from a JSON file, or makes and writes new ones
 * when the file does not exist. The token is sealed by the protector before it reaches the file
 * and unsealed on load, while the install id is stored as it is. An existing file that fails a
 * step of loading is reported and left untouched.
 */
#include "qor/companion/identity.h"

#include <array>
#include <system_error>

#include "qor/base/atomic_file.h"
#include "qor/base/credential_protection.h"
#include "qor/base/hex.h"
#include "qor/base/json_reader.h"
#include "qor/base/json_writer.h"
#include "qor/base/random.h"

namespace qor::companion {
namespace {

// read_stored picks the member by index, so install must stay first. Both bits of the mask are
// set, making both keys required.
constexpr std::array<std::string_view, 2> kKeys = {"install", "token"};
constexpr base::JsonRecordShape kShape{"CompanionIdentity", kKeys, 0b11};

struct Stored {
  std::string install;
  std::string token;  // protected form
};

Stored read_stored(base::JsonIn& in) {
  Stored s;
  if (in.peek() != base::JsonKind::object) in.fail_invalid_type("struct CompanionIdentity");
  base::read_record(in, kShape, [&](std::size_t field) {
    (field == 0 ? s.install : s.token) = in.read_string();
  });
  return s;
}

constexpr const char* kUnreadable =
    "the companion identity file cannot be read; move it aside to start afresh (paired phones "
    "must then pair again)";

}  // namespace

base::Outcome<CompanionIdentity> load_or_create_identity(const std::filesystem::path& file,
                                                         base::CredentialProtector& protector) {
  using Result = base::Outcome<CompanionIdentity>;
  std::error_code exists_error;
  if (std::filesystem::exists(file, exists_error)) {
    std::string error;
    auto text = base::read_utf8_file(file, &error);
    // No new identity is made here, because replacing the old one would force paired phones to
    // pair again.
    if (!text) return Result::failure(kUnreadable);
    auto stored = base::json_from_text(*text, read_stored);
    // These are the 32 hex digits that random_hex(16) produces below.
    if (!stored || !base::is_lower_hex(stored->install, 32)) return Result::failure(kUnreadable);
    auto token = protector.unprotect(stored->token);
    if (!token || token->empty()) return Result::failure(kUnreadable);
    return Result::success({stored->install, *token});
  }
  CompanionIdentity identity{base::random_hex(16), base::random_hex(32)};
  std::string error;
  auto sealed = protector.protect(identity.token, &error);
  // Sealing comes before any write, so a failure here leaves no file behind.
  if (!sealed) return Result::failure(error);
  base::JsonWriter w(base::JsonWriter::Layout::pretty);
  w.begin_object().key("install").string(identity.install).key("token").string(*sealed);
  w.end_object();
  // The error code is only reused as a place to put the result; a missing directory shows up as a
  // failed write.
  std::filesystem::create_directories(file.parent_path(), exists_error);
  if (auto failure =
          base::write_store_file_atomic(file, std::move(w).take(), base::kCredentialFileMode)) {
    // The new identity is not handed out unless it is on disk, otherwise the next start would
    // create a different one.
    return Result::failure(*failure);
  }
  return Result::success(std::move(identity));
}

}  // namespace qor::companion
