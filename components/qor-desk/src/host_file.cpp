/*
 * Writes and reads the small JSON record holding the host's port, secret, pid and window label.
 * Writing goes through an atomic file replacement with the credential file mode; parsing checks
 * each field's type and the secret's form, and returns either a whole HostFile or an error.
 */
#include "qor/desk/host_file.h"

#include <array>
#include <nlohmann/json.hpp>

#include "qor/base/atomic_file.h"
#include "qor/base/hex.h"

namespace qor::desk {
namespace {

// The position of a key here is the case number in parse_host_file, and its bit in the mask below
// marks it as required. 0b1111 requires all four.
constexpr std::array<std::string_view, 4> kKeys = {"port", "secret", "pid", "window"};
constexpr base::JsonRecordShape kShape{"HostFile", kKeys, 0b1111};

}  // namespace

std::string host_file_text(const HostFile& file) {
  // Assembled by hand to keep the order port, secret, pid, window; a JSON object would sort pid
  // first. Only the two strings need dump, for quoting and escaping.
  return "{\"port\":" + std::to_string(file.port) +
         ",\"secret\":" + nlohmann::json(file.secret).dump() +
         ",\"pid\":" + std::to_string(file.pid) +
         ",\"window\":" + nlohmann::json(file.window).dump() + "}";
}

base::JsonResult<HostFile> parse_host_file(std::string_view text) {
  return base::json_from_text(text, [](base::JsonIn& in) {
    HostFile file;
    in.set_elide_strings(true);  // the secret never reaches a message
    base::read_record(in, kShape, [&](std::size_t field) {
      switch (field) {
        case 0:
          file.port = in.read_u16();
          break;
        case 1:
          file.secret = in.read_string();
          if (!base::is_lower_hex(file.secret, 64))
            in.fail("invalid value: the secret is not 64 hex digits");
          break;
        case 2:
          file.pid = in.read_u32();
          break;
        default:
          file.window = in.read_string();
          break;
      }
    });
    return file;
  });
}

std::optional<std::string> write_host_file(const std::filesystem::path& path,
                                           const HostFile& file) {
  return base::write_file_atomic(path, host_file_text(file), base::kCredentialFileMode);
}

}  // namespace qor::desk
