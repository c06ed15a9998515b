#pragma once

// What a connected program is, measured rather than taken from its hello: the SHA-256 of the
// executable its process runs and, for a known interpreter, of the script it runs (see
// script_identity.h).

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace qor::hook {

struct MeasuredExe {
  std::string path;      // where the executable is (the /proc link's target; shown to the user)
  std::string exe_hash;  // 64 lower-case hex digits: the identity the allowance is kept under
  // For an interpreter: the script's resolved path and the SHA-256 of the file (both shown to the
  // user), empty when it runs no script file; exe_hash then covers them too.
  std::string script;
  std::string script_hash;
};

// Hashes of files already read, by device, inode, size and modification time, so a program that
// connects again costs a stat. Safe for concurrent use.
class ExeHashCache {
 public:
  std::optional<std::string> find(dev_t dev, ino_t ino, off_t size, long long mtime_ns) const;
  void put(dev_t dev, ino_t ino, off_t size, long long mtime_ns, std::string hash);

 private:
  using Key = std::tuple<dev_t, ino_t, off_t, long long>;
  mutable std::mutex mutex_;
  std::map<Key, std::string> hashes_;
};

// The SHA-256 (lower-case hex) of everything readable from `fd`, read in large blocks; nothing
// when a read fails.
std::optional<std::string> sha256_of_fd(int fd);

// Measures the executable of process `pid` (and the script of an interpreter): a pidfd is taken
// first and checked again after the files were opened, so a process that ended meanwhile (its
// pid free for another) is not measured. Blocks while the file is read (run it on the blocking
// pool). Gives the failure sentence when the executable cannot be read.
std::optional<MeasuredExe> measure_process_exe(pid_t pid, ExeHashCache& cache, std::string* error);

}  // namespace qor::hook
