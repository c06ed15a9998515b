#include "qor/mirror/manifest.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "qor/base/app_data.h"
#include "qor/base/atomic_file.h"
#include "qor/base/hex.h"
#include "qor/base/json_reader.h"
#include "qor/base/json_writer.h"
#include "qor/base/os_error.h"
#include "qor/mirror/records.h"

namespace qor::mirror {

bool MirrorManifest::owns(std::string_view rel, std::string_view root) const {
  auto found = files.find(std::string(rel));
  return found != files.end() && mirror_same_root(found->second, root);
}

std::filesystem::path mirror_manifest_path(const std::filesystem::path& app_data,
                                           const std::filesystem::path& resolved_dest) {
  const std::string& text = resolved_dest.native();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex =
      base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  return app_data / "mirror-manifests" / (hex + ".json");
}

std::optional<StoreLock> StoreLock::take(const std::filesystem::path& file, std::string* error) {
  if (auto failed = base::create_private_dirs(file.parent_path())) {
    *error = *failed;
    return std::nullopt;
  }
  std::filesystem::path lock = file;
  lock += ".lock";
  base::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    *error = base::os_error_text(errno);
    return std::nullopt;
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      *error = base::os_error_text(errno);
      return std::nullopt;
    }
  }
  return StoreLock(std::move(fd));
}

std::string manifest_text(const MirrorManifest& manifest) {
  base::JsonWriter out(base::JsonWriter::Layout::pretty);
  out.begin_object().key("files").begin_array();
  for (const auto& [rel, root] : manifest.files) {
    out.begin_object().key("rel").string(rel).key("root").string(root).end_object();
  }
  out.end_array().key("notes").begin_array();
  for (const std::string& note : manifest.notes) out.string(note);
  out.end_array().end_object();
  return std::move(out).take();
}

std::optional<MirrorManifest> load_manifest(const std::filesystem::path& file, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    return MirrorManifest{};
  }
  std::optional<std::string> text = base::read_utf8_file(file, error);
  if (!text) return std::nullopt;
  auto parsed = base::json_from_text(*text, [](base::JsonIn& in) {
    MirrorManifest m;
    in.begin_object();
    while (auto key = in.next_key()) {
      if (*key == "files") {
        in.begin_array();
        while (in.next_element()) {
          std::string rel, root;
          in.begin_object();
          while (auto field = in.next_key()) {
            if (*field == "rel") {
              rel = in.read_string();
            } else if (*field == "root") {
              root = in.read_string();
            }
          }
          m.files[rel] = root;
        }
      } else if (*key == "notes") {
        in.begin_array();
        while (in.next_element()) m.notes.insert(in.read_string());
      }
    }
    return m;
  });
  if (!parsed) {
    *error = parsed.error();
    return std::nullopt;
  }
  return std::move(parsed).value();
}

std::optional<std::string> save_manifest(const std::filesystem::path& file,
                                         const MirrorManifest& manifest) {
  if (auto failed = base::create_private_dirs(file.parent_path())) return failed;
  return base::write_file_atomic(file, manifest_text(manifest));
}

}  // namespace qor::mirror
