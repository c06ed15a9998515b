/*
 * Identifies the program behind a process id by a SHA-256 of its executable file and, for
 * interpreters, of the script or arguments as well. measure_process_exe takes a pidfd first, opens
 * the executable through /proc, confirms the process still runs, then gets the hash from the
 * shared ExeHashCache or from sha256_of_fd. When the path names a known interpreter,
 * measure_script adds the script's hash, taken through the same cache, and replaces the plain hash
 * with a combined identity. Failures are reported as text rather than thrown.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "qor/base/hex.h"
#include "qor/base/os_error.h"
#include "qor/base/sha256.h"
#include "qor/base/unique_fd.h"
#include "qor/hook/exe_hash.h"
#include "qor/hook/script_identity.h"

namespace qor::hook {

namespace {

constexpr std::size_t kBlock = 1 << 20;

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A pidfd polls readable once its process has ended.
bool still_running(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  // The zero timeout makes this a snapshot that doesn't wait. Only a result of 0, no event, counts
  // as running; an error from poll (-1) is treated like an ended process.
  return ::poll(&p, 1, 0) == 0;
}

// The hash of the regular file open on `fd`, from the cache when it is known.
std::optional<std::string> cached_hash(int fd, ExeHashCache& cache) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  long long mtime_ns =
      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  // A file whose size or modification time has changed misses here and is hashed again.
  if (auto known = cache.find(st.st_dev, st.st_ino, st.st_size, mtime_ns)) return known;
  auto hash = sha256_of_fd(fd);
  // Only successful hashes are stored, so a failed read is tried again on the next call.
  if (hash) cache.put(st.st_dev, st.st_ino, st.st_size, mtime_ns, *hash);
  return hash;
}

// The process's argument vector; nothing when it cannot be read.
std::optional<std::vector<std::string>> process_arguments(pid_t pid) {
  constexpr std::size_t kCap = 1 << 20;
  std::string link = "/proc/" + std::to_string(pid) + "/cmdline";
  base::UniqueFd fd(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0 || text.size() > kCap) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  std::vector<std::string> args;
  std::size_t start = 0;
  // Splits at the NUL after each argument and keeps empty ones: "sh\0\0x\0" gives "sh", "" and
  // "x". The final NUL adds no extra entry, since start then equals the text's size.
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Adds the script of an interpreter's process to `measured`: its file resolved against the
// process's own folder, opened without blocking (a FIFO named as the script holds nothing) and
// hashed. A script that is no regular file leaves the identity to the whole argument vector.
std::optional<std::string> measure_script(pid_t pid, int pidfd, ExeHashCache& cache,
                                          MeasuredExe& measured) {
  // Here a returned string means failure and an empty result means success, the reverse of
  // cached_hash.
  auto args = process_arguments(pid);
  if (!args) return "the peer's arguments could not be read";
  ScriptCall call = read_script_call(measured.path, *args);
  std::string script_path;
  std::string script_hash;
  if (call.script && !call.script->empty()) {
    // A relative name has to go through the peer's cwd link, because realpath would otherwise
    // resolve it against this process's folder. For pid 42, "tool.js" becomes
    // "/proc/42/cwd/tool.js".
    std::string named = call.script->starts_with('/')
                            ? *call.script
                            : "/proc/" + std::to_string(pid) + "/cwd/" + *call.script;
    if (char* resolved = ::realpath(named.c_str(), nullptr)) {
      // The resolved path contains no symbolic links, so O_NOFOLLOW makes the open fail if its
      // last component has become one since.
      base::UniqueFd file(::open(resolved, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
      if (auto hash = file ? cached_hash(file.get(), cache) : std::nullopt) {
        script_path = resolved;
        script_hash = *hash;
      }
      std::free(resolved);
    }
  }
  // The /proc reads above go by number, and a number can be reused once its process is gone.
  // Checking the pidfd after them shows they concerned the same process.
  if (!still_running(pidfd)) return "the peer's process ended";
  // This has to precede the moves below, which empty script_path and script_hash. From here on
  // exe_hash is the combined identity, no longer the hash of the interpreter's file alone.
  measured.exe_hash =
      interpreted_identity(measured.exe_hash, call, *args, script_path, script_hash);
  measured.script = std::move(script_path);
  measured.script_hash = std::move(script_hash);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ExeHashCache::find(dev_t dev, ino_t ino, off_t size,
                                              long long mtime_ns) const {
  std::lock_guard lock(mutex_);
  auto it = hashes_.find({dev, ino, size, mtime_ns});
  if (it == hashes_.end()) return std::nullopt;
  return it->second;
}

// The lock covers the map access and not the hashing, so two callers that miss together both hash
// the file and the later put overwrites the earlier.
void ExeHashCache::put(dev_t dev, ino_t ino, off_t size, long long mtime_ns, std::string hash) {
  std::lock_guard lock(mutex_);
  hashes_[{dev, ino, size, mtime_ns}] = std::move(hash);
}

// Reads from the descriptor's current offset to the end, so the caller must pass one still at the
// start. It is left open, at the end of the file.
std::optional<std::string> sha256_of_fd(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> block(kBlock);
  base::Sha256Stream digest;
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  return base::hex_lower(digest.finish());
}

std::optional<MeasuredExe> measure_process_exe(pid_t pid, ExeHashCache& cache, std::string* error) {
  auto fail = [&](std::string text) -> std::optional<MeasuredExe> {
    if (error != nullptr) *error = std::move(text);
    return std::nullopt;
  };
  if (pid <= 0) return fail("the peer has no process id");
  base::UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd) return fail(base::os_error_text("pidfd_open", errno));
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // Opening this link yields the executable the process is running, even if its path has since
  // been deleted or now names another file.
  base::UniqueFd exe(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
  if (!exe) return fail(base::os_error_text(link, errno));
  std::error_code ec;
  std::string path = std::filesystem::read_symlink(link, ec).string();
  // The pidfd named the process before the open; if it still runs, the file is that process's.
  if (!still_running(pidfd.get())) return fail("the peer's process ended");
  struct stat st {};
  if (::fstat(exe.get(), &st) != 0) return fail(base::os_error_text(link, errno));
  if (!S_ISREG(st.st_mode)) return fail(link + " is not a regular file");
  long long mtime_ns =
      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  std::optional<std::string> hash = cache.find(st.st_dev, st.st_ino, st.st_size, mtime_ns);
  if (!hash) {
    hash = sha256_of_fd(exe.get());
    if (!hash) return fail(base::os_error_text(link, errno));
    // The cache receives the plain file hash before measure_script can change the identity, so one
    // interpreter's entry serves all the scripts it runs.
    cache.put(st.st_dev, st.st_ino, st.st_size, mtime_ns, *hash);
  }
  MeasuredExe measured{std::move(path), std::move(*hash), "", ""};
  if (is_known_interpreter(measured.path)) {
    if (auto failure = measure_script(pid, pidfd.get(), cache, measured)) return fail(*failure);
  }
  return measured;
}

}  // namespace qor::hook
