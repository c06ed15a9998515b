#include "qor/agent/claude_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "qor/agent/claude_sessions.h"
#include "qor/base/unique_fd.h"
#include "qor/base/utf8.h"
#include "qor/workspace/sandbox.h"
#include "scalar_text.h"

namespace qor::agent {
namespace {

namespace fs = std::filesystem;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The whole text of a memory file, or nothing when it cannot be read or has grown past the limit
// since it was listed. Not blocking on open, and only a regular file is read.
std::optional<std::string> read_memory_file(int folder_fd, const fs::path& name) {
  base::UniqueFd fd(
      ::openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kMemoryMaxFileBytes) return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::optional<fs::path> user_home_dir() {
  // HOME is the home folder here; the Windows variable for it (USERPROFILE) means nothing on this
  // system, and honouring a stray one would read another folder than the user's.
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return fs::path(home);
}

std::string claude_project_key(const fs::path& root) {
  // Only the four prefix characters are dropped, also before "UNC\": such a root's key starts
  // "UNC-". Turning it into the display form "\\server\..." would give another folder's key.
  std::string text = workspace::path_text(root);
  if (std::string_view(text).starts_with(R"(\\?\)")) text.erase(0, 4);
  std::string key;
  key.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = scalar_prefix_bytes(std::string_view(text).substr(i), 1);
    key += length == 1 && is_ascii_alnum(text[i]) ? text[i] : '-';
    i += length;
  }
  return key;
}

fs::path claude_project_dir(const fs::path& home, const fs::path& root) {
  return home / ".claude" / "projects" / claude_project_key(root);
}

fs::path claude_memory_dir(const fs::path& home, const fs::path& root) {
  return claude_project_dir(home, root) / "memory";
}

fs::path project_memory_dir(const fs::path& root) { return root / ".qzv" / "memory"; }

fs::path claude_settings_local_path(const fs::path& root) {
  return root / ".claude" / "settings.local.json";
}

MemoryListing list_memory_files(const fs::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return {};
  return list_memory_files_in(fd.get(), folder);
}

MemoryListing list_memory_files_in(int folder_fd, const fs::path& shown) {
  MemoryListing listing;
  listing.dir = workspace::path_text(shown);
  // The stream takes a descriptor of its own, so the caller's stays open for the reads below.
  base::UniqueFd listing_fd(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = listing_fd ? ::fdopendir(listing_fd.get()) : nullptr;
  if (dir == nullptr) return listing;
  listing_fd.release();

  std::vector<MemoryMarkdownEntry> entries;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (!name.ends_with(".md")) continue;
    struct stat st {};
    // Only plain files: a folder or link is never a memory file, and reading a FIFO or device
    // would block or never end.
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    entries.push_back({base::utf8_decode_lossy(name), name, static_cast<uint64_t>(st.st_size)});
  }
  ::closedir(dir);
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const MemoryMarkdownEntry& a, const MemoryMarkdownEntry& b) { return a.name < b.name; });

  for (MemoryMarkdownEntry& entry : entries) {
    if (entry.bytes > kMemoryMaxFileBytes) {
      listing.skipped.push_back(std::move(entry.name));
      continue;
    }
    std::optional<std::string> text = read_memory_file(folder_fd, entry.path);
    // Unreadable, grown past the limit since it was listed, or not text: left out.
    if (!text || !base::utf8_valid(*text)) continue;
    if (entry.name == "MEMORY.md") {
      listing.index = std::move(*text);
    } else if (listing.files.size() >= kMemoryMaxFiles) {
      listing.skipped.push_back(std::move(entry.name));
    } else {
      listing.files.push_back({std::move(entry.name), std::move(*text)});
    }
  }
  return listing;
}

std::string cut_session_text(std::string_view text) {
  std::string repaired;
  if (!base::utf8_valid(text)) {
    repaired = base::utf8_decode_lossy(text);
    text = repaired;
  }
  if (base::utf8_scalar_count(text) <= kSessionTextMaxChars) return std::string(text);
  std::string cut(text.substr(0, scalar_prefix_bytes(text, kSessionTextMaxChars)));
  cut += "\n\n[\u2026cut here; the rest is in the session]";
  return cut;
}

}  // namespace qor::agent
