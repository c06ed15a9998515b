/*
 * Gives a test its own folder under the system's temporary directory, which lives as long as the
 * object. Files and folders are named relative to that root and come back as full paths, which can
 * be handed to the reader.
 */
#include "qor/testing/temp_tree.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

namespace qor::testing {

TempTree::TempTree() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qor-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so afterwards the string holds the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "could not create a temporary folder";
  }
  root_ = pattern;
}

TempTree::~TempTree() {
  // With an error code, a failed removal doesn't throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TempTree::write(std::string_view relative, std::string_view content) const {
  std::filesystem::path file = root_ / relative;
  // An ofstream doesn't create missing parent folders.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return file;
}

std::filesystem::path TempTree::mkdir(std::string_view relative) const {
  std::filesystem::path dir = root_ / relative;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string TempTree::read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "could not read " << file;
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path fixtures_dir() {
  if (const char* dir = std::getenv("QOR_TEST_FIXTURES")) return dir;
  // Without the variable, tests/support/temp_tree.cpp leads to tests/fixtures.
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures";
}

}  // namespace qor::testing
