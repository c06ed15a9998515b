#pragma once

// The store readers take a file, not a text: a scratch folder of the fuzz process, made once, where
// each input is written before it is read back through the reader under test.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace qor::fuzz {

inline const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    // Memory-backed where the machine has it: a disk folder makes each input cost milliseconds.
    std::filesystem::path parent = std::filesystem::is_directory("/dev/shm")
                                       ? std::filesystem::path("/dev/shm")
                                       : std::filesystem::temp_directory_path();
    std::string pattern = (parent / "qor-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  // Registered after the folder is made, so it runs before the folder's name is destroyed.
  static const bool removed_at_exit = (std::atexit([] {
                                         std::error_code ignored;
                                         std::filesystem::remove_all(scratch_folder(), ignored);
                                       }),
                                       true);
  (void)removed_at_exit;
  return folder;
}

inline void write_scratch_file(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) std::abort();
}

}  // namespace qor::fuzz
