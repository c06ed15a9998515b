#pragma once

#include <filesystem>
#include <string_view>

namespace qor::testing {

// A fresh folder under the system temporary folder, removed with everything in it on destruction.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& path() const { return root_; }

  // Writes `content` to `relative` (creating parent folders) and gives the full path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  // Creates the folder `relative` (and its parents) and gives the full path.
  std::filesystem::path mkdir(std::string_view relative) const;
  // Reads a whole file; an unreadable file fails the current test and gives "".
  static std::string read(const std::filesystem::path& file);

 private:
  std::filesystem::path root_;
};

// The folder that holds tests/fixtures.
std::filesystem::path fixtures_dir();

}  // namespace qor::testing
