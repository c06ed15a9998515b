// An update package as the updater unpacks it. The package is written to a file in a folder of
// the run's own and unpacked into an empty folder beside it, removed after each input; nothing may
// land outside that folder.

#include "qor/diag/safe_tar.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.h"

namespace {

namespace fs = std::filesystem;

const fs::path& work_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "qor-fuzz-tar-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& work = work_folder();
  fs::path archive = work / "pkg.tar.gz";
  fs::path dest = work / "out" / "dest";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::create_directories(dest);
  (void)qor::diag::extract_update_archive(archive, dest);
  // Whatever was unpacked stays below dest: its sibling folder holds nothing else.
  std::size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(work / "out")) beside += entry.path() != dest;
  if (beside != 0) __builtin_trap();
  std::error_code ignored;
  // Unpacked files are read-only; the folder is its own, so make it writable and remove it.
  for (const auto& entry : fs::recursive_directory_iterator(dest, ignored)) {
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(work / "out", ignored);
  return 0;
}
