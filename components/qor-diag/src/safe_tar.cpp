#include "qor/diag/safe_tar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "qor/base/os_error.h"
#include "qor/base/unique_fd.h"

namespace qor::diag {
namespace {

using Result = base::Outcome<std::string>;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The name's components, "." ones dropped; nothing for an absolute name, an empty one, or one
// with a ".." component.
std::optional<std::vector<std::string>> safe_components(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// The links written so far, and every place a link's target passes through on its way (each
// folder it names before its last name). A target read lexically stays inside only while no
// place it passes through is itself a link: "s/s/../.." is harmless as text but leaves the top
// folder once "s" is a link to ".", whichever of the two entries comes first.
struct LinkPlaces {
  std::set<std::string> links;
  std::set<std::string> passed;
};

// Whether a link at `link` (components from the top folder's parent) with `target` stays inside
// the top folder, and passes through no link; records it in `places` when it does.
bool link_stays_inside(const std::vector<std::string>& link, std::string_view target,
                       LinkPlaces& places) {
  if (target.empty() || target.front() == '/') return false;
  if (places.passed.contains(joined(link))) return false;
  std::vector<std::string> at(link.begin(), link.end() - 1);
  std::vector<std::string> through;
  while (!target.empty()) {
    std::size_t slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (part == "..") {
      if (at.size() <= 1) return false;  // above the top folder
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.emplace_back(part);
      if (!last) {
        std::string place = joined(at);
        if (places.links.contains(place)) return false;
        through.push_back(std::move(place));
      }
    }
    if (last) break;
    target.remove_prefix(slash + 1);
  }
  if (at.empty()) return false;
  places.links.insert(joined(link));
  places.passed.insert(through.begin(), through.end());
  return true;
}

Result unpack_failure(std::string_view reason) {
  return Result::failure("the update package could not be unpacked: " + std::string(reason));
}

// libarchive's text for its last failure; some failures (a gzip stream cut short) set none.
std::string archive_failure_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text)
                                          : "the archive is damaged or cut short";
}

// Opens (creating when missing) the folders of `parts` but the last, from `root`, never through
// a link.
base::UniqueFd open_parent(int root, const std::vector<std::string>& parts, std::string* error) {
  base::UniqueFd at(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    if (::mkdirat(at.get(), name, 0755) != 0 && errno != EEXIST) {
      *error = base::os_error_text(errno);
      return {};
    }
    base::UniqueFd next(::openat(at.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      *error = base::os_error_text(errno);
      return {};
    }
    at = std::move(next);
  }
  return at;
}

std::optional<std::string> write_file_data(archive* a, int fd) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return std::nullopt;
    if (r != ARCHIVE_OK) return archive_failure_text(a);
    const char* bytes = static_cast<const char*>(block);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::os_error_text(errno);
      done += static_cast<std::size_t>(n);
    }
  }
}

}  // namespace

Result extract_update_archive(const std::filesystem::path& archive_path,
                              const std::filesystem::path& dest) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return unpack_failure(archive_failure_text(a.get()));
  }
  base::UniqueFd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return unpack_failure(base::os_error_text(errno));

  std::string top;
  LinkPlaces link_places;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return unpack_failure(archive_failure_text(a.get()));
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw != nullptr ? raw : "";
    auto parts = safe_components(name);
    auto unsafe = [&] {
      return Result::failure("the update package holds an unsafe entry: " + name);
    };
    if (!parts) return unsafe();
    if (parts->empty()) continue;  // "./" itself
    if (top.empty()) top = parts->front();
    if (parts->front() != top) {
      return Result::failure("the update package must hold one top folder");
    }
    mode_t type = archive_entry_filetype(entry);
    bool hard_link = archive_entry_hardlink(entry) != nullptr;
    if (parts->size() == 1 && (type != AE_IFDIR || hard_link)) {
      return Result::failure("the update package must hold one top folder");
    }

    std::string error;
    base::UniqueFd parent = open_parent(root.get(), *parts, &error);
    if (!parent) return unpack_failure(name + ": " + error);
    const char* leaf = parts->back().c_str();
    // Owner rights kept, nothing set-id or writable by others.
    mode_t mode = archive_entry_perm(entry) & 0755;

    if (hard_link) {
      std::string target_name = archive_entry_hardlink(entry);
      auto target = safe_components(target_name);
      if (!target || target->size() < 2 || target->front() != top) return unsafe();
      base::UniqueFd target_parent = open_parent(root.get(), *target, &error);
      if (!target_parent) return unpack_failure(name + ": " + error);
      // A hard link to a link would copy the link to a place its relative target was not
      // checked from.
      struct stat target_stat {};
      if (::fstatat(target_parent.get(), target->back().c_str(), &target_stat,
                    AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(target_stat.st_mode)) {
        return unsafe();
      }
      if (::linkat(target_parent.get(), target->back().c_str(), parent.get(), leaf, 0) != 0) {
        return unpack_failure(name + ": " + base::os_error_text(errno));
      }
    } else if (type == AE_IFDIR) {
      if (::mkdirat(parent.get(), leaf, mode | 0700) != 0 && errno != EEXIST) {
        return unpack_failure(name + ": " + base::os_error_text(errno));
      }
      base::UniqueFd dir(
          ::openat(parent.get(), leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir) return unpack_failure(name + ": " + base::os_error_text(errno));
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(*parts, target, link_places)) return unsafe();
      if (::symlinkat(target, parent.get(), leaf) != 0) {
        return unpack_failure(name + ": " + base::os_error_text(errno));
      }
    } else if (type == AE_IFREG) {
      base::UniqueFd file(::openat(
          parent.get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | 0600));
      if (!file) return unpack_failure(name + ": " + base::os_error_text(errno));
      if (auto failure = write_file_data(a.get(), file.get())) {
        return unpack_failure(name + ": " + *failure);
      }
      if (::fchmod(file.get(), mode | 0400) != 0) {
        return unpack_failure(name + ": " + base::os_error_text(errno));
      }
    } else {
      return unsafe();
    }
  }
  if (top.empty()) return Result::failure("the update package must hold one top folder");
  return Result::success(std::move(top));
}

}  // namespace qor::diag
